// Plays the page in a Chromium with a window (on the display of DISPLAY, into the sound server of
// XDG_RUNTIME_DIR) for a while, for the recording check of sound_check.py. Prints one JSON line:
// the monotonic time of the click, in seconds on the clock of Python's time.monotonic(), and the
// page's state at the end.
import { launchChromium, serve, webBuild } from './support.mjs';

const seconds = Number(process.argv[2] || 12);
const server = await serve(webBuild);
const browser = await launchChromium({ headless: false, args: ['--window-size=900,700'] });
const errors = [];
try {
  const page = await browser.newPage();
  page.on('console', (message) => { if (message.type() === 'error') errors.push(message.text()); });
  page.on('pageerror', (error) => errors.push(error.message));
  await page.goto(server.url, { waitUntil: 'load' });
  await page.evaluate(() => window.veltrane.ready());
  // hrtime reads CLOCK_MONOTONIC, as time.monotonic() does.
  const clicked = Number(process.hrtime.bigint()) / 1e9;
  await page.click('#play');
  await new Promise((resolve) => setTimeout(resolve, seconds * 1000));
  const state = await page.evaluate(() => window.veltrane.state());
  console.log(JSON.stringify({ clicked, state, errors }));
} finally {
  await browser.close();
  await server.close();
}
