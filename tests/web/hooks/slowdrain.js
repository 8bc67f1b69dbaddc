// The worklet is told to play out what it holds 2.5 s late, as a long
// queue would take that long: "play again" comes while it still plays.
'use strict';
{
  const post = MessagePort.prototype.postMessage;
  MessagePort.prototype.postMessage = function (message, ...rest) {
    if (message && message.drain) {
      setTimeout(() => post.call(this, message, ...rest), 2500);
      return undefined;
    }
    return post.call(this, message, ...rest);
  };
}
