// A 144 Hz screen: animation frames every 6.9 ms.
'use strict';
window.requestAnimationFrame = (callback) => setTimeout(() => callback(performance.now()), 1000 / 144);
