// A scripted page for the web face's own tests under node: time moves only
// when the scheduler gives the page its turn, to the nearest deadline or
// the next animation frame, and the worklet plays what the test says.
mergeInto(LibraryManager.library, {
  aqidle: function (milliseconds) {
    return Asyncify.handleSleep(function (wake) { Module['stub'].idle(milliseconds, wake); });
  },
  aqnow: function () { return Module['stub'].now; },
  aqwantframe: function () { Module['stub'].framewanted = true; },
  aqframecount: function () { return Module['stub'].frames; },
  aqframetime: function () { return Module['stub'].frametime; },
  aqpresent: function () { Module['stub'].presented += 1; },
  aqscreenlost: function () { return Module['stub'].lost ? 1 : 0; },
  aqscreenback: function () { return Module['stub'].lost ? 0 : 1; },
  aqsetcursor: function () {},
  aqwaveopen: function () { return 1; },
  aqwavesend: function (bytes, length) { Module['stub'].sent.push(length); },
  aqwaveplayed: function () { return Module['stub'].played; },
  aqwavestart: function () { Module['stub'].started = true; },
  aqwavecaughtup: function (times) { Module['stub'].catchups = times; },
  aqwavereset: function (newest) {
    Module['stub'].resets += 1;
    Module['stub'].dropped = newest;
    Module['stub'].droppedall += Math.min(newest, Module['stub'].sent.length - Module['stub'].played -
                                                  Module['stub'].droppedall);
  },
  aqwaveclose: function () {},
  aqboxshow: function () {},
  aqboxup: function () { return 0; },
  aqimagelength: function () { return 0; },
  aqimagecopy: function () {},
  aqended: function () {},
});
