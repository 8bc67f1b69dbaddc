// Records what the page's worklet plays: a recorder (recordworklet.js) on
// its output takes the first `seconds` of sound from its first non-zero
// frame; window.aqrecorded() then gives them, left and right interleaved,
// as base64 of 32-bit floats, with the context's rate (null until done).
'use strict';
{
  const seconds = 3;
  let recorded = null;
  const connect = AudioNode.prototype.connect;
  AudioNode.prototype.connect = function (target, ...rest) {
    const result = connect.call(this, target, ...rest);
    if (this instanceof AudioWorkletNode && target === this.context.destination && !this.aqrecorder) {
      const context = this.context;
      const source = this;
      context.audioWorklet.addModule('aqtest/recordworklet.js').then(() => {
        const recorder = new AudioWorkletNode(context, 'aqrecorder', {
          numberOfInputs: 1, numberOfOutputs: 1, outputChannelCount: [2], channelCount: 2,
          channelCountMode: 'explicit', channelInterpretation: 'discrete',
          processorOptions: { frames: Math.round(seconds * context.sampleRate) },
        });
        recorder.aqrecorder = true;
        recorder.port.onmessage = (event) => {
          const bytes = new Uint8Array(event.data.buffer);
          let text = '';
          for (let i = 0; i < bytes.length; i += 32768)
            text += String.fromCharCode.apply(null, bytes.subarray(i, i + 32768));
          recorded = { rate: context.sampleRate, samples: btoa(text) };
        };
        connect.call(source, recorder);
        // Pulled by the graph like any node that plays; it plays silence.
        connect.call(recorder, context.destination);
      });
    }
    return result;
  };
  window.aqrecorded = () => recorded;
}
