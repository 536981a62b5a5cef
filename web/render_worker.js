// Whole renders away from the page's thread: the hash of the test hook and the WAV download.
// The page starts a worker for each render: the engine's process-wide tables (the random pad
// phases among them) keep the tick of the first song an instance loads, as in a songrender run.
import { blocksForSeconds, instantiateEngine, openRender, renderBlocks, renderHashHex, wavHeader, kBlockFrames }
  from './engine.js';

let engine = null;

onmessage = (event) => {
  const { module, song, op, tick, seconds } = event.data;
  try {
    if (engine === null) engine = instantiateEngine(module, (text) => postMessage({ error: text }));
    const songBlocks = openRender(engine, tick, song ?? null);
    if (songBlocks === 0xFFFFFFFF) throw new Error('the song does not load');
    const blocks = seconds === undefined || seconds === null ? songBlocks : blocksForSeconds(seconds);
    const started = performance.now();
    if (op === 'hash') {
      renderBlocks(engine, blocks);
      postMessage({ hash: renderHashHex(engine), blocks, milliseconds: performance.now() - started });
    } else if (op === 'wav') {
      const pcmBytes = blocks * kBlockFrames * 4;
      const file = new Uint8Array(44 + pcmBytes);
      file.set(wavHeader(pcmBytes), 0);
      let at = 44;
      let shown = 0;
      renderBlocks(engine, blocks, (pcm, done) => {
        file.set(new Uint8Array(pcm.buffer, pcm.byteOffset, pcm.byteLength), at);
        at += pcm.byteLength;
        // About a hundred progress steps whatever the length.
        if (done - shown >= blocks / 100 || done === blocks) {
          shown = done;
          postMessage({ progress: done / blocks });
        }
      });
      postMessage({ wav: file.buffer, hash: renderHashHex(engine), blocks,
        milliseconds: performance.now() - started }, [file.buffer]);
    }
    engine.vt_render_close();
  } catch (error) {
    postMessage({ error: String(error && error.message || error) });
  }
};
