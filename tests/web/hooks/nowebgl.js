// A browser without WebGL: the page falls back to its 2D canvas.
'use strict';
{
  const getcontext = HTMLCanvasElement.prototype.getContext;
  HTMLCanvasElement.prototype.getContext = function (kind, ...rest) {
    if (/webgl/.test(kind)) return null;
    return getcontext.call(this, kind, ...rest);
  };
}
