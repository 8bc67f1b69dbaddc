// The 60 Hz refresh that the SDL port and the web keep for their flips, as
// neither display has one the show could wait for (Xvfb none, a 144 Hz
// monitor the wrong one, a browser whatever its screen paints at). Ticks lie
// on absolute deadlines, so that errors do not add up; a flip more than a
// period late drops the ticks it missed rather than rush through them.
// The face owns the time and tells it in counts of its own clock.
#pragma once

#include <cstdint>

class refreshclock {
 public:
  static constexpr std::uint64_t rate = 60;

  // A new display's clock starts at its first flip.
  void stop() { ticking = false; }
  bool running() const { return ticking; }
  // Tick 0 at now, on a clock of countspersecond.
  void start(std::uint64_t now, std::uint64_t countspersecond) {
    frequency = countspersecond;
    ticking = true;
    first = now;
    tick = 0;
  }
  // The deadline of the tick the last flip took, and of the one after it.
  std::uint64_t deadline() const { return at(tick); }
  std::uint64_t next() const { return at(tick + 1); }
  std::uint64_t period() const { return frequency / rate; }
  // The next flip, at now, takes the next tick; more than a period past
  // that tick's deadline, it takes the tick now falls in instead.
  void advance(std::uint64_t now) {
    ++tick;
    if (now > deadline() + period()) {
      const std::uint64_t caught = (now - first) * rate / frequency;
      dropped += caught - tick;
      tick = caught;
    }
  }
  // Ticks dropped since the clock was made, across displays.
  std::uint64_t missed() const { return dropped; }

 private:
  std::uint64_t at(std::uint64_t k) const { return first + k * frequency / rate; }
  std::uint64_t frequency = 1;
  bool ticking = false;
  std::uint64_t first = 0;
  std::uint64_t tick = 0;
  std::uint64_t dropped = 0;
};
