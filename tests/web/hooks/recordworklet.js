// The recorder record.js puts on the page's worklet: from the first
// non-zero frame, `frames` frames of its input, then sent once.
class aqrecorder extends AudioWorkletProcessor {
  constructor(options) {
    super();
    this.frames = options.processorOptions.frames;
    this.samples = new Float32Array(2 * this.frames);
    this.at = -1;  // frames kept; -1 until the sound begins
  }

  process(inputs) {
    const input = inputs[0];
    if (this.at >= this.frames || input.length < 2) return true;
    const [left, right] = input;
    for (let i = 0; i < left.length && this.at < this.frames; ++i) {
      if (this.at < 0 && left[i] === 0 && right[i] === 0) continue;
      if (this.at < 0) this.at = 0;
      this.samples[2 * this.at] = left[i];
      this.samples[2 * this.at + 1] = right[i];
      this.at += 1;
    }
    if (this.at === this.frames) this.port.postMessage(this.samples, [this.samples.buffer]);
    return true;
  }
}

registerProcessor('aqrecorder', aqrecorder);
