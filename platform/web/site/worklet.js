// The wave device's player, on the audio rendering thread: blocks of 16-bit
// stereo at the context's 44100 Hz, played in the order they come; each one
// goes back, buffer and all, once played. It plays silence until told to
// start. A block that comes after the queue ran dry is a gap in the sound,
// and counted.
class amberquillonwave extends AudioWorkletProcessor {
  constructor() {
    super();
    this.blocks = [];
    this.at = 0;  // sample frames of the first block already played
    this.started = false;  // told to play
    this.dry = false;
    this.underruns = 0;
    this.port.onmessage = (event) => this.take(event.data);
  }

  take(message) {
    if (message.start) {
      this.started = true;
      return;
    }
    if (message.reset) {
      for (const block of this.blocks)
        this.port.postMessage({ back: block.samples.buffer }, [block.samples.buffer]);
      this.blocks = [];
      this.at = 0;
      this.dry = false;
      return;
    }
    if (this.dry) {
      this.dry = false;
      this.underruns += 1;
      this.port.postMessage({ underruns: this.underruns });
    }
    this.blocks.push({ id: message.id, samples: new Int16Array(message.samples) });
  }

  process(inputs, outputs) {
    const left = outputs[0][0];
    const right = outputs[0][1];
    let i = 0;
    while (this.started && i < left.length && this.blocks.length > 0) {
      const block = this.blocks[0];
      const samples = block.samples;
      const frames = samples.length >> 1;
      const n = Math.min(left.length - i, frames - this.at);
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
      if (this.started) this.dry = true;
    }
    return true;
  }
}

registerProcessor('amberquillon-wave', amberquillonwave);
