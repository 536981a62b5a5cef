// The page in headless Chromium: it plays after a click (the audio context runs, the position
// advances, the engine's meters move, nothing is allocated, nothing underruns, nothing is logged as
// an error), pauses, resumes and jumps, its hash hook and its WAV download give songrender's PCM,
// and a browser without AudioWorklet gets a message instead of a silent page.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawn, spawnSync } from 'node:child_process';
import { after, before, test } from 'node:test';

import { fnv1a64, kGoldenHash, launchChromium, nativeBuild, serve, songrenderWav, sourceDir, wavPcm, webBuild }
  from './support.mjs';

const kPlaySeconds = 10;
let server;
let browser;

before(async () => {
  server = await serve(webBuild);
  // The policy of a browser a person uses: a page may sound only after a click.
  browser = await launchChromium({ args: ['--autoplay-policy=document-user-activation-required'] });
});

after(async () => {
  await browser?.close();
  await server?.close();
});

// A page that collects what the browser reports as errors.
async function openPage(query = '?tick=1', beforeLoad = null) {
  const page = await browser.newPage();
  const errors = [];
  page.on('console', (message) => { if (message.type() === 'error') errors.push(message.text()); });
  page.on('pageerror', (error) => errors.push(error.message));
  page.on('requestfailed', (request) => errors.push(`${request.url()}: ${request.failure()?.errorText}`));
  if (beforeLoad) await page.evaluateOnNewDocument(beforeLoad);
  await page.goto(server.url + query, { waitUntil: 'load' });
  await page.evaluate(() => window.veltrane.ready());
  return { page, errors };
}

// CPU seconds the threads of the browser's processes named so have used.
function threadCpuSeconds(browserPid, namePrefix) {
  const parents = new Map();
  for (const pid of fs.readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      parents.set(Number(pid), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch { /* gone */ }
  }
  const ours = (pid) => {
    for (let p = pid; p > 1; p = parents.get(p) ?? 0) if (p === browserPid) return true;
    return false;
  };
  let ticks = 0;
  for (const pid of parents.keys()) {
    if (!ours(pid)) continue;
    let tasks = [];
    try { tasks = fs.readdirSync(`/proc/${pid}/task`); } catch { continue; }
    for (const task of tasks) {
      try {
        if (!fs.readFileSync(`/proc/${pid}/task/${task}/comm`, 'utf8').startsWith(namePrefix)) continue;
        const stat = fs.readFileSync(`/proc/${pid}/task/${task}/stat`, 'utf8');
        const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
        ticks += Number(fields[11]) + Number(fields[12]);
      } catch { /* gone */ }
    }
  }
  // Linux reports thread times in ticks of 1/100 s.
  return ticks / 100;
}

// The end-to-end harness's watcher (tests/e2e/stalls.py) logs the moments when the whole machine
// stood still; only such a moment excuses an underrun, as it excuses a gap in the players' recordings.
function startStallWatcher() {
  const file = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'veltrane-stalls-')), 'stalls.txt');
  const watcher = spawn('python3', [path.join(sourceDir, 'tests', 'e2e', 'stalls.py'), file], { stdio: 'ignore' });
  return {
    stop() {
      watcher.kill('SIGTERM');
      let lines = [];
      try { lines = fs.readFileSync(file, 'utf8').split('\n'); } catch { /* never started */ }
      fs.rmSync(path.dirname(file), { recursive: true, force: true });
      const stalls = lines.slice(1).filter((line) => line.trim()).map((line) => line.split(' ').map(Number));
      return { realtime: lines[0] === 'realtime 1', stalls };
    },
  };
}
const monotonicSeconds = () => Number(process.hrtime.bigint()) / 1e9;

test(`after a click on Play the song plays for ${kPlaySeconds} s: position, meters, no underrun`, async (t) => {
  const { page, errors } = await openPage();
  assert.equal(await page.$eval('#caption', (e) => e.textContent), '[Sondrel3] Morvath - Quandrel');
  const watcher = startStallWatcher();
  const clicked = monotonicSeconds();
  await page.click('#play');
  const samples = [];
  // When each underrun was first seen: the browser's count lags its glitches by up to a second.
  const underrunsSeen = [];
  let cpuStart = null;
  const started = Date.now();
  while (Date.now() - started < kPlaySeconds * 1000) {
    await new Promise((resolve) => setTimeout(resolve, 250));
    const state = await page.evaluate(() => window.veltrane.state());
    if (state.underruns > (samples.at(-1)?.underruns ?? 0)) underrunsSeen.push(monotonicSeconds());
    samples.push(state);
    // The worklet's share of a core, while it plays (after start-up).
    if (cpuStart === null && state.positionSeconds > 1)
      cpuStart = { cpu: threadCpuSeconds(browser.process().pid, 'Realtime AudioW'), at: Date.now() };
    if (samples.length === Math.round(kPlaySeconds * 2))
      await page.screenshot({ path: path.join(webBuild, 'page-playing.png') });
  }
  const cpuEnd = { cpu: threadCpuSeconds(browser.process().pid, 'Realtime AudioW'), at: Date.now() };
  const { realtime, stalls } = watcher.stop();
  const unexplained = underrunsSeen.filter((seen) => !(realtime && stalls.some(([start]) => start >= seen - 2.5 && start <= seen)));
  for (const [start, took] of stalls)
    t.diagnostic(`the machine stood still for ${(took * 1000).toFixed(0)} ms, ${(start - clicked).toFixed(2)} s after the click`);
  for (const seen of underrunsSeen) t.diagnostic(`an underrun was reported ${(seen - clicked).toFixed(2)} s after the click`);
  const last = samples.at(-1);
  const text = await page.evaluate(() => ({ position: document.getElementById('position').textContent,
    status: document.getElementById('status').textContent }));
  t.diagnostic(`click to first sound ${last.clickToSoundMs?.toFixed(0)} ms; steps ${JSON.stringify(last.startup)}; `
    + `output latency ${last.latencyMs?.toFixed(1)} ms`);
  if (cpuStart) {
    const share = (cpuEnd.cpu - cpuStart.cpu) / ((cpuEnd.at - cpuStart.at) / 1000);
    t.diagnostic(`the worklet thread used ${(100 * share).toFixed(1)} % of one core while playing`);
  }
  t.diagnostic(`after ${kPlaySeconds} s: position ${last.positionSeconds.toFixed(2)} s, row ${last.row}, `
    + `underruns ${last.underruns}, longest render ${last.worstRenderMs} ms, page shows "${text.position}"`);

  assert.equal(last.contextState, 'running');
  assert.equal(last.playing, true);
  assert.equal(last.error, null);
  assert.ok(last.clickToSoundMs !== null, 'the page heard its first sound');
  assert.match(text.status, /^Playing Song \.\.\./);
  // The position follows the clock: 10 s of playing, less the start-up.
  assert.ok(last.positionSeconds > kPlaySeconds - 3 && last.positionSeconds <= kPlaySeconds + 0.5,
    `position ${last.positionSeconds} s after ${kPlaySeconds} s`);
  const positions = samples.map((s) => s.positionSeconds);
  assert.ok(positions.every((p, i) => i === 0 || p >= positions[i - 1]), 'the position never goes back');
  // 155 BPM, four rows a beat.
  assert.ok(Math.abs(last.row - Math.round(last.positionSeconds * 155 / 15)) <= 1, `row ${last.row}`);
  assert.match(text.position, /^0:(0[7-9]|10) \/ 3:43$/);
  // The meters come from the engine: several instruments show, and their levels change.
  const heard = new Set();
  for (const s of samples) s.meters.forEach((level, slot) => { if (level > 0.001) heard.add(slot); });
  assert.ok(heard.size >= 3, `meters of slots ${[...heard]} moved`);
  const distinct = new Set(samples.map((s) => s.meters.map((m) => m.toFixed(4)).join()));
  assert.ok(distinct.size > samples.length / 2, 'the meters keep moving');
  assert.ok(samples.every((s) => s.meters.every((m, slot) => m === 0 || slot < 19)), 'only the song\'s 19 slots show');
  // The real-time rule in the worklet: nothing is allocated once playing, nothing ran dry.
  const playing = samples.filter((s) => s.positionSeconds > 0);
  assert.equal(new Set(playing.map((s) => s.allocations)).size, 1, 'no allocation while playing');
  assert.deepEqual(unexplained, [], `${last.underruns} underruns, ${unexplained.length} not while the machine stood still`);
  assert.deepEqual(errors, []);
  // The meters are drawn as bars, their names as text.
  const lit = await page.$$eval('.meter i', (bars) => bars.filter((bar) => bar.style.transform !== 'scaleX(0)').length);
  assert.ok(lit >= 1, `${lit} meters lit`);
  assert.ok(await page.$$eval('.meter span', (names) => names.every((name) => parseFloat(getComputedStyle(name).fontSize) >= 11)));

  // Pause holds the position and the context rests; Play goes on from there.
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  await page.keyboard.press('Space');
  await sleep(1000);
  const stopped = await page.evaluate(() => window.veltrane.state());
  await sleep(1000);
  const resting = await page.evaluate(() => window.veltrane.state());
  assert.equal(stopped.playing, false);
  assert.equal(stopped.mode, 'paused');
  assert.equal(resting.positionSeconds, stopped.positionSeconds);
  assert.equal(resting.contextState, 'suspended');
  assert.equal(await page.$eval('#play', (b) => b.textContent), 'Play');
  assert.match(await page.$eval('#status', (e) => e.textContent), /^Paused at 0:\d\d$/);
  await page.click('#play');
  await sleep(1500);
  const again = await page.evaluate(() => window.veltrane.state());
  assert.equal(again.playing, true);
  assert.ok(again.positionSeconds > stopped.positionSeconds && again.positionSeconds < stopped.positionSeconds + 2,
    `position ${again.positionSeconds} s after resuming at ${stopped.positionSeconds} s`);
  // A jump renders the song before the point unheard, then plays on from it.
  for (const target of [30, 100, 210]) {
    await page.evaluate((seconds) => window.veltrane.seek(seconds), target);
    const began = Date.now();
    let state;
    do {
      await sleep(50);
      state = await page.evaluate(() => window.veltrane.state());
    } while (state.mode !== 'playing' && Date.now() - began < 30000);
    t.diagnostic(`jump to ${target} s: rendered in ${state.seekMs?.toFixed(0)} ms, playing after ${Date.now() - began} ms`);
    assert.equal(state.mode, 'playing');
    assert.ok(state.positionSeconds >= target - 0.01 && state.positionSeconds < target + 1, `position ${state.positionSeconds}`);
  }
  assert.deepEqual(errors, []);
  await page.close();
});

test('a jump plays the same samples as playing from the start, from the snapshots of a worker', async (t) => {
  const { page, errors } = await openPage('?tick=1');
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const began = Date.now();
  let state;
  do {
    await sleep(250);
    state = await page.evaluate(() => window.veltrane.state());
  } while (state.snapshotSeconds < state.songSeconds - 1 && Date.now() - began < 180000);
  t.diagnostic(`snapshots of the whole song taken in ${((Date.now() - began) / 1000).toFixed(1)} s`);
  assert.ok(state.snapshotSeconds >= state.songSeconds - 1, `snapshots reach ${state.snapshotSeconds} s`);
  const native = wavPcm(songrenderWav(['--tick', '1', '--seconds', '215']).bytes);
  const kBlockBytes = 384 * 4;
  // Forward, further, back to before the first snapshot and forward again.
  for (const seconds of [100, 210, 5, 30]) {
    const block = Math.floor(seconds * 44100 / 384);
    const probe = await page.evaluate((at) => window.veltrane.probeSeek(at, 16), block);
    t.diagnostic(`jump to ${seconds} s: ${probe.silentBlocks} blocks rendered unheard, ${probe.milliseconds.toFixed(0)} ms`);
    assert.ok(Buffer.from(probe.pcm).equals(native.subarray(block * kBlockBytes, (block + 16) * kBlockBytes)),
      `the 16 blocks from ${seconds} s are songrender's`);
    assert.ok(probe.silentBlocks <= 920, `${probe.silentBlocks} blocks rendered before ${seconds} s`);
  }
  // The jumps a listener makes, timed from the request to the render being ready.
  await page.click('#play');
  const clicked = Date.now();
  while ((await page.evaluate(() => window.veltrane.state())).mode !== 'playing' && Date.now() - clicked < 30000) {
    await sleep(50);
  }
  for (const target of [30, 100, 210]) {
    await page.evaluate((seconds) => window.veltrane.seek(seconds), target);
    const asked = Date.now();
    do {
      await sleep(50);
      state = await page.evaluate(() => window.veltrane.state());
    } while (state.mode !== 'playing' && Date.now() - asked < 30000);
    t.diagnostic(`jump to ${target} s while playing: rendered in ${state.seekMs?.toFixed(0)} ms, playing after `
      + `${Date.now() - asked} ms`);
    assert.equal(state.mode, 'playing');
  }
  assert.deepEqual(errors, []);
  await page.close();
});

test('everything the page loads, its workers and worklet too, is within 160 KiB', async (t) => {
  const page = await browser.newPage();
  const sizes = new Map();
  page.on('response', async (response) => {
    try { sizes.set(new URL(response.url()).pathname, (await response.buffer()).length); } catch { /* no body */ }
  });
  await page.goto(server.url + '?tick=1', { waitUntil: 'networkidle0' });
  await page.evaluate(() => window.veltrane.ready());
  await new Promise((resolve) => setTimeout(resolve, 1000));
  // What Play, the snapshots and a download load later.
  for (const name of ['worklet.js', 'snapshot_worker.js', 'render_worker.js']) {
    if (!sizes.has(`/${name}`)) sizes.set(`/${name}`, fs.statSync(path.join(webBuild, name)).size);
  }
  const total = [...sizes.values()].reduce((sum, size) => sum + size, 0);
  t.diagnostic(`page: ${total} bytes (${[...sizes].map(([name, size]) => `${name} ${size}`).join(', ')})`);
  assert.ok(sizes.has('/veltrane-simd.wasm') || sizes.has('/veltrane.wasm'), 'a module was loaded');
  assert.ok(total <= 160 * 1024, `${total} bytes`);
  await page.close();
});

test('renderHash of 10 s at tick 1 is the native render\'s', async () => {
  const { page, errors } = await openPage('');
  const native = fnv1a64(wavPcm(songrenderWav(['--tick', '1', '--seconds', '10']).bytes));
  assert.equal(await page.evaluate(() => window.veltrane.renderHash({ tick: 1, seconds: 10 })), native);
  assert.deepEqual(errors, []);
  await page.close();
});

// songtool web makes the same page for a song of its own: titled from its header, its instruments'
// names on the meters, and its samples, the native render's of that song.
test('a page songtool web made plays its own song with the native render\'s hash', async () => {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'veltrane-web-song-'));
  const song = path.join(sourceDir, 'tests', 'support', 'release_song.song');
  const songtool = (...args) => {
    const run = spawnSync(path.join(nativeBuild, 'songtool'), args, { encoding: 'utf8' });
    assert.equal(run.status, 0, `songtool ${args.join(' ')}: ${run.stderr}`);
  };
  songtool('web', song, '--page', webBuild, '-o', path.join(work, 'page'));
  songtool('compile', song, '-o', path.join(work, 'song.bin'));
  const own = await serve(path.join(work, 'page'));
  try {
    const page = await browser.newPage();
    const errors = [];
    page.on('pageerror', (error) => errors.push(error.message));
    page.on('requestfailed', (request) => errors.push(`${request.url()}: ${request.failure()?.errorText}`));
    await page.goto(own.url + '?tick=1', { waitUntil: 'load' });
    await page.evaluate(() => window.veltrane.ready());
    assert.equal(await page.title(), '[Crew] K. Lee - Night Ride');
    assert.equal(await page.$eval('#caption', (e) => e.textContent), '[Crew] K. Lee - Night Ride');
    assert.deepEqual(await page.$$eval('.meter span', (spans) => spans.map((s) => s.textContent)), ['lead', 'bass']);
    const native = fnv1a64(wavPcm(songrenderWav(['--song', path.join(work, 'song.bin'), '--tick', '1',
      '--seconds', '3']).bytes));
    assert.equal(await page.evaluate(() => window.veltrane.renderHash({ tick: 1, seconds: 3 })), native);
    assert.notEqual(native, kGoldenHash);
    assert.deepEqual(errors, []);
    await page.close();
  } finally {
    await own.close();
    fs.rmSync(work, { recursive: true, force: true });
  }
});

test('Download WAV saves songrender\'s file for the same tick, byte for byte', async (t) => {
  const { page, errors } = await openPage('?tick=1');
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'veltrane-download-'));
  try {
    const session = await page.createCDPSession();
    await session.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: folder });
    await page.click('#download');
    const file = path.join(folder, 'veltrane3-tick1.wav');
    let progressSeen = false;
    const deadline = Date.now() + 180000;
    while (!fs.existsSync(file) && Date.now() < deadline) {
      progressSeen ||= await page.$eval('#progress', (p) => !p.hidden && p.value > 0 && p.value < 1);
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    assert.ok(fs.existsSync(file), 'the download arrived');
    // The file is written as a whole once the download completes.
    while (fs.readdirSync(folder).some((name) => name.endsWith('.crdownload')))
      await new Promise((resolve) => setTimeout(resolve, 100));
    const native = songrenderWav(['--tick', '1']);
    const downloaded = fs.readFileSync(file);
    const info = await page.evaluate(() => window.veltrane.lastDownload());
    t.diagnostic(`native: ${native.stderr.trim()}`);
    t.diagnostic(`WebAssembly in Chromium: ${info.hash}, 222.97 s of audio in ${(info.milliseconds / 1000).toFixed(2)} s `
      + `(${(222.97 / (info.milliseconds / 1000)).toFixed(1)}x real time)`);
    assert.ok(progressSeen, 'the progress bar moved');
    assert.equal(downloaded.length, native.bytes.length);
    assert.ok(downloaded.equals(native.bytes), 'the same bytes as songrender --tick 1 --out');
    assert.equal(fnv1a64(wavPcm(downloaded)), kGoldenHash);
    assert.equal(info.hash, kGoldenHash);
    assert.deepEqual(errors, []);
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
    await page.close();
  }
});

test('a Play that is no user gesture leaves the sound blocked, and the page says so', async () => {
  // Whatever the test runs in the page counts as a user gesture, so the click comes from a script
  // of the page itself, and nothing is run in the page until the start-up has given up.
  const page = await browser.newPage();
  const errors = [];
  page.on('console', (message) => { if (message.type() === 'error') errors.push(message.text()); });
  await page.evaluateOnNewDocument(() => {
    addEventListener('load', () => setTimeout(() => document.getElementById('play').click(), 1000));
  });
  await page.goto(server.url, { waitUntil: 'load' });
  await new Promise((resolve) => setTimeout(resolve, 6000));
  const state = await page.evaluate(() => window.veltrane.state());
  assert.match(String(state.error), /blocked/);
  assert.equal(state.playing, false);
  assert.equal(await page.$eval('#play', (b) => b.textContent), 'Play');
  assert.deepEqual(errors, []);
  await page.close();
});

test('without AudioWorklet the page says it cannot play', async () => {
  const { page, errors } = await openPage('', () => {
    delete window.AudioWorkletNode;
    delete window.AudioWorklet;
  });
  const shown = await page.evaluate(() => {
    const message = document.getElementById('message');
    return { text: message.textContent, visible: getComputedStyle(message).display !== 'none',
      playDisabled: document.getElementById('play').disabled };
  });
  assert.equal(shown.visible, true);
  assert.match(shown.text, /AudioWorklet/);
  assert.equal(shown.playDisabled, true);
  assert.deepEqual(errors, []);
  await page.close();
});
