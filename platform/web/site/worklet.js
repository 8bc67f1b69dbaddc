// The wave device's player, on the audio rendering thread: blocks of 16-bit
// stereo at the context's 44100 Hz, played in the order they come; each one
// goes back, buffer and all, once played. It plays silence until told to
// start, and 0.1 s more: the blocks the device sends ahead, and that tenth
// of a second, carry the sound through a page that stalls for up to about a
// third of a second. A block that comes after the queue ran dry is a gap in
// the sound, and counted. At the end it plays out what it holds, then says so.
class amberquillonwave extends AudioWorkletProcessor {
  constructor() {
    super();
    this.blocks = [];
    this.at = 0;  // sample frames of the first block already played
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
      if (this.blocks.length === 0) this.at = 0;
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
    while (this.started && this.lead === 0 && i < left.length && this.blocks.length > 0) {
      const block = this.blocks[0];
      const samples = block.samples;
      const frames = samples.length >> 1;
      const n = Math.min(left.length - i, frames - this.at);
      if (!this.sounding) {
        this.sounding = true;
        this.port.postMessage({ sounding: true });
      }
      for (let k = 0, s = 2 * this.at; k < n; ++k, s += 2) {
        left[i + k] = samples[s] / 32768;
        right[i + k] = samples[s + 1] / 32768;
      }
      i += n;
      this.at += n;
      if (this.at === frames) {
        this.blocks.shift();
        this.at = 0;
        this.port.postMessage({ back: samples.buffer, played: true }, [samples.buffer]);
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
