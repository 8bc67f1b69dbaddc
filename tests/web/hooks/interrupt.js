// The first run's audio context stops running after its 60th picture, as
// a phone call or a system suspend stops it (look.js keeps the contexts).
'use strict';
{
  let done = false;
  const later = () => {
    if (done || !window.amberquillon || window.amberquillon.flips < 60) return;
    done = true;
    const context = window.aqcontexts[window.aqcontexts.length - 1];
    setTimeout(() => context.suspend(), 0);
  };
  for (const [kind, name] of [[WebGLRenderingContext, 'drawArrays'], [CanvasRenderingContext2D, 'putImageData']]) {
    const draw = kind.prototype[name];
    kind.prototype[name] = function (...args) {
      later();
      return draw.apply(this, args);
    };
  }
}
