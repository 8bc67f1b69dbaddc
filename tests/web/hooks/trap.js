// The first run traps at its 61st picture, inside the module's call to show
// it, as a fault in the wasm would; later runs play.
'use strict';
{
  let trapped = false;
  const trap = () => {
    if (trapped || !window.amberquillon || window.amberquillon.flips < 60) return;
    trapped = true;
    throw new WebAssembly.RuntimeError('unreachable');
  };
  for (const [kind, name] of [[WebGLRenderingContext, 'drawArrays'], [CanvasRenderingContext2D, 'putImageData']]) {
    const draw = kind.prototype[name];
    kind.prototype[name] = function (...args) {
      trap();
      return draw.apply(this, args);
    };
  }
}
