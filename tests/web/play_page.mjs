// Plays the page in a Chromium with a window (on the display of DISPLAY, into the sound server of
// XDG_RUNTIME_DIR) for the recording check of sound_check.py, with the machine made busy for a
// while: first two stress-ng processes beside it, then WAV downloads rendering one after another.
// Prints one JSON line: the monotonic times of the click and of each phase, in seconds on the clock
// of Python's time.monotonic(), the page's state after each phase and the errors it logged.
// Arguments: seconds to play, ?query, seconds of stress-ng, seconds of downloads.
import { spawn } from 'node:child_process';
import { launchChromium, serve, webBuild } from './support.mjs';

const [seconds, query, stressSeconds, downloadSeconds] = [Number(process.argv[2] || 12), process.argv[3] || '?tick=1',
  Number(process.argv[4] || 0), Number(process.argv[5] || 0)];
const server = await serve(webBuild);
const browser = await launchChromium({ headless: false, args: ['--window-size=900,700'] });
const errors = [];
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
// hrtime reads CLOCK_MONOTONIC, as time.monotonic() does.
const now = () => Number(process.hrtime.bigint()) / 1e9;
try {
  const page = await browser.newPage();
  page.on('console', (message) => { if (message.type() === 'error') errors.push(message.text()); });
  page.on('pageerror', (error) => errors.push(error.message));
  // The downloads only load the machine: their files are refused.
  const session = await page.createCDPSession();
  await session.send('Browser.setDownloadBehavior', { behavior: 'deny' });
  await page.goto(server.url + query, { waitUntil: 'load' });
  await page.evaluate(() => window.veltrane.ready());
  const state = () => page.evaluate(() => window.veltrane.state());
  const clicked = now();
  await page.click('#play');
  const phases = [];
  await sleep(3000);
  phases.push({ name: 'quiet', start: clicked, end: now(), state: await state() });
  if (stressSeconds > 0) {
    const start = now();
    const stress = [0, 1].map(() => spawn('stress-ng', ['--cpu', '2', '--timeout', `${stressSeconds}s`, '--quiet'],
      { stdio: 'ignore' }));
    await Promise.all(stress.map((child) => new Promise((resolve) => child.on('exit', resolve))));
    phases.push({ name: 'stress-ng', start, end: now(), state: await state() });
  }
  if (downloadSeconds > 0) {
    const start = now();
    let downloads = 0;
    while (now() - start < downloadSeconds) {
      await page.click('#download');
      downloads++;
      while (now() - start < downloadSeconds
        && await page.$eval('#download', (button) => button.textContent === 'Cancel')) await sleep(250);
    }
    // A download still rendering is cancelled.
    if (await page.$eval('#download', (button) => button.textContent === 'Cancel')) await page.click('#download');
    phases.push({ name: 'download', start, end: now(), downloads, state: await state() });
  }
  const rest = seconds - (now() - clicked);
  if (rest > 0) await sleep(rest * 1000);
  phases.push({ name: 'end', start: clicked, end: now(), state: await state() });
  console.log(JSON.stringify({ clicked, phases, state: phases.at(-1).state, errors }));
} finally {
  await browser.close();
  await server.close();
}
