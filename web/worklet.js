// The audio path's last step: an AudioWorkletProcessor that plays the chunks the render worker
// sends (web/player_worker.js) and counts every gap. A quantum only copies from a chunk received
// earlier; the one message it sends gives a played chunk's buffers back to the worker.

const kQuantum = 128;
const kBlockFrames = 384;
// The queue holds at most this many chunks (the worker keeps eight in flight).
const kQueueSize = 32;
// Silence before the song, as the native players stream silence before it: an output stream that
// has just started may drop what it is first given.
const kLeadInQuanta = Math.round(0.3 * 44100 / kQuantum);
// The fields of the status record (web/engine.js) that the worklet fills.
const kStatusPlaying = 1;
const kStatusUnderruns = 5;
const kStatusPlayer = 8;
const Player = { idle: 0, starting: 1, playing: 2, paused: 3, ended: 4 };
// The audio thread can be late without a gap by as much as the device's queue holds; a lateness
// that persists is sound the speaker never got. Below this it is jitter.
const kGapSeconds = 0.012;
// A play sounds only once this many chunks are queued (0.4 s of song, rendered in a few dozen
// ms): the worker's first chunks after a start or a jump are the ones a busy machine delays most.
const kPrimeChunks = 3;
// The device's first callbacks after a start come in bursts; the clock is watched after these.
const kSettleQuanta = Math.round(1.0 * 44100 / kQuantum);

class VeltraneProcessor extends AudioWorkletProcessor {
  constructor(options) {
    super();
    this.statusFloats = options.processorOptions.statusFloats;
    // Without the browser's own count, the clock is watched for the calls that came too late.
    this.watchesClock = options.processorOptions.watchClock;
    this.record = new Float32Array(this.statusFloats);
    this.queue = new Array(kQueueSize).fill(null);
    this.head = 0;
    this.count = 0;
    this.offset = 0;
    this.generation = -1;
    this.state = 'idle';
    this.leadIn = 0;
    this.priming = false;
    this.fade = 0;
    this.ended = false;
    // Gaps: quanta that found no chunk, and the audio thread's persisting lateness.
    this.underruns = 0;
    this.dry = false;
    this.gapFrames = 0;
    this.resetClock();
    this.feed = null;
    this.port.onmessage = (event) => this.command(event.data);
  }

  resetClock() {
    this.settle = kSettleQuanta;
    this.lateBase = null;
    this.lastWall = 0;
    this.recentStarts = [Infinity, Infinity, Infinity, Infinity];
    this.recentAt = 0;
  }

  command(message) {
    if (message.feed) {
      this.feed = message.feed;
      this.feed.onmessage = (event) => this.take(event.data);
    } else if (message === 'pause') {
      if (this.state === 'playing') this.state = 'pausing';
    } else if (message === 'resume') {
      if (this.state !== 'idle') {
        this.state = 'playing';
        this.fade = 1;
        this.resetClock();
      }
    }
  }

  take(chunk) {
    if (chunk.play) {
      // A new play, sent by the worker ahead of its chunks: what is queued of an older one is
      // given back unplayed. A jump while paused stays paused.
      this.generation = chunk.generation;
      this.drop();
      this.state = chunk.paused ? 'paused' : 'playing';
      this.leadIn = chunk.leadIn ? kLeadInQuanta : 0;
      this.priming = true;
      this.ended = false;
      this.dry = false;
      this.fade = chunk.leadIn ? 0 : 1;
      this.resetClock();
      return;
    }
    if (chunk.generation !== this.generation) {
      if (chunk.audio) this.giveBack(chunk);
      return;
    }
    if (chunk.end) {
      this.ended = true;
      return;
    }
    if (this.count === kQueueSize) {
      this.giveBack(chunk);
      return;
    }
    this.queue[(this.head + this.count) % kQueueSize] = chunk;
    this.count++;
  }

  giveBack(chunk) {
    this.feed.postMessage({ generation: chunk.generation, audio: chunk.audio, status: chunk.status },
      [chunk.audio.buffer, chunk.status.buffer]);
  }

  drop() {
    while (this.count > 0) this.next();
    this.offset = 0;
  }

  next() {
    const chunk = this.queue[this.head];
    this.queue[this.head] = null;
    this.head = (this.head + 1) % kQueueSize;
    this.count--;
    this.giveBack(chunk);
  }

  // The wall clock against the frames played: once the audio thread falls behind by more than
  // its usual jitter for good, that much sound was never delivered. The least lateness of the
  // last four callbacks is what persists; the baseline follows it down only slowly, so a burst of
  // early callbacks (as when the device fills its queue) is not taken for the norm.
  watchClock() {
    if (!this.watchesClock) return;
    if (this.settle > 0) {
      this.settle--;
      return;
    }
    const wall = Date.now() / 1000;
    const sinceLast = wall - this.lastWall;
    this.lastWall = wall;
    if (sinceLast < 0.002) return;
    const recent = this.recentStarts;
    recent[this.recentAt] = wall - currentFrame / sampleRate;
    this.recentAt = (this.recentAt + 1) % recent.length;
    let persisting = recent[0];
    for (let i = 1; i < recent.length; i++) if (recent[i] < persisting) persisting = recent[i];
    if (persisting === Infinity) return;
    if (this.lateBase === null) {
      this.lateBase = persisting;
    } else if (persisting - this.lateBase > kGapSeconds) {
      this.underruns++;
      this.gapFrames += Math.round((persisting - this.lateBase) * sampleRate);
      this.lateBase = persisting;
    } else if (persisting < this.lateBase) {
      this.lateBase = Math.max(persisting, this.lateBase - 0.0005 * Math.min(sinceLast, 1));
    }
  }

  writeStatus(outputs, chunk) {
    const record = outputs[1][0];
    if (chunk !== null) {
      const block = Math.floor(this.offset / kBlockFrames);
      this.record.set(chunk.status.subarray(block * this.statusFloats, (block + 1) * this.statusFloats));
    }
    this.record[kStatusUnderruns] = this.underruns;
    // Playing: 1 while the song's notes sound (the engine's word), 0 otherwise.
    const sounding = this.state === 'playing' || this.state === 'pausing';
    if (!sounding || chunk === null) this.record[kStatusPlaying] = 0;
    this.record[kStatusPlayer] = this.state === 'paused' ? Player.paused
      : this.state === 'idle' ? (this.ended ? Player.ended : Player.idle)
        : chunk === null ? Player.starting : Player.playing;
    record.set(this.record, 0);
    record.set(this.record, kQuantum / 2);
  }

  // outputs[0]: the song in stereo. outputs[1]: the status record of the block that sounds, written
  // twice into each quantum so that a reader who catches a quantum half written can tell.
  process(inputs, outputs) {
    const left = outputs[0][0], right = outputs[0][1];
    if (this.state === 'idle' || this.state === 'paused') {
      left.fill(0);
      right.fill(0);
      this.writeStatus(outputs, null);
      return true;
    }
    if (this.leadIn > 0) {
      this.leadIn--;
      left.fill(0);
      right.fill(0);
      this.writeStatus(outputs, null);
      return true;
    }
    if (this.priming && this.count < kPrimeChunks && !this.ended) {
      left.fill(0);
      right.fill(0);
      this.writeStatus(outputs, null);
      return true;
    }
    this.priming = false;
    if (this.count === 0) {
      left.fill(0);
      right.fill(0);
      if (this.ended) {
        this.state = 'idle';
      } else if (!this.dry) {
        // The worker fell behind: a gap, counted once however long it lasts.
        this.dry = true;
        this.underruns++;
      }
      this.writeStatus(outputs, null);
      return true;
    }
    this.watchClock();
    this.dry = false;
    const chunk = this.queue[this.head];
    const audio = chunk.audio;
    const frames = left.length;
    const base = 2 * this.offset;
    for (let i = 0; i < frames; i++) {
      left[i] = audio[base + 2 * i] / 32768;
      right[i] = audio[base + 2 * i + 1] / 32768;
    }
    if (this.state === 'pausing' || this.fade === 1) {
      const fadingOut = this.state === 'pausing';
      for (let i = 0; i < frames; i++) {
        const gain = fadingOut ? 1 - i / frames : i / frames;
        left[i] *= gain;
        right[i] *= gain;
      }
      this.fade = 0;
      if (fadingOut) this.state = 'paused';
    }
    this.writeStatus(outputs, chunk);
    this.offset += frames;
    if (this.offset >= chunk.blocks * kBlockFrames) {
      this.offset = 0;
      this.next();
    }
    return true;
  }
}

registerProcessor('veltrane', VeltraneProcessor);
