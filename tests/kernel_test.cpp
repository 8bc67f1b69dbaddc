// The POSIX events as the pump uses them, on the wall clock and the virtual
// one (tests/eventcases.h), where a time-limited wait that nothing can
// satisfy ends at once instead of waiting out its time. A thread's object
// lasts as long as the thread or its handle, whichever ends last.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "platform/posix/kobjects.h"
#include "platform/posix/posix.h"
#include "tests/eventcases.h"

// The kernel's own kernelfree, watched through the test link's seam
// (tests/linkseams.cmake).
void realfree(kobject* object) __asm__(AQ_REAL_KERNELFREE);
void watchedfree(kobject* object) __asm__(AQ_WRAP_KERNELFREE);

namespace {

std::mutex freeing;
std::condition_variable freed;
const void* watched = nullptr;
int watchedfrees = 0;

int frees() {
  std::lock_guard<std::mutex> hold(freeing);
  return watchedfrees;
}

void watch(HANDLE object) {
  std::lock_guard<std::mutex> hold(freeing);
  watched = object;
  watchedfrees = 0;
}

std::atomic<int> ran{0};
DWORD WINAPI waitsforgo(LPVOID go) {
  WaitForSingleObject(go, INFINITE);
  ran.fetch_add(1);
  return 0;
}

struct virtualclock {
  explicit virtualclock(bool on) { posixvirtualclock = on; }
  ~virtualclock() { posixvirtualclock = false; }
};

TEST(events, theKernelsTableOnBothClocks) {
  for (bool on : {false, true}) {
    SCOPED_TRACE(on ? "virtual clock" : "wall clock");
    virtualclock mode(on);
    eventcases::run([](bool ok, const char* what) { EXPECT_TRUE(ok) << what; });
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

TEST(threads, anObjectIsFreedOnceByTheLastOfTheThreadAndItsHandle) {
  for (bool closedfirst : {true, false}) {
    SCOPED_TRACE(closedfirst ? "handle closed while the thread runs"
                             : "handle closed after its end");
    HANDLE go = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ASSERT_TRUE(go);
    ran = 0;
    HANDLE thread = CreateThread(nullptr, 0, waitsforgo, go, 0, nullptr);
    ASSERT_TRUE(thread);
    watch(thread);
    if (closedfirst) {
      EXPECT_TRUE(CloseHandle(thread));
      EXPECT_EQ(frees(), 0) << "freed while its thread waits";
      SetEvent(go);
      // The thread frees it as it ends; a kernel that never does hangs here.
      std::unique_lock<std::mutex> hold(freeing);
      freed.wait(hold, [] { return watchedfrees > 0; });
      EXPECT_EQ(ran.load(), 1) << "the thread did not run on to its end";
    } else {
      SetEvent(go);
      EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
      EXPECT_EQ(frees(), 0) << "freed while its handle is open";
      EXPECT_TRUE(CloseHandle(thread));
    }
    EXPECT_EQ(frees(), 1);
    watch(nullptr);
    CloseHandle(go);
  }
}

}  // namespace

void watchedfree(kobject* object) {
  std::lock_guard<std::mutex> hold(freeing);
  const bool ours = object == watched;
  realfree(object);
  if (ours) {
    ++watchedfrees;
    freed.notify_all();
  }
}
