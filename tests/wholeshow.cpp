/*
 * Plays the entire demo once on the fake devices and returns a description of each expectation
 * that failed, so an empty list means success. The pace sets the flip time, how fast sleeps pass
 * and when the show is cut off; the checks then read the globals and the fake's records, which the
 * last reset wipes.
 */
#include "tests/wholeshow.h"

#include <chrono>
#include <thread>

#include "show/demo.h"
#include "show/display.h"
#include "show/sequencer.h"
#include "sound/streams.h"
#include "tests/fake/fake.h"

std::vector<std::string> playwholeshow(const wholeshowpace& pace) {
  fake::reset();
  fake::logging = false;
  fake::config.flipmicroseconds = pace.flipmicroseconds;
  // The + 1 plays at least one block per sleep, so a writer waiting for a free block gets one.
  // With 50 blocks' worth of ms per block, a 20 ms sleep gives 20 / 50 + 1 = 1.
  fake::onsleep = [pace](DWORD ms) {
    std::this_thread::sleep_for(std::chrono::microseconds(ms * 1000 / pace.sleepdivisor));
    fake::playblocks(static_cast<int>(ms) / pace.msperblock + 1);
  };
  fake::runtoend(pace.flips);
  const int status = demomain(reinterpret_cast<HINSTANCE>(1), nullptr, nullptr, SW_SHOWDEFAULT);

  std::vector<std::string> wrong;
  const auto check = [&wrong](bool ok, const char* what) {
    if (!ok) wrong.push_back(what);
  };
  check(status == 0, "the show returns 0");
  check(showphase == phasefinal, "the show ends in its last phase");
  check(fake::screen.flips == pace.flips, "every flip until the failed lock");
  check(musicon.load() == 1 && noiseon.load() == 1, "the music and the noise raised once each");
  check(fake::boxes.empty(), "no message box");
  check(!soundout.iswriting() && !fake::wave.open && ddobject == nullptr,
        "the wave device and the display given back");
  // The sound began silent and ended in the stuck loop: the last whole turns
  // differ in at most 100 bytes.
  {
    std::lock_guard<std::mutex> hold(fake::wave.lock);
    const auto& played = fake::wave.played;
    // With fewer than two whole turns, turns - 2 below would wrap around, being unsigned.
    if (played.size() < 16384u * 2) {
      wrong.push_back("two turns of sound played");
    } else {
      bool silent = true;
      for (int i = 0; i < 9216; ++i) silent = silent && played[i] == 0;
      check(silent, "the first block is silence");
      // Division drops a partial last turn: 40000 bytes give 2 turns.
      const std::size_t turns = played.size() / 16384;
      int changed = 0;
      for (std::size_t i = 0; i < 16384; ++i)
        changed += played[(turns - 1) * 16384 + i] != played[(turns - 2) * 16384 + i];
      check(changed <= 100, "the last two turns differ in at most 100 bytes");
    }
  }
  fake::reset();
  return wrong;
}
