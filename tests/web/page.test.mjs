// The page in headless Chromium: it plays after a click (the audio context runs, the position
// advances, the engine's meters move, nothing is allocated, nothing underruns, nothing is logged as
// an error), its hash hook and its WAV download give songrender's PCM, and a browser without
// AudioWorklet gets a message instead of a silent page.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { fnv1a64, kGoldenHash, launchChromium, serve, songrenderWav, wavPcm, webBuild } from './support.mjs';

const kPlaySeconds = 10;
let server;
let browser;

before(async () => {
  server = await serve(webBuild);
  browser = await launchChromium();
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

test(`after a click on Play the song plays for ${kPlaySeconds} s: position, meters, no underrun`, async (t) => {
  const { page, errors } = await openPage();
  assert.equal(await page.$eval('#caption', (e) => e.textContent), '[Sondrel3] Morvath - Quandrel');
  await page.click('#play');
  const samples = [];
  let cpuStart = null;
  const started = Date.now();
  while (Date.now() - started < kPlaySeconds * 1000) {
    await new Promise((resolve) => setTimeout(resolve, 250));
    const state = await page.evaluate(() => window.veltrane.state());
    samples.push(state);
    // The worklet's share of a core, while it plays (after start-up).
    if (cpuStart === null && state.positionSeconds > 1)
      cpuStart = { cpu: threadCpuSeconds(browser.process().pid, 'Realtime AudioW'), at: Date.now() };
    if (samples.length === Math.round(kPlaySeconds * 2))
      await page.screenshot({ path: path.join(webBuild, 'page-playing.png') });
  }
  const cpuEnd = { cpu: threadCpuSeconds(browser.process().pid, 'Realtime AudioW'), at: Date.now() };
  const last = samples.at(-1);
  const text = await page.evaluate(() => ({ position: document.getElementById('position').textContent,
    status: document.getElementById('status').textContent }));
  t.diagnostic(`click to first sound ${last.clickToSoundMs?.toFixed(0)} ms; steps ${JSON.stringify(last.startup)}`);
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
  assert.equal(last.underruns, 0);
  assert.deepEqual(errors, []);
  // The screenshot shows the meters as drawn bars.
  const lit = await page.$eval('#meters', (canvas) => {
    const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    let n = 0;
    for (let i = 0; i < data.length; i += 4) if (data[i + 1] > 150 && data[i + 2] < 150) n++;
    return n;
  });
  assert.ok(lit > 1000, `${lit} pixels of lit meters`);
  await page.close();
});

test('renderHash of 10 s at tick 1 is the native render\'s', async () => {
  const { page, errors } = await openPage('');
  const native = fnv1a64(wavPcm(songrenderWav(['--tick', '1', '--seconds', '10']).bytes));
  assert.equal(await page.evaluate(() => window.veltrane.renderHash({ tick: 1, seconds: 10 })), native);
  assert.deepEqual(errors, []);
  await page.close();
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
