// The wave device's player, on the audio rendering thread: blocks of 16-bit
// stereo at 44100 Hz, played in the order they come; each one goes back,
// buffer and all, once played. A context at another rate (an engine or a
// device that will not open at 44100 Hz) gets them resampled, linearly
// between neighbouring frames, so pitch and speed stay the show's. It plays silence until told to
// start, and 0.1 s more: the blocks the device sends ahead, and that tenth
// of a second, carry the sound through a page that stalls for up to about a
// third of a second. A block that comes after the queue ran dry is a gap in
// the sound, and counted. At the end it plays out what it holds, then says so.
const wavrate = 44100;

class amberquillonwave extends AudioWorkletProcessor {
  constructor() {
    super();
    this.blocks = [];
    this.at = 0;  // sample frames of the first block already played
    // Resampling: where the next output frame falls in the first block, in
    // 1/sampleRate of its frames, kept whole so that no error adds up.
    this.position = 0;
    this.started = false;  // told to play
    this.lead = sampleRate / 10;  // sample frames of silence before the first block
    this.dry = false;
    this.draining = false;
    this.sounding = false;  // the first block has begun to play
    this.underruns = 0;
    this.port.onmessage = (event) => this.take(event.data);
  }

  take(message) {
    if (message.start) {
      this.started = true;
      return;
    }
    if (message.reset !== undefined) {
      // The newest blocks, the ones the device had not played yet, go;
      // the rest still plays.
      const drop = Math.min(message.reset, this.blocks.length);
      for (const block of this.blocks.splice(this.blocks.length - drop, drop))
        this.port.postMessage({ back: block.samples.buffer, dropped: true }, [block.samples.buffer]);
      if (this.blocks.length === 0) this.at = this.position = 0;
      this.dry = false;
      return;
    }
    if (message.drain) {
      // The program has ended: what it queued plays out, then the page is told.
      this.started = true;
      this.draining = true;
      return;
    }
    if (this.dry) {
      this.dry = false;
      this.underruns += 1;
      this.port.postMessage({ underruns: this.underruns });
    }
    this.blocks.push({ samples: new Int16Array(message.samples) });
  }

  sound() {
    if (this.sounding) return;
    this.sounding = true;
    this.port.postMessage({ sounding: true });
  }

  finished() {
    const samples = this.blocks.shift().samples;
    this.port.postMessage({ back: samples.buffer, played: true }, [samples.buffer]);
  }

  // From output frame i on, at sampleRate: frame f of the first block plays
  // at position f * sampleRate; between two frames, the line between them.
  // The next block's first frame is the last one's neighbour; while it has
  // not come, the last frame is held.
  resample(left, right, i) {
    const span = sampleRate;
    while (i < left.length && this.blocks.length > 0) {
      const samples = this.blocks[0].samples;
      const frames = samples.length >> 1;
      const f = Math.floor(this.position / span);
      if (f >= frames) {
        this.position -= frames * span;
        this.finished();
        continue;
      }
      this.sound();
      const t = (this.position - f * span) / span;
      const next = f + 1 < frames ? samples : (this.blocks.length > 1 ? this.blocks[1].samples : samples);
      const g = f + 1 < frames ? 2 * (f + 1) : (this.blocks.length > 1 ? 0 : 2 * f);
      left[i] = (samples[2 * f] + (next[g] - samples[2 * f]) * t) / 32768;
      right[i] = (samples[2 * f + 1] + (next[g + 1] - samples[2 * f + 1]) * t) / 32768;
      i += 1;
      this.position += wavrate;
    }
    return i;
  }

  process(inputs, outputs) {
    const left = outputs[0][0];
    const right = outputs[0][1];
    let i = 0;
    if (this.started && this.lead > 0) {
      i = Math.min(left.length, this.lead);
      this.lead -= i;
      left.fill(0, 0, i);
      right.fill(0, 0, i);
    }
    if (this.started && this.lead === 0 && sampleRate !== wavrate) i = this.resample(left, right, i);
    while (this.started && this.lead === 0 && i < left.length && this.blocks.length > 0) {
      const block = this.blocks[0];
      const samples = block.samples;
      const frames = samples.length >> 1;
      const n = Math.min(left.length - i, frames - this.at);
      this.sound();
      for (let k = 0, s = 2 * this.at; k < n; ++k, s += 2) {
        left[i + k] = samples[s] / 32768;
        right[i + k] = samples[s + 1] / 32768;
      }
      i += n;
      this.at += n;
      if (this.at === frames) {
        this.at = 0;
        this.finished();
      }
    }
    if (i < left.length) {
      left.fill(0, i);
      right.fill(0, i);
      if (this.started && this.lead === 0 && !this.draining) this.dry = true;
    }
    if (this.draining && this.blocks.length === 0) {
      this.draining = false;
      this.port.postMessage({ drained: true });
    }
    return true;
  }
}

registerProcessor('amberquillon-wave', amberquillonwave);
