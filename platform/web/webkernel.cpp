// KERNEL32's event, thread, wait and Sleep for the web face, on emscripten's
// fibers: a page without cross-origin isolation has no shared memory, so no
// second thread. The show and the audio pump each get a fiber; a wait parks
// its fiber and the scheduler, on the page's own stack, runs whichever is
// ready or else gives the browser its turn (an asynchronous sleep) until
// the nearest deadline, the next frame or the next page event. Only one
// fiber runs at a time, so nothing here is ever touched by two at once.
// Depends on -sASYNCIFY with aqidle among its imports.
#include <emscripten/fiber.h>

#include <cmath>
#include <new>

#include "platform/web/webface.h"

namespace {

constexpr int maxtasks = 2;  // the show and its audio thread
constexpr std::size_t cstacksize = 256 * 1024;
// Holds the locals of a parked call chain, a few frames deep.
constexpr std::size_t unwindsize = 64 * 1024;

struct kobject {
  enum kind { event, thread } what;
  bool signalled = false;  // event: set; thread: finished
  bool manualreset = false;
  bool closed = false;  // a thread's handle closed while it still ran
  explicit kobject(kind k) : what(k) {}
};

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
    t.handle->signalled = true;
    // Its handle was closed while it ran: the object is the task's to free.
    if (t.handle->closed) {
      delete t.handle;
      t.handle = nullptr;
    }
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

HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualreset, BOOL initialstate, LPCSTR) {
  auto* e = new (std::nothrow) kobject(kobject::event);
  if (!e) return nullptr;
  e->manualreset = manualreset;
  e->signalled = initialstate;
  return e;
}

BOOL WINAPI SetEvent(HANDLE h) {
  kobject* e = asobject(h);
  if (!e || e->what != kobject::event) return FALSE;
  e->signalled = true;
  return TRUE;
}

DWORD WINAPI WaitForSingleObject(HANDLE h, DWORD milliseconds) {
  kobject* o = asobject(h);
  if (!o || current < 0) return WAIT_FAILED;
  if (!o->signalled) {
    // A wait with a time-out lets the others take their turn, then ends:
    // the pump's only one polls its stop event between turns, and turns
    // made at once keep it in step with the flips that move its device on.
    if (milliseconds != INFINITE) {
      webyield();
      if (!o->signalled) return WAIT_TIMEOUT;
    } else {
      webwait(o, nullptr, INFINITY);
    }
  }
  if (o->what == kobject::event && !o->manualreset) o->signalled = false;
  return WAIT_OBJECT_0;
}

BOOL WINAPI CloseHandle(HANDLE h) {
  kobject* o = asobject(h);
  if (!o) return FALSE;
  if (o->what == kobject::thread) {
    for (task& t : tasks) {
      if (t.handle != o) continue;
      // Still running: only the handle goes, as on Windows; the task frees it.
      if (!t.finished) {
        o->closed = true;
        return TRUE;
      }
      t.handle = nullptr;
    }
  }
  delete o;
  return TRUE;
}

HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES, std::size_t, LPTHREAD_START_ROUTINE routine,
                           LPVOID param, DWORD, DWORD* threadid) {
  if (!routine) return nullptr;
  auto* handle = new (std::nothrow) kobject(kobject::thread);
  if (!handle) return nullptr;
  task* t = starttask(routine, param);
  if (!t) {
    delete handle;
    return nullptr;
  }
  t->handle = handle;
  if (threadid) *threadid = static_cast<DWORD>(t - tasks + 1);
  return handle;
}

// Fibers take turns; there is nothing to rank.
BOOL WINAPI SetThreadPriority(HANDLE h, int) { return h ? TRUE : FALSE; }

void WINAPI Sleep(DWORD milliseconds) {
  // Only a fiber can be parked; off them there is nothing to wait in.
  if (current < 0) return;
  task& t = tasks[current];
  t.wakeonblock = true;
  t.blockmark = webwavefinished();
  webwait(nullptr, nullptr, webnow() + milliseconds);
}
