// The first run's module aborts after its 60th picture: its own abort (the
// one C's abort() calls) is called from a timer, outside any call into the
// module, so the page can hear of it only through the module's onAbort.
// emscripten names that import _abort (3.1.6) or __abort_js (3.1.69).
'use strict';
{
  let abort = null;
  let aborted = false;
  const instantiate = WebAssembly.instantiate;
  WebAssembly.instantiate = function (module, imports, ...rest) {
    for (const space of Object.values(imports || {}))
      for (const value of Object.values(space))
        if (typeof value === 'function' && /^_+abort(_js)?$/.test(value.name)) abort = value;
    return instantiate.call(this, module, imports, ...rest);
  };
  const later = () => {
    if (aborted || !abort || !window.amberquillon || window.amberquillon.flips < 60) return;
    aborted = true;
    setTimeout(() => {
      try {
        abort();
      } catch (error) {
        // Thrown after the module has been told; nobody else is listening.
      }
    }, 0);
  };
  for (const [kind, name] of [[WebGLRenderingContext, 'drawArrays'], [CanvasRenderingContext2D, 'putImageData']]) {
    const draw = kind.prototype[name];
    kind.prototype[name] = function (...args) {
      later();
      return draw.apply(this, args);
    };
  }
}
