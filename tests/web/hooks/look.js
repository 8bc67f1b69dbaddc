// What the checks see of a run, from outside the page as an extension would:
// each frame as it reaches the canvas, each block of sound as it goes to
// the worklet, the audio contexts made and the document's listeners. The
// checks set window.aqseen = {hashes, times, blocks, only} to start
// looking; a frame is hashed (csp.js's aqhash) only if only is null or has
// its number.
'use strict';
{
  const width = 640;
  const height = 480;
  let last = -1;
  // Read in the task that drew: a WebGL drawing buffer is kept until then.
  function drawn(read) {
    const seen = window.aqseen;
    const run = window.amberquillon;
    if (!seen || !run) return;
    // The page counts the flip once it is on the canvas: this is the next.
    const n = run.flips;
    if (n === last) return;  // the same picture again, on a new canvas
    last = n;
    seen.times.push(performance.now());
    if (!seen.only || seen.only.has(n)) seen.hashes[n] = window.aqhash(read());
  }
  const rows = new Uint8Array(width * height * 4);
  const top = new Uint8Array(width * height * 4);
  const draw = WebGLRenderingContext.prototype.drawArrays;
  WebGLRenderingContext.prototype.drawArrays = function (...args) {
    const result = draw.apply(this, args);
    drawn(() => {
      this.readPixels(0, 0, width, height, this.RGBA, this.UNSIGNED_BYTE, rows);
      const stride = width * 4;
      for (let y = 0; y < height; ++y)
        top.set(rows.subarray((height - 1 - y) * stride, (height - y) * stride), y * stride);
      return top;
    });
    return result;
  };
  const put = CanvasRenderingContext2D.prototype.putImageData;
  CanvasRenderingContext2D.prototype.putImageData = function (...args) {
    const result = put.apply(this, args);
    drawn(() => this.getImageData(0, 0, width, height).data);
    return result;
  };
  window.aqlooking = () => { last = -1; };

  // Sound goes to the worklet as {samples: ArrayBuffer}, the buffer
  // transferred: copied before it goes.
  const post = MessagePort.prototype.postMessage;
  MessagePort.prototype.postMessage = function (message, ...rest) {
    const seen = window.aqseen;
    if (seen && message && message.samples instanceof ArrayBuffer) seen.blocks.push(new Uint8Array(message.samples.slice(0)));
    return post.call(this, message, ...rest);
  };

  // Every context the page makes, to count those not closed.
  const contexts = window.aqcontexts = [];
  if (typeof window.AudioContext === 'function') {
    const Context = window.AudioContext;
    window.AudioContext = class extends Context {
      constructor(...args) {
        super(...args);
        contexts.push(this);
      }
    };
  }
  window.aqopencontexts = () => contexts.filter((c) => c.state !== 'closed').length;

  // The document's listeners now, by type.
  const listeners = new Map();
  const add = EventTarget.prototype.addEventListener;
  const remove = EventTarget.prototype.removeEventListener;
  EventTarget.prototype.addEventListener = function (type, listener, ...rest) {
    if (this === document && listener) {
      if (!listeners.has(type)) listeners.set(type, new Set());
      listeners.get(type).add(listener);
    }
    return add.call(this, type, listener, ...rest);
  };
  EventTarget.prototype.removeEventListener = function (type, listener, ...rest) {
    if (this === document && listeners.has(type)) listeners.get(type).delete(listener);
    return remove.call(this, type, listener, ...rest);
  };
  window.aqlisteners = () => {
    const count = {};
    for (const [type, set] of listeners) if (set.size) count[type] = set.size;
    return count;
  };
}
