// The face's calls into its page: each goes to the page object that page.js
// hands the module (Module.aqpage), so that all the browser's side lives there.
mergeInto(LibraryManager.library, {
  aqidle: function (milliseconds) {
    return Asyncify.handleSleep(function (wake) { Module['aqpage'].idle(milliseconds, wake); });
  },
  aqnow: function () { return performance.now(); },
  aqwantframe: function () { Module['aqpage'].wantframe(); },
  aqframecount: function () { return Module['aqpage'].framecount(); },
  aqframetime: function () { return Module['aqpage'].frametime(); },
  // One view per buffer of the flipping pair, made once: memory never grows.
  aqpresent: function (pixels, flips, missed) {
    var views = Module['aqviews'] || (Module['aqviews'] = {});
    var view = views[pixels] || (views[pixels] = HEAPU16.subarray(pixels >> 1, (pixels >> 1) + 640 * 480));
    Module['aqpage'].present(view, flips, missed);
  },
  aqscreenlost: function () { return Module['aqpage'].screenlost() ? 1 : 0; },
  aqscreenback: function () { return Module['aqpage'].screenback() ? 1 : 0; },
  aqsetcursor: function (shown) { Module['aqpage'].setcursor(shown !== 0); },
  aqwaveopen: function () { return Module['aqpage'].waveopen() ? 1 : 0; },
  aqwavesend: function (bytes, length) {
    Module['aqpage'].wavesend(HEAPU8.subarray(bytes, bytes + length));
  },
  aqwaveplayed: function () { return Module['aqpage'].waveplayed(); },
  aqwavestart: function () { Module['aqpage'].wavestart(); },
  aqwavecaughtup: function (times) { Module['aqpage'].wavecaughtup(times); },
  aqwavereset: function (newest) { Module['aqpage'].wavereset(newest); },
  aqwaveclose: function () { Module['aqpage'].waveclose(); },
  aqboxshow: function (caption, text) {
    Module['aqpage'].boxshow(UTF8ToString(caption), UTF8ToString(text));
  },
  aqboxup: function () { return Module['aqpage'].boxup() ? 1 : 0; },
  aqimagelength: function () { return Module['aqpage'].image.byteLength; },
  aqimagecopy: function (to) { HEAPU8.set(new Uint8Array(Module['aqpage'].image), to); },
  aqended: function (status) { Module['aqpage'].ended(status); },
  // main returns to the page at its first wait (asyncify unwinds it) and is
  // rewound later. emscripten 3.1.6 never ends the runtime there; 3.1.69
  // (Debian 13) takes that return for the program's exit unless something
  // holds the runtime, and then drops every wake-up.
  aqholdruntime__deps: ['$runtimeKeepalivePush'],
  aqholdruntime: function () { runtimeKeepalivePush(); },
});
