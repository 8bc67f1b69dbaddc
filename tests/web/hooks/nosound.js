// A browser with no Web Audio at all.
'use strict';
delete window.AudioContext;
delete window.webkitAudioContext;
