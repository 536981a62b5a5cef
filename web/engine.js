// The engine's WebAssembly module, instantiated in any scope: the AudioWorklet, a worker, Node.

// A clock for the tick seed and the render timing; an AudioWorklet scope may lack `performance`.
const now = typeof performance !== 'undefined' ? () => performance.now() : () => Date.now();

// The layout of the status record the player writes (web/engine_api.cpp, vt_status_layout).
export const Status = {
  magic: 0, playing: 1, positionHigh: 2, positionLow: 3, row: 4, underruns: 5, allocations: 6,
  worstRenderMicros: 7, player: 8, peaks: 9, magicValue: 1234.5,
};
// What the worklet is doing, in the status record's player field.
export const Player = { idle: 0, starting: 1, playing: 2, paused: 3, ended: 4 };
export const kSlots = 32;
export const kBlockFrames = 384;
export const kSampleRate = 44100;

// Instantiates a compiled module synchronously (a worklet can neither fetch nor await one).
export function instantiateEngine(module, onError = () => {}) {
  let exports = null;
  const text = (pointer, length) => new TextDecoderLite(exports.memory.buffer).decode(pointer, length);
  const imports = {
    env: {
      nowMs: now,
      reportError: (pointer, length) => onError(text(pointer, length)),
      emscripten_notify_memory_growth: () => {},
    },
    wasi_snapshot_preview1: {
      proc_exit: (code) => { throw new Error(`the engine stopped with code ${code}`); },
    },
  };
  exports = new WebAssembly.Instance(module, imports).exports;
  exports._initialize();
  return exports;
}

// An AudioWorklet scope has no TextDecoder; the engine's messages are plain ASCII.
class TextDecoderLite {
  constructor(buffer) { this.bytes = new Uint8Array(buffer); }
  decode(pointer, length) {
    let s = '';
    for (let i = 0; i < length; i++) s += String.fromCharCode(this.bytes[pointer + i]);
    return s;
  }
}

// Hex of the 64-bit FNV-1a the render keeps over its 16-bit PCM.
export function renderHashHex(engine) {
  const hex = (v) => (v >>> 0).toString(16).padStart(8, '0');
  return hex(engine.vt_render_hash_high()) + hex(engine.vt_render_hash_low());
}

// Renders `blocks` blocks of a render opened with vt_render_open, handing each chunk of PCM
// (a view that is only valid until the next chunk) to onChunk(pcm, blocksDone).
export function renderBlocks(engine, blocks, onChunk = () => {}) {
  const chunk = engine.vt_render_chunk_blocks();
  let done = 0;
  while (done < blocks) {
    const count = Math.min(chunk, blocks - done);
    const pointer = engine.vt_render_blocks(count);
    done += count;
    onChunk(new Int16Array(engine.memory.buffer, pointer, count * kBlockFrames * 2), done);
  }
}

// Blocks that cover the seconds, rounded up as songrender rounds them.
export function blocksForSeconds(seconds) {
  return Math.ceil(seconds * kSampleRate / kBlockFrames);
}

// Copies a song stream into the module and opens a render of it; the embedded song without bytes.
export function openRender(engine, tick, songBytes = null) {
  if (songBytes === null) return engine.vt_render_open(0, 0, tick >>> 0) >>> 0;
  const pointer = engine.vt_alloc(songBytes.length);
  new Uint8Array(engine.memory.buffer, pointer, songBytes.length).set(songBytes);
  const blocks = engine.vt_render_open(pointer, songBytes.length, tick >>> 0) >>> 0;
  engine.vt_free(pointer);
  return blocks;
}

// The 44-byte header of a 16-bit stereo 44100 Hz WAV file with the given PCM bytes.
export function wavHeader(pcmBytes) {
  const header = new DataView(new ArrayBuffer(44));
  const ascii = (at, s) => { for (let i = 0; i < 4; i++) header.setUint8(at + i, s.charCodeAt(i)); };
  ascii(0, 'RIFF');
  header.setUint32(4, 36 + pcmBytes, true);
  ascii(8, 'WAVE');
  ascii(12, 'fmt ');
  header.setUint32(16, 16, true);
  header.setUint16(20, 1, true);
  header.setUint16(22, 2, true);
  header.setUint32(24, kSampleRate, true);
  header.setUint32(28, kSampleRate * 4, true);
  header.setUint16(32, 4, true);
  header.setUint16(34, 16, true);
  ascii(36, 'data');
  header.setUint32(40, pcmBytes, true);
  return new Uint8Array(header.buffer);
}

// Snapshots of a render, for jumps: the engine keeps all it holds in its memory below the heap's
// top, so a copy of that memory is the render at that block. One full copy (the base, taken once
// the song is open) and, for each later point, only the 4 KiB pages that differ from it: about
// 2.5 MB each instead of 14 MB.
const kSnapshotPage = 4096;

function heapTop(engine) {
  return Math.ceil(engine.vt_heap_top() / kSnapshotPage) * kSnapshotPage;
}

export function snapshotBase(engine) {
  return new Uint8Array(engine.memory.buffer, 0, heapTop(engine)).slice();
}

// The pages of the render's memory that differ from the base: { top, pages, data }.
export function takeSnapshot(engine, base) {
  const top = heapTop(engine);
  const now = new Int32Array(engine.memory.buffer, 0, top / 4);
  const then = new Int32Array(base.buffer, base.byteOffset, base.byteLength / 4);
  const words = kSnapshotPage / 4;
  const changed = [];
  for (let page = 0; page * words < now.length; page++) {
    const start = page * words;
    if (start >= then.length) {
      changed.push(page);
      continue;
    }
    for (let i = start; i < start + words; i++) {
      if (now[i] !== then[i]) {
        changed.push(page);
        break;
      }
    }
  }
  const data = new Uint8Array(changed.length * kSnapshotPage);
  const heap = new Uint8Array(engine.memory.buffer);
  changed.forEach((page, k) => data.set(heap.subarray(page * kSnapshotPage, (page + 1) * kSnapshotPage), k * kSnapshotPage));
  return { top, pages: Uint32Array.from(changed), data };
}

// Puts a snapshot back into an instance of the same module: the render goes on from its block with
// the same samples. The memory above its top is zeroed, as an instance's is before first use.
export function restoreSnapshot(engine, base, snapshot) {
  const missing = snapshot.top - engine.memory.buffer.byteLength;
  if (missing > 0) engine.memory.grow(Math.ceil(missing / 65536));
  const heap = new Uint8Array(engine.memory.buffer);
  heap.set(base.subarray(0, Math.min(base.length, snapshot.top)));
  snapshot.pages.forEach((page, k) => heap.set(snapshot.data.subarray(k * kSnapshotPage, (k + 1) * kSnapshotPage),
    page * kSnapshotPage));
  heap.fill(0, snapshot.top);
}
