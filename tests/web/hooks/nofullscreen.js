// No element full-screen call at all, as on a phone's browser that has none.
'use strict';
for (const name of ['requestFullscreen', 'webkitRequestFullscreen', 'webkitRequestFullScreen'])
  delete Element.prototype[name];
