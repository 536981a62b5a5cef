// The WebAssembly engine under Node renders the same PCM as the native songrender: the whole song
// at tick 1 (the golden), with WebAssembly SIMD and without, and songs of the fuzz corpus at other
// ticks; a cut stream is refused as songrender refuses it. The process-wide tables (random pad
// phases among them) keep the tick of the first song an instance loads, as they do in a songrender
// process, so every render at a new tick gets an instance of its own.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { Status, blocksForSeconds, instantiateEngine, kSlots, openRender, renderBlocks, renderHashHex,
  restoreSnapshot, snapshotBase, takeSnapshot } from '../../web/engine.js';
import { fnv1a64, kGoldenHash, songrender, songrenderWav, sourceDir, wavPcm, webBuild } from './support.mjs';

// The build makes both modules the page chooses from (cmake/web.cmake).
const modules = [
  { name: 'SIMD', file: 'veltrane-simd.wasm' },
  { name: 'scalar', file: 'veltrane.wasm' },
];
const corpus = (name) => fs.readFileSync(path.join(sourceDir, 'tests', 'fuzz', 'corpus', name));

function engineFrom(file) {
  const errors = [];
  const module = new WebAssembly.Module(fs.readFileSync(path.join(webBuild, file)));
  return { engine: instantiateEngine(module, (text) => errors.push(text)), errors };
}

// The PCM of a render, gathered; and its hash as the engine kept it.
function renderPcm(engine, tick, seconds, song = null) {
  const songBlocks = openRender(engine, tick, song);
  assert.notEqual(songBlocks, 0xFFFFFFFF, 'the song loads');
  const blocks = seconds === null ? songBlocks : blocksForSeconds(seconds);
  const pcm = new Uint8Array(blocks * 384 * 4);
  let at = 0;
  renderBlocks(engine, blocks, (chunk) => {
    pcm.set(new Uint8Array(chunk.buffer, chunk.byteOffset, chunk.byteLength), at);
    at += chunk.byteLength;
  });
  const hash = renderHashHex(engine);
  engine.vt_render_close();
  return { pcm, hash, blocks };
}

test('the page reads the status record in the layout the engine writes it', () => {
  const { engine } = engineFrom(modules[0].file);
  const expected = [...Object.values(Status), kSlots];
  const layout = new Float32Array(engine.memory.buffer, engine.vt_status_layout(), expected.length);
  assert.deepEqual(Array.from(layout), expected, 'web/engine.js Status and kSlots against web/engine_api.cpp');
});

test('the whole song at tick 1 has the native golden hash, with and without SIMD', (t) => {
  const native = songrender('--tick', '1');
  t.diagnostic(`native: ${native.trim()}`);
  for (const { name, file } of modules) {
    const { engine, errors } = engineFrom(file);
    const started = performance.now();
    const songBlocks = openRender(engine, 1);
    assert.equal(songBlocks, 25607);
    renderBlocks(engine, songBlocks);
    const seconds = (performance.now() - started) / 1000;
    const hash = renderHashHex(engine);
    engine.vt_render_close();
    const audio = songBlocks * 384 / 44100;
    t.diagnostic(`WebAssembly ${name} under Node: ${hash}, ${audio.toFixed(2)} s of audio in ${seconds.toFixed(2)} s `
      + `(${(audio / seconds).toFixed(1)}x real time)`);
    assert.equal(hash, kGoldenHash, `${name} module`);
    assert.deepEqual(errors, []);
  }
});

test('songs of the fuzz corpus render as songrender renders them, at other ticks', async (t) => {
  const cases = [
    { song: 'one_instrument_arpeggio-427dc290f3ef', tick: 4242, seconds: 6 },
    { song: 'embedded_song_slots_18-c9f70f1b9995', tick: 987654321, seconds: 8 },
    { song: 'embedded_song_slots_18-c9f70f1b9995', tick: 5, seconds: 3.5 },
  ];
  for (const { name, file: moduleFile } of modules) {
    for (const c of cases) {
      await t.test(`${c.song} at tick ${c.tick} for ${c.seconds} s, ${name}`, () => {
        const { engine } = engineFrom(moduleFile);
        const songFile = path.join(sourceDir, 'tests', 'fuzz', 'corpus', c.song);
        const native = wavPcm(songrenderWav(['--song', songFile, '--tick', String(c.tick), '--seconds', String(c.seconds)]).bytes);
        const web = renderPcm(engine, c.tick, c.seconds, corpus(c.song));
        assert.ok(native.some((b) => b !== 0), 'the case must sound');
        assert.equal(web.pcm.length, native.length);
        assert.equal(web.hash, fnv1a64(native));
        assert.ok(Buffer.from(web.pcm).equals(native), 'the PCM is the same byte for byte');
      });
    }
  }
});

test('a cut song stream is refused, and the engine then renders the next song as before', () => {
  const { engine } = engineFrom('veltrane.wasm');
  assert.equal(openRender(engine, 3, corpus('embedded_song_slots_0_cut_503-350eff0e507a')), 0xFFFFFFFF);
  engine.vt_render_close();
  const first = renderPcm(engine, 3, 2);
  const again = renderPcm(engine, 3, 2);
  assert.equal(again.hash, first.hash);
  assert.equal(first.hash, fnv1a64(wavPcm(songrenderWav(['--tick', '3', '--seconds', '2']).bytes)));
});

test('a snapshot put back renders the same samples as the render it was taken from went on to', () => {
  const { engine, errors } = engineFrom('veltrane-simd.wasm');
  openRender(engine, 1);
  const base = snapshotBase(engine);
  const next = (instance) => {
    const pcm = new Uint8Array(16 * 384 * 4);
    renderBlocks(instance, 16, (chunk, done) => pcm.set(new Uint8Array(chunk.buffer, chunk.byteOffset, chunk.byteLength),
      done * 384 * 4 - chunk.byteLength));
    return fnv1a64(pcm);
  };
  // Points in the song's first minute (the bass and chords come in at about 50 s).
  const points = [];
  let rendered = 0;
  for (const block of [500, 3000, 7000]) {
    renderBlocks(engine, block - rendered);
    const snapshot = takeSnapshot(engine, base);
    points.push({ block, snapshot, hash: next(engine) });
    rendered = block + 16;
    assert.ok(snapshot.data.length < base.length / 2, `snapshot at ${block}: ${snapshot.data.length} bytes`);
  }
  // Forward into an instance that never loaded the song, back into one further on, and back into
  // the one they came from.
  const fresh = engineFrom('veltrane-simd.wasm');
  for (const [instance, order] of [[fresh.engine, [2, 0, 1]], [engine, [1, 0, 2]]]) {
    for (const index of order) {
      restoreSnapshot(instance, base, points[index].snapshot);
      assert.equal(next(instance), points[index].hash, `the 16 blocks from block ${points[index].block}`);
    }
  }
  assert.deepEqual([...errors, ...fresh.errors], []);
});
