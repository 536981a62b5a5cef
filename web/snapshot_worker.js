// Snapshots for jumps: renders the song's first pass unheard once it is loaded and sends the
// player worker the render's memory every eight seconds of song, so that a jump renders at most
// that much before it plays.
import { instantiateEngine, openRender, snapshotBase, takeSnapshot } from './engine.js';

// 920 blocks are 8.0 s: about 0.7 s to render on a desktop, 2.5 MB a snapshot.
const kSnapshotBlocks = 920;
const kSliceBlocks = 64;

onmessage = (event) => {
  const { module, tick, song, port } = event.data;
  try {
    const engine = instantiateEngine(module, (text) => postMessage({ error: text }));
    const songBlocks = openRender(engine, tick, song ?? null);
    if (songBlocks === 0xFFFFFFFF) throw new Error('the song does not load');
    const base = snapshotBase(engine);
    port.postMessage({ base: base.slice() });
    let rendered = 0;
    // A slice at a time, so that the worker can be ended between them.
    const step = () => {
      const next = Math.min(songBlocks, (Math.floor(rendered / kSnapshotBlocks) + 1) * kSnapshotBlocks);
      const count = Math.min(kSliceBlocks, next - rendered);
      engine.vt_render_blocks(count);
      rendered += count;
      if (rendered === next && rendered < songBlocks) {
        const snapshot = takeSnapshot(engine, base);
        port.postMessage({ block: rendered, snapshot }, [snapshot.data.buffer, snapshot.pages.buffer]);
        postMessage({ covered: rendered });
      }
      if (rendered < songBlocks) setTimeout(step, 0);
      else postMessage({ covered: songBlocks, done: true });
    };
    step();
  } catch (error) {
    postMessage({ error: String(error && error.message || error) });
  }
};
