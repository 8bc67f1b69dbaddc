Module['stub'] = {
  now: 1000,
  frames: 0,
  frametime: 0,
  framewanted: false,
  presented: 0,
  lost: false,
  sent: [],
  played: 0,
  started: false,
  catchups: 0,
  resets: 0,
  dropped: -1,  // blocks the last reset dropped from the worklet
  droppedall: 0,
  idles: 0,
  idle: function (milliseconds, wake) {
    this.idles += 1;
    const period = 1000 / 60;
    const frame = this.framewanted ? (Math.floor(this.now / period) + 1) * period : Infinity;
    const deadline = milliseconds >= 0 ? this.now + milliseconds : Infinity;
    if (frame === Infinity && deadline === Infinity) throw new Error('every fiber waits for ever');
    if (frame <= deadline) {
      this.framewanted = false;
      this.frames += 1;
      this.frametime = frame;
    }
    this.now = Math.min(frame, deadline);
    setTimeout(wake, 0);
  },
};
