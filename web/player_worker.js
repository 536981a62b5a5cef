// The live render: renders the song ahead of the AudioWorklet, away from the page's thread and the
// audio thread, and hands the worklet whole chunks of blocks over a port of their own. The worklet
// only copies them out, so a busy machine has to hold this worker back for the whole queue
// (about a second) before anything is heard missing.
import { Status, instantiateEngine, openRender, restoreSnapshot, kBlockFrames } from './engine.js';

// A chunk is 16 blocks (139 ms); eight of them in flight keep 1.1 s queued ahead of the speaker.
const kChunkBlocks = 16;
const kChunksAhead = 8;
// After the last block of a pass that does not loop, the released notes ring out this long.
const kTailBlocks = Math.ceil(3 * 44100 / kBlockFrames);

let engine = null;
let tick = 0;
let feed = null;
let statusFloats = 0;
let songBlocks = 0;
// What the engine has rendered of the current play, and what the worklet holds of it.
let generation = 0;
let rendered = 0;
let inFlight = 0;
let loop = true;
let released = -1;
let ended = false;
let pumping = false;
// Buffers the worklet gave back, filled again instead of new ones.
const spare = [];
// The render at points of the first pass (web/snapshot_worker.js), in order of their blocks; a
// jump starts from the last one before it. The engine's memory is only to be trusted for `rendered`
// when not stale (a probe of the test hook rendered past it).
let base = null;
const snapshots = [];
let stale = false;

function open() {
  if (engine.vt_render_open(0, 0, tick) === 0xFFFFFFFF) throw new Error('the song does not load');
  rendered = 0;
  released = -1;
  ended = false;
  stale = false;
}

// Brings the engine to the block, the same render as playing from the start: from where it is when
// that is on the way, else from the last snapshot before the block, else from the start.
function seekTo(block, fresh) {
  let snapshot = null;
  for (const taken of snapshots) if (taken.block <= block) snapshot = taken;
  const onTheWay = !fresh && !stale && released < 0 && !ended && rendered <= block;
  if (snapshot !== null && !(onTheWay && rendered >= snapshot.block)) {
    restoreSnapshot(engine, base, snapshot.snapshot);
    rendered = snapshot.block;
    released = -1;
    ended = false;
    stale = false;
  } else if (!onTheWay) {
    open();
  }
  const silentStart = rendered;
  while (rendered < block) {
    const count = Math.min(64, block - rendered);
    engine.vt_render_blocks(count);
    rendered += count;
  }
  return rendered - silentStart;
}

// Renders up to `count` blocks into the engine's chunk; returns the blocks rendered.
function renderInto(count, audio, status) {
  const pointer = engine.vt_render_blocks(count);
  audio.set(new Int16Array(engine.memory.buffer, pointer, count * kBlockFrames * 2));
  status.set(new Float32Array(engine.memory.buffer, engine.vt_render_status(), count * statusFloats));
  rendered += count;
  return count;
}

function takeBuffers() {
  return spare.pop() || { audio: new Int16Array(kChunkBlocks * kBlockFrames * 2),
    status: new Float32Array(kChunkBlocks * statusFloats) };
}

// One chunk to the worklet, then the next when the queue still wants one; a message in between is
// handled first, so a seek never waits behind a full queue.
function pump() {
  pumping = false;
  if (feed === null || ended || stale || inFlight >= kChunksAhead) return;
  // A pass that does not loop stops after the song's last block and its tails.
  const passEnd = Math.max(1, Math.ceil(rendered / songBlocks)) * songBlocks;
  if (!loop && released < 0 && rendered >= passEnd) {
    engine.vt_render_release();
    released = rendered;
  }
  let count = kChunkBlocks;
  if (released >= 0) count = Math.min(count, released + kTailBlocks - rendered);
  else if (!loop) count = Math.min(count, passEnd - rendered);
  if (count <= 0) {
    ended = true;
    feed.postMessage({ generation, end: true });
    return;
  }
  const buffers = takeBuffers();
  const started = performance.now();
  const first = rendered;
  renderInto(count, buffers.audio, buffers.status);
  const milliseconds = performance.now() - started;
  for (let block = 0; block < count; block++) buffers.status[block * statusFloats + Status.worstRenderMicros] = milliseconds * 1000 / count;
  inFlight++;
  feed.postMessage({ generation, first, blocks: count, milliseconds, audio: buffers.audio, status: buffers.status },
    [buffers.audio.buffer, buffers.status.buffer]);
  schedule();
}

function schedule() {
  if (!pumping) {
    pumping = true;
    setTimeout(pump, 0);
  }
}

// Starts a play at a block: the blocks before it are rendered unheard, so what follows is the same
// as playing from the start. A jump forward goes on from where the engine is.
function start(message) {
  generation = message.generation;
  loop = message.loop;
  inFlight = 0;
  const startedAt = performance.now();
  const silentBlocks = seekTo(message.block, message.fresh);
  postMessage({ started: message.generation, silentBlocks,
    milliseconds: performance.now() - startedAt });
  feed.postMessage({ generation, play: true, leadIn: message.leadIn, paused: message.paused });
  pump();
}

onmessage = (event) => {
  const message = event.data;
  try {
    if (message.module) {
      engine = instantiateEngine(message.module, (text) => postMessage({ error: text }));
      tick = message.tick >>> 0;
      statusFloats = engine.vt_status_floats();
      const startedAt = performance.now();
      songBlocks = openRender(engine, tick, message.song ?? null);
      if (songBlocks === 0xFFFFFFFF) throw new Error('the song does not load');
      postMessage({ ready: true, songBlocks, songSeconds: engine.vt_render_song_seconds(),
        instruments: engine.vt_render_instrument_mask(), loadMilliseconds: performance.now() - startedAt });
    } else if (message.feed) {
      feed = message.feed;
      feed.onmessage = (reply) => {
        const back = reply.data;
        if (back.audio) spare.push({ audio: back.audio, status: back.status });
        if (back.generation === generation) inFlight--;
        schedule();
      };
    } else if (message.snapshots) {
      message.snapshots.onmessage = (taken) => {
        if (taken.data.base) base = taken.data.base;
        else snapshots.push(taken.data);
      };
    } else if (message.probe) {
      // The test hook: the PCM of the blocks a jump to the block would play, rendered as a jump.
      const startedAt = performance.now();
      const silentBlocks = seekTo(message.block, false);
      const pcm = new Int16Array(message.blocks * kBlockFrames * 2);
      for (let done = 0; done < message.blocks; done += kChunkBlocks) {
        const count = Math.min(kChunkBlocks, message.blocks - done);
        pcm.set(new Int16Array(engine.memory.buffer, engine.vt_render_blocks(count), count * kBlockFrames * 2),
          done * kBlockFrames * 2);
      }
      rendered += message.blocks;
      stale = true;
      postMessage({ probed: message.probe, pcm, silentBlocks, milliseconds: performance.now() - startedAt },
        [pcm.buffer]);
    } else if (message.start) {
      start(message);
    } else if (message.loop !== undefined) {
      loop = message.loop;
      // Looping again once the pass has ended needs a start; turning looping off takes effect at
      // the end of the pass being rendered.
      schedule();
    }
  } catch (error) {
    postMessage({ error: String(error && error.message || error) });
  }
};
