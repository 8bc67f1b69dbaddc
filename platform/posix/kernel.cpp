// KERNEL32's waits and threads on POSIX threads, for every face but Windows
// and the web: each object has a mutex and a condition variable, and a wait
// is bounded by its time-out, or ends at once on a virtual clock. The events
// and handles themselves are kobjects.cpp's; Sleep is each face's own.
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "platform/posix/kobjects.h"
#include "platform/posix/posix.h"

namespace {

struct posixobject : kobject {
  using kobject::kobject;
  std::mutex lock;
  std::condition_variable changed;
  pid_t tid = 0;  // threads only
};

posixobject& native(kobject* o) { return *static_cast<posixobject*>(o); }

}  // namespace

void (*posixwaitobserver)(HANDLE, DWORD) = nullptr;
bool posixvirtualclock = false;

kobject* kernelnew(kobject::kind what) { return new (std::nothrow) posixobject(what); }

void kernelfree(kobject* o) { delete &native(o); }

void kernellock(kobject* o) { native(o).lock.lock(); }

void kernelunlock(kobject* o) { native(o).lock.unlock(); }

void kernelwake(kobject* o) { native(o).changed.notify_all(); }

bool kernelblock(kobject* o, DWORD milliseconds) {
  posixobject& p = native(o);
  // The caller's lock, which the condition variable lets go while it waits.
  std::unique_lock<std::mutex> hold(p.lock, std::adopt_lock);
  auto ready = [o] { return o->signalled; };
  bool signalled = false;
  if (milliseconds == INFINITE) {
    p.changed.wait(hold, ready);
    signalled = true;
  } else if (!posixvirtualclock) {
    signalled = p.changed.wait_for(hold, std::chrono::milliseconds(milliseconds), ready);
  }
  hold.release();
  return signalled;
}

bool kernelwaitbegins(HANDLE object, DWORD milliseconds) {
  if (posixwaitobserver) posixwaitobserver(object, milliseconds);
  return true;
}

bool kernelstart(kobject* o, LPTHREAD_START_ROUTINE routine, LPVOID param, DWORD* threadid) {
  posixobject& t = native(o);
  std::mutex started;
  std::condition_variable ready;
  bool known = false;
  try {
    // Like a Windows thread it runs on its own; its handle tells when it ends.
    std::thread([o, &t, routine, param, &started, &ready, &known] {
      {
        // Notify under the lock: the creator's locals die once it wakes.
        std::lock_guard<std::mutex> hold(started);
        t.tid = static_cast<pid_t>(syscall(SYS_gettid));
        known = true;
        ready.notify_all();
      }
      routine(param);
      threadended(o);
    }).detach();
  } catch (const std::system_error&) {
    return false;  // as CreateThread fails when the system has no threads left
  }
  std::unique_lock<std::mutex> hold(started);
  ready.wait(hold, [&known] { return known; });
  if (threadid) *threadid = static_cast<DWORD>(t.tid);
  return true;
}

BOOL WINAPI SetThreadPriority(HANDLE h, int priority) {
  auto* t = static_cast<kobject*>(h);
  if (!t || t->what != kobject::thread) return FALSE;
  // Linux threads have their own nice value. Without privileges it can only
  // go down from the default, so "highest" asks for the best we may get.
  const int nice = priority >= THREAD_PRIORITY_HIGHEST ? -10 : -priority * 5;
  if (setpriority(PRIO_PROCESS, static_cast<id_t>(native(t).tid), nice) == 0) return TRUE;
  return priority >= THREAD_PRIORITY_NORMAL ? TRUE : FALSE;
}
