// The page: compiles the engine, plays it through the AudioWorklet, draws what the engine reports
// and offers the whole song as a WAV file rendered in a worker.
import { Status, kSlots, kSampleRate } from './engine.js';
import { instrumentNames } from './song_info.js';

const $ = (id) => document.getElementById(id);
const query = new URLSearchParams(location.search);
// ?tick=T pins the tick that seeds the per-note random values, as songrender --tick does.
const pinnedTick = query.has('tick') ? Number(query.get('tick')) >>> 0 : null;
const kStatusFloats = Status.peaks + kSlots;
const kRecordOffset = 64;
// 2304 rows at 155 BPM until the engine tells.
let songSeconds = 2304 * 15 / 155;

const page = {
  context: null,
  node: null,
  songAnalyser: null,
  statusAnalyser: null,
  starting: false,
  wanted: false,
  stopTimer: 0,
  clickAt: 0,
  clickToSoundMs: null,
  underrunsAtStart: 0,
  instrumentMask: 0,
  error: null,
  lastDownload: null,
  // Milliseconds from the click to each step of starting, for the report of the start-up time.
  startup: {},
};
const mark = (step) => { page.startup[step] = Math.round(performance.now() - page.clickAt); };
const status = new Float32Array(kStatusFloats);
const record = new Float32Array(128);
const firstSamples = new Float32Array(2048);
let spectrumBins = null;

function say(text) {
  page.error = text;
  const box = $('message');
  box.textContent = text;
  box.classList.toggle('shown', text !== null);
}

function cannotPlay() {
  if (typeof WebAssembly !== 'object')
    return 'This browser cannot run WebAssembly, so it cannot play the song.';
  if (typeof AudioContext !== 'function' || typeof AudioWorkletNode !== 'function')
    return 'This browser has no AudioWorklet, so it cannot play the song here.';
  return null;
}

const moduleReady = typeof WebAssembly === 'object'
  ? fetch('veltrane.wasm').then((response) => {
    if (!response.ok) throw new Error(`veltrane.wasm: ${response.status} ${response.statusText}`);
    return response.arrayBuffer();
  }).then((bytes) => WebAssembly.compile(bytes))
  : Promise.reject(new Error('no WebAssembly'));
moduleReady.catch((error) => {
  if (typeof WebAssembly === 'object') say(`The engine could not be loaded: ${error.message}`);
});
// resume() waits for as long as the browser holds the sound back; the page says so meanwhile.
const resumeWithin = (context, milliseconds) => Promise.race([context.resume(),
  new Promise((resolve) => setTimeout(resolve, milliseconds))]);
const kBlocked = 'The browser is keeping the sound blocked; allow sound for this page and press Play again.';

function clock(seconds) {
  const whole = Math.floor(seconds);
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
}

async function start() {
  page.starting = true;
  page.clickAt = performance.now();
  page.clickToSoundMs = null;
  page.startup = {};
  // Made inside the click, so the browser lets it sound; held until the engine is built, so that
  // building it in the worklet keeps no quantum waiting. The playback latency gives the audio
  // thread room to be late now and then without a gap: a song needs no quick response.
  const context = new AudioContext({ sampleRate: kSampleRate, latencyHint: 'playback' });
  page.context = context;
  context.suspend();
  try {
    const [module] = await Promise.all([moduleReady.then((m) => { mark('moduleCompiled'); return m; }),
      context.audioWorklet.addModule('worklet.js').then(() => mark('workletLoaded'))]);
    const node = new AudioWorkletNode(context, 'veltrane', {
      numberOfInputs: 0, numberOfOutputs: 2, outputChannelCount: [2, 1],
      processorOptions: { module, tick: pinnedTick ?? (Date.now() >>> 0), pinned: pinnedTick !== null },
    });
    await new Promise((resolve, reject) => {
      node.port.onmessage = (event) => {
        engineSays(event.data);
        if (event.data.ready) resolve();
        else if (event.data.error) reject(new Error(event.data.error));
      };
      node.onprocessorerror = () => reject(new Error('the engine stopped with an error'));
    });
    node.onprocessorerror = () => say('The engine stopped with an error; reload the page to play again.');
    page.songAnalyser = new AnalyserNode(context, { fftSize: 2048, smoothingTimeConstant: 0.75 });
    page.statusAnalyser = new AnalyserNode(context, { fftSize: 128 });
    spectrumBins = new Uint8Array(page.songAnalyser.frequencyBinCount);
    node.connect(context.destination, 0);
    node.connect(page.songAnalyser, 0);
    node.connect(page.statusAnalyser, 1);
    page.node = node;
    await resumeWithin(context, 3000);
    mark('contextRunning');
    page.underrunsAtStart = browserUnderruns();
    if (context.state !== 'running') {
      say(kBlocked);
      showWanted(false);
    }
  } catch (error) {
    say(`The song could not be started: ${error.message}`);
    // The next click starts afresh.
    context.close();
    page.context = null;
    showWanted(false);
  }
  page.starting = false;
}

function showWanted(wanted) {
  page.wanted = wanted;
  $('play').textContent = wanted ? 'Stop' : 'Play';
  $('status').textContent = wanted ? 'Playing Song ...' : 'Playing Song ... stopped';
}

function engineSays(message) {
  if (message.error) {
    say(`The engine could not play: ${message.error}`);
  } else if (message.ready) {
    mark('engineReady');
    songSeconds = message.songSeconds;
    page.instrumentMask = message.instruments;
  }
}

async function togglePlay() {
  if (page.starting) return;
  showWanted(!page.wanted);
  clearTimeout(page.stopTimer);
  if (page.context === null) {
    await start();
    return;
  }
  if (page.wanted) {
    // Playing again starts the song from its beginning, as the players do.
    page.node.port.postMessage('play');
    page.clickAt = performance.now();
    page.clickToSoundMs = null;
    await resumeWithin(page.context, 3000);
    say(page.context.state === 'running' ? null : kBlocked);
  } else {
    // The notes are released and their tails ring out before the context rests.
    page.node.port.postMessage('stop');
    page.stopTimer = setTimeout(() => page.context.suspend(), 3000);
  }
}

// The engine's status comes on the worklet's second output, written twice per quantum; a read
// that caught the quantum half written shows two different copies and is skipped.
function readStatus() {
  if (page.statusAnalyser === null) return;
  page.statusAnalyser.getFloatTimeDomainData(record);
  if (record[Status.magic] !== Status.magicValue) return;
  for (let i = 0; i < kStatusFloats; i++)
    if (record[i] !== record[kRecordOffset + i]) return;
  status.set(record.subarray(0, kStatusFloats));
}

function positionSeconds() {
  return (status[Status.positionHigh] * 65536 + status[Status.positionLow]) / kSampleRate;
}

function noteFirstSound() {
  if (page.clickToSoundMs !== null || page.songAnalyser === null) return;
  page.songAnalyser.getFloatTimeDomainData(firstSamples);
  if (firstSamples.some((s) => s !== 0)) {
    page.clickToSoundMs = performance.now() - page.clickAt;
    mark('firstSound');
  }
}

// Glitches the browser saw in its own output, where it tells.
function browserUnderruns() {
  const stats = page.context && page.context.playbackStats;
  return stats && typeof stats.underrunEvents === 'number' ? stats.underrunEvents : 0;
}

// A slot's block peak, in dB of the output's full scale: the engine mixes each instrument at a
// gain of 11 and converts at 2000 per unit into 16-bit samples.
const kSlotToFullScale = 11 * 2000 / 32768;

function drawMeters() {
  const canvas = $('meters');
  const g = canvas.getContext('2d');
  const { width, height } = canvas;
  g.clearRect(0, 0, width, height);
  const slots = [];
  for (let slot = 0; slot < kSlots; slot++)
    if (page.instrumentMask & (1 << slot) || (page.instrumentMask === 0 && instrumentNames[slot])) slots.push(slot);
  // Two columns of horizontal bars, the name before each.
  const rows = Math.ceil(slots.length / 2), rowHeight = height / Math.max(rows, 1);
  const columnWidth = width / 2, nameWidth = 190, barWidth = columnWidth - nameWidth - 40;
  g.font = '24px system-ui, sans-serif';
  g.textBaseline = 'middle';
  slots.forEach((slot, i) => {
    const x = (i < rows ? 0 : columnWidth) + 10, y = (i % rows) * rowHeight;
    const peak = status[Status.peaks + slot] * kSlotToFullScale;
    const db = peak > 0 ? 20 * Math.log10(peak) : -100;
    const level = Math.min(Math.max((db + 60) / 60, 0), 1);
    g.fillStyle = '#9aa3b2';
    g.fillText(instrumentNames[slot] || `slot ${slot}`, x, y + rowHeight / 2);
    g.fillStyle = '#1c222c';
    g.fillRect(x + nameWidth, y + rowHeight * 0.2, barWidth, rowHeight * 0.6);
    g.fillStyle = db > -3 ? '#e53e3e' : db > -12 ? '#ecc94b' : '#48bb78';
    g.fillRect(x + nameWidth, y + rowHeight * 0.2, barWidth * level, rowHeight * 0.6);
  });
}

function drawSpectrum() {
  const canvas = $('spectrum');
  const g = canvas.getContext('2d');
  const { width, height } = canvas;
  g.fillStyle = '#0a0c10';
  g.fillRect(0, 0, width, height);
  if (spectrumBins === null) return;
  page.songAnalyser.getByteFrequencyData(spectrumBins);
  // Logarithmic in frequency from 30 Hz to 20 kHz.
  const binHz = kSampleRate / 2048;
  g.fillStyle = '#63b3ed';
  const columns = 240, w = width / columns;
  for (let c = 0; c < columns; c++) {
    const hz = 30 * Math.pow(20000 / 30, c / columns);
    const value = spectrumBins[Math.min(Math.round(hz / binHz), spectrumBins.length - 1)] / 255;
    g.fillRect(c * w, height * (1 - value), w - 1, height * value);
  }
}

function frame() {
  readStatus();
  noteFirstSound();
  const position = positionSeconds();
  const pass = Math.floor(position / songSeconds);
  const length = clock(Math.round(songSeconds));
  $('position').textContent = `${clock(position - pass * songSeconds)} / ${length}`;
  $('loop').textContent = pass > 0 ? `pass ${pass + 1}: the song looped ${pass === 1 ? 'once' : `${pass} times`}`
    : `loops after ${length}`;
  drawMeters();
  drawSpectrum();
  requestAnimationFrame(frame);
}

// Whole renders in a worker: the download and the hash of the test hook.
function renderInWorker(request, onProgress = () => {}) {
  return moduleReady.then((module) => new Promise((resolve, reject) => {
    const worker = new Worker('render_worker.js', { type: 'module' });
    worker.onmessage = (event) => {
      const reply = event.data;
      if (reply.progress !== undefined) return onProgress(reply.progress);
      worker.terminate();
      if (reply.error) reject(new Error(reply.error));
      else resolve(reply);
    };
    worker.onerror = (event) => { worker.terminate(); reject(new Error(event.message)); };
    worker.postMessage({ module, ...request });
  }));
}

async function download() {
  const tick = pinnedTick ?? (Date.now() >>> 0);
  const button = $('download'), progress = $('progress'), note = $('download-note');
  button.disabled = true;
  progress.hidden = false;
  progress.value = 0;
  note.textContent = 'rendering the whole song ...';
  try {
    const reply = await renderInWorker({ op: 'wav', tick }, (done) => { progress.value = done; });
    const url = URL.createObjectURL(new Blob([reply.wav], { type: 'audio/wav' }));
    const link = document.createElement('a');
    link.href = url;
    link.download = `veltrane3-tick${tick}.wav`;
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
    note.textContent = `saved veltrane3-tick${tick}.wav (songrender --tick ${tick} makes the same file)`;
    page.lastDownload = { tick, hash: reply.hash, blocks: reply.blocks, milliseconds: reply.milliseconds };
  } catch (error) {
    note.textContent = '';
    say(`The WAV file could not be made: ${error.message}`);
  }
  progress.hidden = true;
  button.disabled = false;
}

// The hook for automated checks.
window.veltrane = {
  ready: () => moduleReady.then(() => true),
  renderHash: ({ tick = 1, seconds } = {}) => renderInWorker({ op: 'hash', tick, seconds }).then((r) => r.hash),
  renderTimed: (request) => renderInWorker({ op: 'hash', ...request }),
  lastDownload: () => page.lastDownload,
  state: () => ({
    playing: page.context !== null && page.context.state === 'running' && status[Status.playing] === 1,
    positionSeconds: positionSeconds(),
    row: status[Status.row],
    underruns: status[Status.underruns] + browserUnderruns() - page.underrunsAtStart,
    contextState: page.context ? page.context.state : 'none',
    allocations: status[Status.allocations],
    worstRenderMs: status[Status.worstRenderMicros] / 1000,
    meters: Array.from(status.subarray(Status.peaks, Status.peaks + kSlots)),
    clickToSoundMs: page.clickToSoundMs,
    latencyMs: page.context ? 1000 * (page.context.baseLatency + (page.context.outputLatency || 0)) : null,
    startup: page.startup,
    songSeconds,
    error: page.error,
  }),
};

const problem = cannotPlay();
if (problem !== null) {
  say(problem);
  $('status').textContent = 'Playing Song ... not in this browser';
} else {
  $('play').disabled = false;
  $('play').addEventListener('click', togglePlay);
}
if (typeof Worker === 'function' && typeof WebAssembly === 'object') {
  $('download').disabled = false;
  $('download').addEventListener('click', download);
}
requestAnimationFrame(frame);
