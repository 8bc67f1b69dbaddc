// The program's instantiation is refused twice, as a phone with no wasm
// memory left refuses it, then allowed.
'use strict';
{
  const instantiate = WebAssembly.instantiate;
  let refusals = 2;
  WebAssembly.instantiate = function (...args) {
    if (refusals > 0) {
      refusals -= 1;
      return Promise.reject(new RangeError('WebAssembly.instantiate(): Out of memory: Cannot allocate Wasm memory for new instance'));
    }
    return instantiate.apply(this, args);
  };
}
