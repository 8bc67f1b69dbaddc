// The whole show on the fake, both threads, from the start through the staged
// crash to the failed lock, then the process's own exit: a program for memory
// checkers. Status 0 only when the show ran its course and shut down cleanly.
#include <chrono>
#include <cstdio>
#include <thread>

#include "show/demo.h"
#include "show/display.h"
#include "show/sequencer.h"
#include "sound/streams.h"
#include "tests/fake/fake.h"

int main() {
  fake::reset();
  fake::logging = false;
  // A 200 Hz display and a device a little faster than life; the show waits
  // for the pump to get through silence, the music and the stuck loop.
  fake::config.flipmicroseconds = 5000;
  fake::onsleep = [](DWORD ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    fake::playblocks(ms / 50 + 1);
  };
  fake::runtoend(1100);
  const int status = demomain(reinterpret_cast<HINSTANCE>(1), nullptr, nullptr, SW_SHOWDEFAULT);
  const bool ok = status == 0 && showphase == phasefinal && fake::screen.flips == 1100 &&
                  noiseon.load() == 1 && fake::boxes.empty() && !fake::wave.open &&
                  fake::wave.played.size() > 16384 && ddobject == nullptr;
  std::printf("status %d, phase %d, %d flips, %zu bytes played: %s\n", status, showphase,
              fake::screen.flips, fake::wave.played.size(), ok ? "ok" : "FAILED");
  return ok ? 0 : 1;
}
