// A GPU drawn in software: every texture upload takes 4 ms of the page.
'use strict';
{
  const upload = WebGLRenderingContext.prototype.texSubImage2D;
  WebGLRenderingContext.prototype.texSubImage2D = function (...args) {
    const until = performance.now() + 4;
    while (performance.now() < until);
    return upload.apply(this, args);
  };
}
