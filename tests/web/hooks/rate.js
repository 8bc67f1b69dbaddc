// Audio contexts that open at the rate the page's address gives (rate=N)
// whatever is asked, as an engine or a device that will not do 44100 Hz.
'use strict';
{
  const rate = Number(new URLSearchParams(location.search).get('rate'));
  const Context = window.AudioContext;
  if (rate && typeof Context === 'function') {
    window.AudioContext = class extends Context {
      constructor(options) {
        super(Object.assign({}, options, { sampleRate: rate }));
      }
    };
  }
}
