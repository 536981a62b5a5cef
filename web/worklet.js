// The audio path: an AudioWorkletProcessor that owns the engine's WebAssembly instance and renders
// the song inside the audio callback. Everything is built in the constructor; a quantum only calls
// the engine and copies typed-array views made once, so it allocates nothing and sends nothing.
import { instantiateEngine } from './engine.js';

const kQuantum = 128;
const kLeadInQuanta = Math.round(0.5 * 44100 / kQuantum);

class VeltraneProcessor extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const { module, tick, pinned } = options.processorOptions;
    this.failed = false;
    this.port.onmessage = (event) => this.command(event.data);
    try {
      this.engine = instantiateEngine(module, (text) => this.port.postMessage({ error: text }));
      if (!this.engine.vt_player_open(tick >>> 0, pinned ? 1 : 0))
        throw new Error('the engine could not load the song');
      this.makeViews();
      // The song starts after a lead-in of silence, as the native players stream silence before
      // it: an output stream that has just started may drop what it is first given.
      this.leadIn = kLeadInQuanta;
      this.port.postMessage({ ready: true, songSeconds: this.engine.vt_player_song_seconds(),
        instruments: this.engine.vt_player_instrument_mask() });
    } catch (error) {
      this.failed = true;
      this.port.postMessage({ error: String(error && error.message || error) });
    }
  }

  makeViews() {
    const memory = this.engine.memory.buffer;
    this.left = new Float32Array(memory, this.engine.vt_player_left(), kQuantum);
    this.right = new Float32Array(memory, this.engine.vt_player_right(), kQuantum);
    this.status = new Float32Array(memory, this.engine.vt_player_status(), this.engine.vt_status_floats());
  }

  command(message) {
    if (this.failed) return;
    if (message === 'play') this.leadIn = kLeadInQuanta;
    else if (message === 'stop') {
      this.leadIn = 0;
      this.engine.vt_player_stop();
    }
  }

  // outputs[0]: the song in stereo. outputs[1]: the status record, written twice into each
  // quantum so that a reader who catches a quantum half written can tell (see main.js).
  process(inputs, outputs) {
    if (this.failed) return false;
    const frames = outputs[0][0].length;
    if (this.leadIn > 0 && --this.leadIn === 0) this.engine.vt_player_play();
    this.engine.vt_player_process(frames);
    // Playing allocates nothing, so the memory never grows; were it to, the views follow it.
    if (this.left.buffer !== this.engine.memory.buffer) this.makeViews();
    outputs[0][0].set(frames === kQuantum ? this.left : this.left.subarray(0, frames));
    outputs[0][1].set(frames === kQuantum ? this.right : this.right.subarray(0, frames));
    const record = outputs[1][0];
    record.set(this.status, 0);
    record.set(this.status, kQuantum / 2);
    return true;
  }
}

registerProcessor('veltrane', VeltraneProcessor);
