// The page: compiles the engine, has a worker render the song ahead of an AudioWorklet that plays it,
// draws what the engine reports while it plays, and offers the whole song as a WAV file.
import { Player, Status, kBlockFrames, kSlots, kSampleRate } from './engine.js';
import { instrumentNames, songFile } from './song_info.js';

const $ = (id) => document.getElementById(id);
const query = new URLSearchParams(location.search);
// ?tick=T pins the tick that seeds the per-note random values, as songrender --tick does; without
// it the page picks one, and a link to the page carries it.
const pinnedTick = query.has('tick') ? Number(query.get('tick')) >>> 0 : null;
const tick = pinnedTick ?? (Date.now() >>> 0);
// ?t=1:40 (or seconds) is where Play starts.
function parseTime(text) {
  if (text === null) return 0;
  const parts = text.split(':').map(Number);
  const seconds = parts.reduce((total, part) => total * 60 + part, 0);
  return Number.isFinite(seconds) && seconds > 0 ? seconds : 0;
}
const kStatusFloats = Status.peaks + kSlots;
const kRecordOffset = 64;
const [group, artist, title] = /^\[(.*)\] (.*) - (.*)$/.exec($('caption').textContent).slice(1);

const page = {
  song: null, // the song stream when the page carries one of its own (song_info.js), else null
  context: null,
  node: null,
  // The audio path being made ahead of the first Play (openAudio); settles either way.
  audioOpening: null,
  // Set by the first Play: from then on the worker holds a start, and Play resumes it.
  begun: false,
  gain: null,
  songAnalyser: null,
  statusAnalyser: null,
  worker: null,
  engine: null,
  // 'loading', 'ready', 'starting', 'playing', 'paused', 'seeking', 'ended', 'failed'
  mode: 'loading',
  generation: 0,
  // Where the next start begins, in seconds, and what the page shows before the engine tells.
  startAt: parseTime(query.get('t')),
  suspendTimer: 0,
  drawing: false,
  drawnAt: -Infinity,
  clickAt: 0,
  clickToSoundMs: null,
  seekMs: null,
  seekAt: 0,
  songSeconds: 2304 * 15 / 155,
  // How far into the song the snapshots for jumps reach (web/snapshot_worker.js).
  snapshotSeconds: 0,
  probes: new Map(),
  instrumentMask: 0,
  error: null,
  lastDownload: null,
  startup: {},
};
const mark = (step) => { page.startup[step] = Math.round(performance.now() - page.clickAt); };
const status = new Float32Array(kStatusFloats);
const record = new Float32Array(128);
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

// The module with WebAssembly SIMD where the browser runs it (a smaller, faster render), the plain
// one elsewhere; both give the same samples.
const kSimdProbe = new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3, 2, 1, 0, 10, 10, 1, 8, 0,
  65, 0, 253, 15, 253, 98, 11]);
const simd = typeof WebAssembly === 'object' && WebAssembly.validate(kSimdProbe);
const moduleFile = simd ? 'veltrane-simd.wasm' : 'veltrane.wasm';
const fetchBytes = (file) => fetch(file).then((response) => {
  if (!response.ok) throw new Error(`${file}: ${response.status} ${response.statusText}`);
  return response.arrayBuffer();
});
// A page that songtool web made for another song carries its stream beside the module; the
// workers hand it to the engine in place of the song the module embeds.
const moduleReady = typeof WebAssembly === 'object'
  ? Promise.all([fetchBytes(moduleFile).then((bytes) => WebAssembly.compile(bytes)),
    songFile ? fetchBytes(songFile).then((bytes) => new Uint8Array(bytes)) : null])
    .then(([module, song]) => {
      page.song = song;
      return module;
    })
  : Promise.reject(new Error('no WebAssembly'));

// resume() waits for as long as the browser holds the sound back; the page says so meanwhile.
const resumeWithin = (context, milliseconds) => Promise.race([context.resume(),
  new Promise((resolve) => setTimeout(resolve, milliseconds))]);
const kBlocked = 'The browser is keeping the sound blocked; allow sound for this page and press Play again.';

function clock(seconds) {
  const whole = Math.max(0, Math.floor(seconds));
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
}

// The render worker: loads the song as soon as the module is there, so that Play only starts it.
const engineReady = moduleReady.then((module) => new Promise((resolve, reject) => {
  const worker = new Worker('player_worker.js', { type: 'module' });
  page.worker = worker;
  worker.onmessage = (event) => {
    const reply = event.data;
    if (reply.ready) {
      page.engine = reply;
      page.songSeconds = reply.songSeconds;
      page.instrumentMask = reply.instruments;
      resolve(reply);
    } else if (reply.probed !== undefined) {
      page.probes.get(reply.probed)?.(reply);
      page.probes.delete(reply.probed);
    } else if (reply.started !== undefined && reply.started === page.generation) {
      if (page.seekAt) page.seekMs = performance.now() - page.seekAt;
      page.seekAt = 0;
      mark('rendered');
    } else if (reply.error) {
      say(`The engine could not play: ${reply.error}`);
      reject(new Error(reply.error));
    }
  };
  worker.onerror = (event) => reject(new Error(event.message));
  worker.postMessage({ module, tick, song: page.song });
}));

// Once the song is loaded, another worker renders its first pass unheard and hands the player
// worker snapshots of the render, so that a jump anywhere takes less than a second.
engineReady.then(() => moduleReady).then((module) => {
  const snapshotter = new Worker('snapshot_worker.js', { type: 'module' });
  const channel = new MessageChannel();
  page.worker.postMessage({ snapshots: channel.port1 }, [channel.port1]);
  snapshotter.onmessage = (event) => {
    if (event.data.covered !== undefined) page.snapshotSeconds = event.data.covered * kBlockFrames / kSampleRate;
    if (event.data.done || event.data.error) snapshotter.terminate();
  };
  snapshotter.postMessage({ module, tick, song: page.song, port: channel.port2 }, [channel.port2]);
}, () => {});

// Made as soon as the song is loaded, held suspended until the click (which the browser needs
// before it lets anything sound), so that the click only has to resume it: loading the worklet took
// most of a second on a busy machine. A song needs no quick response: a fifth of a second asked for
// makes the browser hand the sound server 8192 frames at a time with as much queued, so the
// browser's own audio process can be late by that much on a busy machine without a gap (at 1024
// frames, stress-ng beside it left gaps that the server counted and the page could not). Pause and
// volume are heard about half a second later.
async function openAudio() {
  const context = new AudioContext({ sampleRate: kSampleRate, latencyHint: 0.2 });
  page.context = context;
  // A browser that lets pages sound without a click starts it at once; it rests until Play.
  if (context.state === 'running') await context.suspend();
  await context.audioWorklet.addModule('worklet.js');
  mark('workletLoaded');
  const node = new AudioWorkletNode(context, 'veltrane', {
    numberOfInputs: 0, numberOfOutputs: 2, outputChannelCount: [2, 1],
    processorOptions: { statusFloats: kStatusFloats, watchClock: !hasPlaybackStats(context) },
  });
  node.onprocessorerror = () => say('The player stopped with an error; reload the page to play again.');
  const channel = new MessageChannel();
  page.worker.postMessage({ feed: channel.port1 }, [channel.port1]);
  node.port.postMessage({ feed: channel.port2 }, [channel.port2]);
  page.gain = new GainNode(context, { gain: volumeGain() });
  page.songAnalyser = new AnalyserNode(context, { fftSize: 2048, smoothingTimeConstant: 0.75 });
  page.statusAnalyser = new AnalyserNode(context, { fftSize: 128 });
  spectrumBins = new Uint8Array(page.songAnalyser.frequencyBinCount);
  node.connect(page.gain, 0).connect(context.destination);
  node.connect(page.songAnalyser, 0);
  node.connect(page.statusAnalyser, 1);
  page.node = node;
}

// Starts the song at a point: the worker renders what comes before it unheard.
function startAt(seconds, { paused = false, leadIn = false } = {}) {
  const block = Math.floor(Math.max(0, Math.min(seconds, page.songSeconds)) * kSampleRate / kBlockFrames);
  page.generation++;
  page.startAt = block * kBlockFrames / kSampleRate;
  page.worker.postMessage({ start: true, generation: page.generation, block, loop: $('loop').checked,
    leadIn, paused });
}

async function play() {
  page.clickAt = performance.now();
  page.clickToSoundMs = null;
  page.startup = {};
  clearTimeout(page.suspendTimer);
  const fresh = !page.begun;
  const again = page.mode === 'ended' || page.ended;
  setMode('starting');
  try {
    if (fresh) {
      await page.audioOpening;
      if (page.node === null) await openAudio();
    }
    if (fresh || again) {
      page.begun = true;
      page.ended = false;
      startAt(page.startAt >= page.songSeconds ? 0 : page.startAt, { leadIn: true });
    } else {
      page.node.port.postMessage('resume');
    }
    await resumeWithin(page.context, 3000);
    mark('contextRunning');
    if (page.context.state !== 'running') {
      say(kBlocked);
      setMode('paused');
      return;
    }
    say(null);
  } catch (error) {
    say(`The song could not be started: ${error.message}`);
    page.context?.close();
    page.context = null;
    page.node = null;
    page.begun = false;
    setMode('ready');
  }
}

function pause() {
  if (page.node === null) return;
  page.node.port.postMessage('pause');
  page.startAt = positionSeconds();
  setMode('paused');
  // Once the quantum has faded out, the context rests: a paused page costs nothing.
  clearTimeout(page.suspendTimer);
  page.suspendTimer = setTimeout(() => page.context.suspend(), 200);
}

function togglePlay() {
  if (page.mode === 'loading' || page.mode === 'failed') return;
  if (page.mode === 'playing' || page.mode === 'starting' || page.mode === 'seeking') pause();
  else play();
}

// Jumps to a point; while paused the page stays paused there.
function seek(seconds) {
  if (page.mode === 'loading' || page.mode === 'failed') return;
  const target = Math.max(0, Math.min(seconds, page.songSeconds - 0.5));
  if (!page.begun || page.mode === 'ended') {
    page.startAt = target;
    if (page.mode === 'ended') page.ended = true;
    showPosition(target);
    return;
  }
  const paused = page.mode === 'paused';
  page.node.port.postMessage('pause');
  page.seekAt = performance.now();
  page.seekMs = null;
  startAt(target, { paused });
  showPosition(page.startAt);
  if (!paused) setMode('seeking');
}

const kModeText = {
  loading: () => 'Loading the engine ...',
  ready: () => 'Ready: press Play to listen',
  starting: () => 'Starting ...',
  playing: () => 'Playing Song ...',
  seeking: () => `Jumping to ${clock(page.startAt % page.songSeconds)} ...`,
  paused: () => `Paused at ${clock(page.startAt % page.songSeconds)}`,
  ended: () => 'The song has ended; press Play to hear it again',
  failed: () => 'The song cannot be played here',
};

function setMode(mode) {
  page.mode = mode;
  $('status').textContent = kModeText[mode]();
  const button = $('play');
  button.textContent = mode === 'playing' ? 'Pause' : mode === 'starting' || mode === 'seeking' ? 'Starting ...' : 'Play';
  button.disabled = mode === 'loading' || mode === 'failed';
  $('seek').disabled = button.disabled;
  const sounding = mode === 'playing' || mode === 'starting' || mode === 'seeking';
  document.title = sounding ? `\u25B6 ${title} - ${artist}` : $('caption').textContent;
  if ('mediaSession' in navigator) navigator.mediaSession.playbackState = sounding ? 'playing' : 'paused';
  if (sounding) startDrawing();
  showPosition(mode === 'playing' ? positionSeconds() : page.startAt);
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

// Where the browser counts the moments its audio device got nothing from the page in time, that
// count is exact; elsewhere the worklet estimates them from the clock.
function hasPlaybackStats(context) {
  return context !== null && typeof context.playbackStats === 'object' && context.playbackStats !== null;
}

// Gaps: the chunks that came too late for the worklet, and the device's calls the worklet missed.
function underruns() {
  const late = hasPlaybackStats(page.context) ? page.context.playbackStats.underrunEvents : 0;
  return status[Status.underruns] + late;
}

function positionSeconds() {
  return (status[Status.positionHigh] * 65536 + status[Status.positionLow]) / kSampleRate;
}

// The worklet's word on what sounds moves the page from starting to playing, and to the end.
function followPlayer() {
  const player = status[Status.player];
  if ((page.mode === 'starting' || page.mode === 'seeking') && player === Player.playing
      && positionSeconds() >= page.startAt - 0.01) {
    if (page.mode === 'starting' && page.clickToSoundMs === null) {
      page.clickToSoundMs = performance.now() - page.clickAt;
      mark('firstSound');
    }
    setMode('playing');
  } else if (page.mode === 'playing' && player === Player.ended) {
    page.startAt = 0;
    setMode('ended');
  }
}

function showPosition(position) {
  const pass = Math.floor(position / page.songSeconds);
  const inPass = position - pass * page.songSeconds;
  $('position').textContent = `${clock(inPass)} / ${clock(Math.round(page.songSeconds))}`;
  const seekBar = $('seek');
  seekBar.max = page.songSeconds;
  if (document.activeElement !== seekBar || !seekBar.matches(':active')) seekBar.value = inPass;
  seekBar.setAttribute('aria-valuetext', clock(inPass));
  $('passes').textContent = pass > 0 ? `pass ${pass + 1}` : '';
  $('share').href = `?tick=${tick}&t=${clock(inPass)}`;
  if ('mediaSession' in navigator && navigator.mediaSession.setPositionState)
    navigator.mediaSession.setPositionState({ duration: page.songSeconds, position: Math.min(inPass, page.songSeconds),
      playbackRate: 1 });
}

// A slot's block peak, in dB of the output's full scale: the engine mixes each instrument at a
// gain of 11 and converts at 2000 per unit into 16-bit samples.
const kSlotToFullScale = 11 * 2000 / 32768;
const meterRows = [];

function buildMeters() {
  const box = $('meters');
  box.textContent = '';
  meterRows.length = 0;
  for (let slot = 0; slot < kSlots; slot++) {
    if (!(page.instrumentMask & (1 << slot) || (page.instrumentMask === 0 && instrumentNames[slot]))) continue;
    const row = document.createElement('div');
    row.className = 'meter';
    row.setAttribute('role', 'meter');
    row.setAttribute('aria-valuemin', '-60');
    row.setAttribute('aria-valuemax', '0');
    const name = document.createElement('span');
    name.textContent = instrumentNames[slot] || `slot ${slot}`;
    const bar = document.createElement('b');
    const fill = document.createElement('i');
    bar.append(fill);
    row.append(name, bar);
    row.setAttribute('aria-label', name.textContent);
    box.append(row);
    meterRows.push({ slot, row, fill, level: -1, text: '' });
  }
}

function drawMeters() {
  for (const meter of meterRows) {
    const peak = status[Status.peaks + meter.slot] * kSlotToFullScale;
    const db = peak > 0 ? 20 * Math.log10(peak) : -100;
    const level = Math.round(Math.min(Math.max((db + 60) / 60, 0), 1) * 200) / 200;
    if (level === meter.level) continue;
    meter.level = level;
    meter.fill.style.transform = `scaleX(${level})`;
    meter.fill.style.background = db > -3 ? '#e53e3e' : db > -12 ? '#ecc94b' : '#48bb78';
    // Read as text by a screen reader; whole decibels are enough.
    const text = db <= -60 ? 'silent' : `${Math.round(db)} dB`;
    if (text !== meter.text) {
      meter.text = text;
      meter.row.setAttribute('aria-valuenow', String(Math.max(-60, Math.round(db))));
      meter.row.setAttribute('aria-valuetext', text);
    }
  }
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

// Drawing runs only while something sounds or is about to; a second after it stops, the last
// frame stays on screen and the page does nothing until the next change.
function update() {
  readStatus();
  followPlayer();
  if (page.mode === 'playing') showPosition(positionSeconds());
  drawMeters();
}

// Meters and spectrum change at 30 frames a second: half the browser's drawing at a 60 Hz screen, and
// no eye misses the rest.
const kFrameMs = 1000 / 30 - 4;

function frame(now) {
  if (now - page.drawnAt >= kFrameMs) {
    page.drawnAt = now;
    update();
    drawSpectrum();
  }
  const sounding = page.mode === 'playing' || page.mode === 'starting' || page.mode === 'seeking';
  if (sounding) page.quietSince = 0;
  else page.quietSince ||= performance.now();
  if (sounding || performance.now() - page.quietSince < 1000) requestAnimationFrame(frame);
  else page.drawing = false;
}

function startDrawing() {
  if (page.drawing) return;
  page.drawing = true;
  page.quietSince = 0;
  requestAnimationFrame(frame);
}

// A tab in the background draws nothing, but its position, title and media controls still follow.
setInterval(() => { if (document.hidden && page.mode !== 'ready' && page.mode !== 'paused') update(); }, 1000);

// Whole renders in a worker: the download and the hash of the test hook.
function renderInWorker(request, onProgress = () => {}, onWorker = () => {}) {
  return moduleReady.then((module) => new Promise((resolve, reject) => {
    const worker = new Worker('render_worker.js', { type: 'module' });
    onWorker(worker, reject);
    worker.onmessage = (event) => {
      const reply = event.data;
      if (reply.progress !== undefined) return onProgress(reply.progress);
      worker.terminate();
      if (reply.error) reject(new Error(reply.error));
      else resolve(reply);
    };
    worker.onerror = (event) => { worker.terminate(); reject(new Error(event.message)); };
    worker.postMessage({ module, song: page.song, ...request });
  }));
}

const wavBytes = () => 44 + (page.engine ? page.engine.songBlocks : 25607) * kBlockFrames * 4;
const megabytes = (bytes) => `${(bytes / 1e6).toFixed(1)} MB`;
let cancelDownload = null;

async function download() {
  if (cancelDownload !== null) {
    cancelDownload();
    return;
  }
  const button = $('download'), progress = $('progress'), note = $('download-note');
  button.textContent = 'Cancel';
  progress.hidden = false;
  progress.value = 0;
  note.textContent = `rendering ${megabytes(wavBytes())} ...`;
  const began = performance.now();
  let shown = 0;
  try {
    const reply = await renderInWorker({ op: 'wav', tick }, (done) => {
      progress.value = done;
      const now = performance.now();
      if (done > 0.02 && now - shown > 500) {
        shown = now;
        const left = (now - began) * (1 - done) / done / 1000;
        note.textContent = `${Math.round(done * 100)} %, about ${Math.ceil(left)} s left`;
      }
    }, (worker, reject) => {
      cancelDownload = () => { worker.terminate(); reject(new Error('cancelled')); };
    });
    const url = URL.createObjectURL(new Blob([reply.wav], { type: 'audio/wav' }));
    const link = document.createElement('a');
    link.href = url;
    link.download = `veltrane3-tick${tick}.wav`;
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
    const seconds = reply.milliseconds / 1000;
    note.textContent = `saved veltrane3-tick${tick}.wav (songrender --tick ${tick} makes the same file); `
      + `rendered at ${(reply.blocks * kBlockFrames / kSampleRate / seconds).toFixed(0)}x real time`;
    page.lastDownload = { tick, hash: reply.hash, blocks: reply.blocks, milliseconds: reply.milliseconds, simd };
  } catch (error) {
    if (error.message === 'cancelled') note.textContent = 'download cancelled';
    else {
      note.textContent = '';
      say(`The WAV file could not be made: ${error.message}`);
    }
  }
  cancelDownload = null;
  progress.hidden = true;
  button.textContent = `Download WAV (${megabytes(wavBytes())})`;
}

// Keys as in media players: space plays and pauses anywhere on the page, the arrows skip 5 s,
// Home starts again. A slider keeps its own arrows.
function onKey(event) {
  if (event.ctrlKey || event.metaKey || event.altKey || page.mode === 'loading' || page.mode === 'failed') return;
  const slider = event.target instanceof HTMLInputElement && event.target.type === 'range';
  const here = page.mode === 'playing' || page.mode === 'seeking' ? positionSeconds() % page.songSeconds : page.startAt;
  if (event.key === ' ' || event.key === 'MediaPlayPause') togglePlay();
  else if (event.key === 'ArrowLeft' && !slider) seek(here - 5);
  else if (event.key === 'ArrowRight' && !slider) seek(here + 5);
  else if (event.key === 'Home' && !slider) seek(0);
  else return;
  event.preventDefault();
}

const volumeGain = () => Number($('volume').value) ** 2;
function setUpVolume() {
  const slider = $('volume');
  const kept = Number(localStorage.getItem('veltrane.volume'));
  if (localStorage.getItem('veltrane.volume') !== null && kept >= 0 && kept <= 1) slider.value = kept;
  slider.addEventListener('input', () => {
    localStorage.setItem('veltrane.volume', slider.value);
    if (page.gain) page.gain.gain.setTargetAtTime(volumeGain(), page.context.currentTime, 0.02);
  });
}

function setUpMediaSession() {
  if (!('mediaSession' in navigator)) return;
  navigator.mediaSession.metadata = new MediaMetadata({ title, artist, album: group });
  const actions = {
    play: () => { if (page.mode !== 'playing') play(); },
    pause: () => { if (page.mode === 'playing' || page.mode === 'starting') pause(); },
    seekto: (details) => seek(details.seekTime),
    seekbackward: (details) => seek(positionSeconds() % page.songSeconds - (details.seekOffset || 5)),
    seekforward: (details) => seek(positionSeconds() % page.songSeconds + (details.seekOffset || 5)),
  };
  for (const [action, handler] of Object.entries(actions)) {
    try { navigator.mediaSession.setActionHandler(action, handler); } catch { /* not offered here */ }
  }
}

// The hook for automated checks.
window.veltrane = {
  ready: () => engineReady.then(() => true, () => false),
  renderHash: ({ tick: at = 1, seconds } = {}) => renderInWorker({ op: 'hash', tick: at, seconds }).then((r) => r.hash),
  renderTimed: (request) => renderInWorker({ op: 'hash', ...request }),
  lastDownload: () => page.lastDownload,
  seek: (seconds) => seek(seconds),
  // The PCM a jump to the block plays, its first `blocks` blocks, rendered by the player worker.
  probeSeek: (block, blocks) => new Promise((resolve) => {
    const id = page.probes.size + Math.random();
    page.probes.set(id, (reply) => resolve({ pcm: Array.from(new Uint8Array(reply.pcm.buffer)),
      silentBlocks: reply.silentBlocks, milliseconds: reply.milliseconds }));
    page.worker.postMessage({ probe: id, block, blocks });
  }),
  state: () => {
    readStatus();
    followPlayer();
    return {
      mode: page.mode,
      playing: page.context !== null && page.context.state === 'running' && status[Status.playing] === 1,
      positionSeconds: positionSeconds(),
      row: status[Status.row],
      underruns: underruns(),
      browserUnderruns: hasPlaybackStats(page.context) ? page.context.playbackStats.underrunEvents : null,
      contextState: page.context ? page.context.state : 'none',
      allocations: status[Status.allocations],
      worstRenderMs: status[Status.worstRenderMicros] / 1000,
      meters: Array.from(status.subarray(Status.peaks, Status.peaks + kSlots)),
      clickToSoundMs: page.clickToSoundMs,
      seekMs: page.seekMs,
      snapshotSeconds: page.snapshotSeconds,
      latencyMs: page.context ? 1000 * (page.context.baseLatency + (page.context.outputLatency || 0)) : null,
      startup: page.startup,
      songSeconds: page.songSeconds,
      simd,
      tick,
      error: page.error,
    };
  },
};

setUpVolume();
showPosition(page.startAt);
const problem = cannotPlay();
if (problem !== null) {
  say(problem);
  setMode('failed');
} else {
  engineReady.then(() => {
    buildMeters();
    setMode('ready');
    // A failure here is met again, and said, by the click that needs the sound.
    page.audioOpening = openAudio().catch(() => {
      page.context?.close();
      page.context = null;
      page.node = null;
    });
    $('play').addEventListener('click', togglePlay);
    $('seek').addEventListener('change', (event) => seek(Number(event.target.value)));
    $('seek').addEventListener('input', (event) => {
      $('position').textContent = `${clock(Number(event.target.value))} / ${clock(Math.round(page.songSeconds))}`;
    });
    $('loop').addEventListener('change', () => page.worker.postMessage({ loop: $('loop').checked }));
    document.addEventListener('keydown', onKey);
    setUpMediaSession();
  }, (error) => {
    say(`The engine could not be loaded: ${error.message}`);
    setMode('failed');
  });
}
if (typeof Worker === 'function' && typeof WebAssembly === 'object') {
  moduleReady.then(() => engineReady).then(() => {
    $('download').disabled = false;
    $('download').textContent = `Download WAV (${megabytes(wavBytes())})`;
    $('download').addEventListener('click', download);
  }, () => {});
}
buildMeters();
