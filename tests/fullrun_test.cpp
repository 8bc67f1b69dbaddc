// The whole show on the fake, both threads, from the start through the
// staged crash to the failed lock that ends it.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "show/demo.h"
#include "show/display.h"
#include "show/sequencer.h"
#include "sound/streams.h"
#include "tests/fake/fake.h"

namespace {

TEST(fullrun, throughTheCrashToTheEnd) {
  fake::reset();
  fake::logging = false;
  // Both clocks ten times faster than life: a 600 Hz display and a device
  // that plays a 52 ms block in about 5 ms.
  fake::config.flipmicroseconds = 1667;
  fake::onsleep = [](DWORD ms) {
    std::this_thread::sleep_for(std::chrono::microseconds(ms * 100));
    fake::playblocks(ms / 20 + 1);
  };
  fake::runtoend(1200);
  const int status = demomain(reinterpret_cast<HINSTANCE>(1), nullptr, nullptr, SW_SHOWDEFAULT);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(showphase, phasefinal);
  EXPECT_EQ(fake::screen.flips, 1200);
  EXPECT_EQ(musicon.load(), 1);
  EXPECT_EQ(noiseon.load(), 1);
  EXPECT_TRUE(fake::boxes.empty());
  EXPECT_FALSE(soundout.iswriting());
  EXPECT_FALSE(fake::wave.open);
  EXPECT_EQ(ddobject, nullptr);
  // The sound began silent and ended in the stuck loop.
  {
    std::lock_guard<std::mutex> hold(fake::wave.lock);
    const auto& played = fake::wave.played;
    ASSERT_GE(played.size(), 16384u * 2);
    for (int i = 0; i < 9216; ++i) ASSERT_EQ(played[i], 0);
    // The stuck loop: the last whole turns differ in at most 100 bytes.
    const std::size_t turns = played.size() / 16384;
    int changed = 0;
    for (std::size_t i = 0; i < 16384; ++i)
      changed += played[(turns - 1) * 16384 + i] != played[(turns - 2) * 16384 + i];
    EXPECT_LE(changed, 100);
  }
  fake::reset();
}

}  // namespace
