// No heap allocation once the show runs: every malloc, calloc, realloc and
// operator new of the process is counted (the decoding library's too), from
// the return of the first flip to the failed lock that ends the frame loop on
// the main thread, and to the pump's end on the audio thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <thread>

#include "show/demo.h"
#include "show/sequencer.h"
#include "tests/fake/fake.h"

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);
}

namespace {

std::atomic<bool> armed{false};
std::atomic<int> mainallocs{0};
std::atomic<int> otherallocs{0};
// Whose allocations count: every thread's but the test's own, which counts
// only while it runs the frame loop.
enum { uncounted, mainthread, otherthread };
thread_local int role = otherthread;
thread_local bool infake = false;  // the fake device's own bookkeeping

void counted() {
  if (!armed.load(std::memory_order_relaxed) || infake || role == uncounted) return;
  (role == mainthread ? mainallocs : otherallocs).fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

extern "C" {
void* malloc(std::size_t n) {
  counted();
  return __libc_malloc(n);
}
void* calloc(std::size_t n, std::size_t size) {
  counted();
  return __libc_calloc(n, size);
}
void* realloc(void* p, std::size_t n) {
  counted();
  return __libc_realloc(p, n);
}
void free(void* p) { __libc_free(p); }
}

void* operator new(std::size_t n) {
  counted();
  if (void* p = __libc_malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  counted();
  return __libc_malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void* operator new(std::size_t n, std::align_val_t a) {
  counted();
  if (void* p = __libc_memalign(static_cast<std::size_t>(a), n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n, std::align_val_t a) { return operator new(n, a); }
void operator delete(void* p) noexcept { __libc_free(p); }
void operator delete[](void* p) noexcept { __libc_free(p); }
void operator delete(void* p, std::size_t) noexcept { __libc_free(p); }
void operator delete[](void* p, std::size_t) noexcept { __libc_free(p); }
void operator delete(void* p, std::align_val_t) noexcept { __libc_free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { __libc_free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { __libc_free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { __libc_free(p); }

namespace {

void* volatile sink;

TEST(allocations, theCounterSeesEveryKindOnEveryThread) {
  role = mainthread;
  mainallocs = otherallocs = 0;
  armed = true;
  sink = std::malloc(8);
  std::free(sink);
  sink = new int[3];
  delete[] static_cast<int*>(sink);
  std::thread([] {
    sink = new (std::nothrow) char;
    delete static_cast<char*>(sink);
  }).join();
  armed = false;
  role = uncounted;
  EXPECT_GE(mainallocs.load(), 2);  // starting the thread adds its own
  EXPECT_GE(otherallocs.load(), 1);
}

TEST(allocations, noneInTheFrameLoopOrThePumpLoop) {
  fake::reset();
  fake::logging = false;
  // A 600 Hz display and a device ten times faster than life; the show waits
  // for the pump to turn through silence, the music and the stuck loop.
  fake::config.flipmicroseconds = 1667;
  fake::onsleep = [](DWORD ms) {
    std::this_thread::sleep_for(std::chrono::microseconds(ms * 100));
    infake = true;
    fake::playblocks(ms / 20 + 1);
    infake = false;
  };
  static int lastlock;
  lastlock = 1200;
  fake::onlock = [](int n) {
    if (n == 2) armed = true;  // the first flip has returned
    fake::waitforpump(n, lastlock + 1);
    if (n <= lastlock) return DD_OK;
    role = uncounted;  // the shutdown is not the frame loop
    return DDERR_SURFACELOST;
  };
  fake::onrestore = [](int) { return DDERR_GENERIC; };
  // The fake device's queue and the bytes it keeps as they play: room for
  // all of them up front.
  fake::wave.queued.reserve(16);
  fake::wave.played.reserve(64u << 20);
  mainallocs = otherallocs = 0;
  role = mainthread;
  const int status = demomain(reinterpret_cast<HINSTANCE>(1), nullptr, nullptr, SW_SHOWDEFAULT);
  armed = false;
  role = uncounted;
  ASSERT_EQ(status, 0);
  EXPECT_EQ(showphase, phasefinal);
  EXPECT_EQ(fake::screen.flips, lastlock);
  EXPECT_EQ(noiseon.load(), 1);
  // The pump turned through the silence and the music.
  EXPECT_GT(fake::wave.played.size(), 1778688u);
  EXPECT_EQ(mainallocs.load(), 0);
  EXPECT_EQ(otherallocs.load(), 0);
  fake::reset();
}

}  // namespace
