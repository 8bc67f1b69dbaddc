// The program's file fails to load twice (a server error), as the page
// loads and again at the click, then loads. Full screen is left 200 ms
// late, so "play again" comes while the failed start still leaves it.
'use strict';
{
  const realfetch = window.fetch;
  let failures = 2;
  window.fetch = function (what, ...rest) {
    if (failures > 0 && String(what).endsWith('amberquillon.wasm')) {
      failures -= 1;
      return Promise.resolve(new Response('busy', { status: 503 }));
    }
    return realfetch.call(this, what, ...rest);
  };
  for (const name of ['exitFullscreen', 'webkitExitFullscreen']) {
    const exit = document[name];
    if (typeof exit !== 'function') continue;
    document[name] = function () {
      return new Promise((resolve) => setTimeout(resolve, 200)).then(() => exit.call(document));
    };
  }
}
