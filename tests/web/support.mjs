// What the web tests share: the builds' places, a static server on 127.0.0.1, Debian's Chromium
// through puppeteer-core, songrender runs and the FNV-1a of 16-bit PCM.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const sourceDir = path.resolve(here, '..', '..');
export const webBuild = path.resolve(process.env.VELTRANE_WEB_BUILD || path.join(sourceDir, 'build-web'));
export const nativeBuild = path.resolve(process.env.VELTRANE_BUILD || path.join(sourceDir, 'build'));
export const kGoldenHash = 'dcbddc65de93fada';
export const kSampleRate = 44100;

const kTypes = { '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm', '.png': 'image/png' };

// Serves a directory on 127.0.0.1 at a free port; resolves to { url, close }.
export function serve(root) {
  const server = http.createServer((request, response) => {
    const name = decodeURIComponent(new URL(request.url, 'http://127.0.0.1').pathname);
    const file = path.join(root, name.endsWith('/') ? name + 'index.html' : name);
    if (!file.startsWith(root + path.sep)) {
      response.writeHead(403).end();
      return;
    }
    fs.readFile(file, (error, data) => {
      if (error) {
        response.writeHead(404).end();
        return;
      }
      response.writeHead(200, { 'content-type': kTypes[path.extname(file)] || 'application/octet-stream' });
      response.end(data);
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({
    url: `http://127.0.0.1:${server.address().port}/`,
    close: () => new Promise((done) => server.close(done)),
  })));
}

// Debian's Chromium, never a downloaded one, with a profile of its own that is removed on close.
export async function launchChromium({ headless = true, args = [] } = {}) {
  const { default: puppeteer } = await import('puppeteer-core');
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'veltrane-chromium-'));
  const browser = await puppeteer.launch({
    executablePath: process.env.VELTRANE_CHROMIUM || '/usr/bin/chromium',
    headless,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', `--user-data-dir=${profile}`, ...args],
  });
  const close = browser.close.bind(browser);
  browser.close = async () => {
    await close();
    fs.rmSync(profile, { recursive: true, force: true });
  };
  return browser;
}

// songrender with the given arguments; returns its stderr (its speed line).
export function songrender(...args) {
  const run = spawnSync(path.join(nativeBuild, 'songrender'), args, { stdio: ['ignore', 'ignore', 'pipe'] });
  if (run.status !== 0) throw new Error(`songrender ${args.join(' ')}: ${run.error || run.stderr}`);
  return run.stderr.toString();
}

// The PCM of a 16-bit stereo WAV file as songrender writes it (a 44-byte header).
export function wavPcm(bytes) {
  return bytes.subarray(44);
}

// 64-bit FNV-1a over bytes, in four 16-bit limbs (BigInt would take minutes over a whole song).
export function fnv1a64(bytes) {
  let h0 = 0x2325, h1 = 0x8422, h2 = 0x9ce4, h3 = 0xcbf2;
  for (let i = 0; i < bytes.length; i++) {
    h0 ^= bytes[i];
    // h * 0x100000001b3 = h * 0x1b3 + (h << 40)
    const t0 = h0 * 0x1b3;
    const t1 = h1 * 0x1b3 + (t0 >>> 16);
    const t2 = h2 * 0x1b3 + (t1 >>> 16) + ((h0 & 0xff) << 8);
    const t3 = h3 * 0x1b3 + (t2 >>> 16) + ((h1 & 0xff) << 8) + (h0 >>> 8);
    h0 = t0 & 0xffff;
    h1 = t1 & 0xffff;
    h2 = t2 & 0xffff;
    h3 = t3 & 0xffff;
  }
  const hex = (v) => v.toString(16).padStart(4, '0');
  return hex(h3) + hex(h2) + hex(h1) + hex(h0);
}

// A render by songrender into a temporary WAV file, read back whole.
export function songrenderWav(args) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'veltrane-web-test-'));
  const file = path.join(dir, 'render.wav');
  try {
    const stderr = songrender(...args, '--out', file);
    return { bytes: fs.readFileSync(file), stderr };
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}
