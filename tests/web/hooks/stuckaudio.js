// An audio context that never starts: resume() never settles, as WebKit's
// did when full screen was asked for first.
'use strict';
{
  const Context = window.AudioContext;
  window.AudioContext = class extends Context {
    resume() { return new Promise(() => {}); }
    get state() { return 'suspended'; }
  };
}
