// KERNEL32's waits, threads and Sleep for the web face, on emscripten's
// fibers (the events and handles are kobjects.cpp's): a page without
// cross-origin isolation has no shared memory, so no second thread. The
// show and the audio pump each get a fiber; a wait parks its fiber and the
// scheduler, on the page's own stack, runs whichever is ready or else gives
// the browser its turn (an asynchronous sleep) until the nearest deadline,
// the next frame or the next page event. Only one fiber runs at a time, so
// nothing here is ever touched by two at once.
// Depends on -sASYNCIFY with aqidle among its imports.
#include <emscripten/fiber.h>

#include <cmath>
#include <new>

#include "platform/posix/kobjects.h"
#include "platform/web/webface.h"

namespace {

constexpr int maxtasks = 2;  // the show and its audio thread
constexpr std::size_t cstacksize = 256 * 1024;
// Holds the locals of a parked call chain, a few frames deep.
constexpr std::size_t unwindsize = 64 * 1024;

struct task {
  emscripten_fiber_t fiber;
  bool used = false;
  bool finished = false;
  kobject* handle = nullptr;  // threads only; the show has none
  LPTHREAD_START_ROUTINE routine = nullptr;
  void* param = nullptr;
  // What it waits for.
  kobject* object = nullptr;
  webcondition until = nullptr;
  double deadline = 0;
  bool wakeonblock = false;  // a Sleep: also ends when the device finishes a block
  std::uint64_t blockmark = 0;
  alignas(16) unsigned char cstack[cstacksize];
  alignas(16) unsigned char unwind[unwindsize];
};

task tasks[maxtasks];
emscripten_fiber_t scheduler;
unsigned char schedulerunwind[unwindsize];
int current = -1;
int (*showentry)() = nullptr;
int showstatus = 0;

kobject* asobject(HANDLE h) { return static_cast<kobject*>(h); }

bool ready(const task& t) {
  if (t.finished) return false;
  if (t.object && t.object->signalled) return true;
  if (t.until && t.until()) return true;
  if (t.wakeonblock && webwavefinished() != t.blockmark) return true;
  return webnow() >= t.deadline;
}

// A fiber's entry may not return: a finished one parks for good.
void runtask(void* arg) {
  task& t = *static_cast<task*>(arg);
  if (t.routine) {
    t.routine(t.param);
  } else {
    showstatus = showentry();
  }
  t.finished = true;
  if (t.handle) {
    threadended(t.handle);
    t.handle = nullptr;
  }
  for (;;) emscripten_fiber_swap(&t.fiber, &scheduler);
}

task* starttask(LPTHREAD_START_ROUTINE routine, void* param) {
  for (task& t : tasks) {
    // A finished fiber only parks; its slot can take a new one.
    if (t.used && !t.finished) continue;
    t.used = true;
    t.finished = false;
    t.handle = nullptr;
    t.routine = routine;
    t.param = param;
    t.object = nullptr;
    t.until = nullptr;
    t.deadline = 0;  // ready at once
    emscripten_fiber_init(&t.fiber, runtask, &t, t.cstack, sizeof t.cstack, t.unwind,
                          sizeof t.unwind);
    return &t;
  }
  return nullptr;
}

double nearestdeadline() {
  double nearest = INFINITY;
  for (const task& t : tasks)
    if (t.used && !t.finished && t.deadline < nearest) nearest = t.deadline;
  return nearest;
}

}  // namespace

double webnow() { return aqnow(); }

int webrun(int (*entry)()) {
  emscripten_fiber_init_from_current_context(&scheduler, schedulerunwind, sizeof schedulerunwind);
  showentry = entry;
  task* show = starttask(nullptr, nullptr);
  while (!show->finished) {
    webwavepoll();
    bool ran = false;
    for (int i = 0; i < maxtasks; ++i) {
      task& t = tasks[i];
      if (!t.used || !ready(t)) continue;
      current = i;
      emscripten_fiber_swap(&scheduler, &t.fiber);
      current = -1;
      ran = true;
      webwavepoll();
    }
    if (ran) continue;
    const double wait = nearestdeadline() - webnow();
    aqidle(std::isinf(wait) ? -1.0 : (wait > 0 ? wait : 0.0));
  }
  return showstatus;
}

bool webwait(HANDLE object, webcondition until, double deadline) {
  task& t = tasks[current];
  t.object = asobject(object);
  t.until = until;
  t.deadline = deadline;
  emscripten_fiber_swap(&t.fiber, &scheduler);
  const bool signalled = t.object && t.object->signalled;
  t.object = nullptr;
  t.until = nullptr;
  t.wakeonblock = false;
  return signalled;
}

// Ready at once; the scheduler's pass goes on to the fibers after this one
// and comes back round.
void webyield() { webwait(nullptr, nullptr, -INFINITY); }

kobject* kernelnew(kobject::kind what) { return new (std::nothrow) kobject(what); }

void kernelfree(kobject* o) { delete o; }

// Only one fiber runs at a time, and a parked one looks at its object on
// every pass of the scheduler.
void kernellock(kobject*) {}
void kernelunlock(kobject*) {}
void kernelwake(kobject*) {}

// Only a fiber can be parked.
bool kernelwaitbegins(HANDLE, DWORD) { return current >= 0; }

bool kernelblock(kobject* o, DWORD milliseconds) {
  // A wait with a time-out lets the others take their turn, then ends:
  // the pump's only one polls its stop event between turns, and turns
  // made at once keep it in step with the flips that move its device on.
  if (milliseconds != INFINITE) {
    webyield();
    return o->signalled;
  }
  return webwait(o, nullptr, INFINITY);
}

bool kernelstart(kobject* handle, LPTHREAD_START_ROUTINE routine, LPVOID param, DWORD* threadid) {
  task* t = starttask(routine, param);
  if (!t) return false;
  t->handle = handle;
  if (threadid) *threadid = static_cast<DWORD>(t - tasks + 1);
  return true;
}

// Fibers take turns; there is nothing to rank.
BOOL WINAPI SetThreadPriority(HANDLE h, int) { return h ? TRUE : FALSE; }

void facesleep(DWORD milliseconds) {
  // Only a fiber can be parked; off them there is nothing to wait in.
  if (current < 0) return;
  task& t = tasks[current];
  t.wakeonblock = true;
  t.blockmark = webwavefinished();
  webwait(nullptr, nullptr, webnow() + milliseconds);
}
