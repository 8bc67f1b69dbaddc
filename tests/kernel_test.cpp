// The POSIX events as the pump uses them: taken once when auto-reset, kept
// when manual, and on a virtual clock a time-limited wait that nothing can
// satisfy ends at once instead of waiting out its time.
#include <gtest/gtest.h>

#include "platform/posix/posix.h"

namespace {

struct virtualclock {
  explicit virtualclock(bool on) { posixvirtualclock = on; }
  ~virtualclock() { posixvirtualclock = false; }
};

TEST(events, signalledWaitsSucceedAndAutoResetTakesTheSignalOnce) {
  for (bool on : {false, true}) {
    SCOPED_TRACE(on ? "virtual clock" : "wall clock");
    virtualclock mode(on);
    HANDLE automatic = CreateEventA(nullptr, FALSE, TRUE, nullptr);
    HANDLE manual = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_TRUE(automatic && manual);
    EXPECT_EQ(WaitForSingleObject(automatic, 1), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(automatic, 1), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
    SetEvent(manual);
    SetEvent(automatic);
    EXPECT_EQ(WaitForSingleObject(manual, 1), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manual, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(automatic, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);
    CloseHandle(automatic);
    CloseHandle(manual);
  }
}

TEST(events, onAVirtualClockATimedWaitNeverWaits) {
  virtualclock mode(true);
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  ASSERT_TRUE(event);
  // Waited out in real time this would outlast the test's own time limit.
  EXPECT_EQ(WaitForSingleObject(event, 0x7FFFFFFE), WAIT_TIMEOUT);
  CloseHandle(event);
}

}  // namespace
