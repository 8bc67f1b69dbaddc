// The program's file fails to load twice (a server error), as the page
// loads and again at the click, then loads.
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
}
