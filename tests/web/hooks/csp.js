// Keeps every Content-Security-Policy violation the page reports, and gives
// the checks their frame hash.
'use strict';
window.aqviolations = [];
document.addEventListener('securitypolicyviolation', (event) => {
  window.aqviolations.push(event.violatedDirective + ' ' + (event.blockedURI || event.sample || ''));
});

// The checks' frame hash, FNV-1a over the RGBA words, defined by the page's
// own script: a function the driver sends runs far slower in some engines.
window.aqhash = (bytes) => {
  const pixels = new Uint32Array(bytes.buffer, bytes.byteOffset, bytes.byteLength >> 2);
  let h = 0x811c9dc5;
  for (let i = 0; i < pixels.length; ++i) h = Math.imul(h ^ pixels[i], 16777619);
  return h >>> 0;
};
