// The WebAssembly engine under Node renders the same PCM as the native songrender: the whole song
// at tick 1 (the golden), with WebAssembly SIMD and without, and songs of the fuzz corpus at other
// ticks; a cut stream is refused as songrender refuses it. The process-wide tables (random pad
// phases among them) keep the tick of the first song an instance loads, as they do in a songrender
// process, so every render at a new tick gets an instance of its own.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { Status, blocksForSeconds, instantiateEngine, kSlots, openRender, renderBlocks, renderHashHex }
  from '../../web/engine.js';
import { fnv1a64, kGoldenHash, songrender, songrenderWav, sourceDir, wavPcm, webBuild } from './support.mjs';

// The build makes the page's module and the other one of the pair (cmake/web.cmake): the page's is
// veltrane.wasm, the other veltrane-simd.wasm or veltrane-scalar.wasm.
const built = (file) => fs.existsSync(path.join(webBuild, file));
const modules = [
  { name: 'SIMD', file: built('veltrane-simd.wasm') ? 'veltrane-simd.wasm' : 'veltrane.wasm' },
  { name: 'scalar', file: built('veltrane-scalar.wasm') ? 'veltrane-scalar.wasm' : 'veltrane.wasm' },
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
  assert.notEqual(modules[0].file, modules[1].file, 'both modules are built');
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
