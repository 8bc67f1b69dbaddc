// KERNEL32's event and thread on POSIX threads, for every face but Windows.
// Handles are heap objects made at start-up; waits are bounded by their
// time-outs, or end at once on a virtual clock. Sleep is each face's own.
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

#include "platform/posix/posix.h"

namespace {

struct kobject {
  enum kind { event, thread } what;
  explicit kobject(kind k) : what(k) {}
  std::mutex lock;
  std::condition_variable changed;
  bool signalled = false;  // event: set; thread: finished
  bool manualreset = false;
  std::thread runner;
  pid_t tid = 0;
};

kobject* asobject(HANDLE h) { return static_cast<kobject*>(h); }

}  // namespace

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
  // Notify under the lock: a waiter that wakes may close the event at once.
  std::lock_guard<std::mutex> hold(e->lock);
  e->signalled = true;
  e->changed.notify_all();
  return TRUE;
}

void (*posixwaitobserver)(HANDLE, DWORD) = nullptr;
bool posixvirtualclock = false;

DWORD WINAPI WaitForSingleObject(HANDLE h, DWORD milliseconds) {
  if (posixwaitobserver) posixwaitobserver(h, milliseconds);
  kobject* o = asobject(h);
  if (!o) return WAIT_FAILED;
  std::unique_lock<std::mutex> hold(o->lock);
  auto ready = [o] { return o->signalled; };
  if (milliseconds == INFINITE)
    o->changed.wait(hold, ready);
  else if (posixvirtualclock ? !ready()
                                : !o->changed.wait_for(hold, std::chrono::milliseconds(milliseconds), ready))
    return WAIT_TIMEOUT;
  if (o->what == kobject::event && !o->manualreset) o->signalled = false;
  return WAIT_OBJECT_0;
}

BOOL WINAPI CloseHandle(HANDLE h) {
  kobject* o = asobject(h);
  if (!o) return FALSE;
  // A running thread keeps its object: only the handle goes, as on Windows.
  if (o->what == kobject::thread) {
    std::lock_guard<std::mutex> hold(o->lock);
    if (!o->signalled) return TRUE;
  }
  delete o;
  return TRUE;
}

HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES, std::size_t, LPTHREAD_START_ROUTINE routine,
                           LPVOID param, DWORD, DWORD* threadid) {
  auto* t = new (std::nothrow) kobject(kobject::thread);
  if (!t) return nullptr;
  std::mutex started;
  std::condition_variable ready;
  bool known = false;
  t->runner = std::thread([t, routine, param, &started, &ready, &known] {
    {
      // Notify under the lock: the creator's locals die once it wakes.
      std::lock_guard<std::mutex> hold(started);
      t->tid = static_cast<pid_t>(syscall(SYS_gettid));
      known = true;
      ready.notify_all();
    }
    routine(param);
    std::lock_guard<std::mutex> hold(t->lock);
    t->signalled = true;
    t->changed.notify_all();
  });
  // Like a Windows thread it runs on its own; its handle tells when it ends.
  t->runner.detach();
  std::unique_lock<std::mutex> hold(started);
  ready.wait(hold, [&known] { return known; });
  if (threadid) *threadid = static_cast<DWORD>(t->tid);
  return t;
}

BOOL WINAPI SetThreadPriority(HANDLE h, int priority) {
  kobject* t = asobject(h);
  if (!t || t->what != kobject::thread) return FALSE;
  // Linux threads have their own nice value. Without privileges it can only
  // go down from the default, so "highest" asks for the best we may get.
  const int nice = priority >= THREAD_PRIORITY_HIGHEST ? -10 : -priority * 5;
  if (setpriority(PRIO_PROCESS, static_cast<id_t>(t->tid), nice) == 0) return TRUE;
  return priority >= THREAD_PRIORITY_NORMAL ? TRUE : FALSE;
}
