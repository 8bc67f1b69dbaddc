// KERNEL32's event and thread handles, over the kernel's own waits and
// threads (kobjects.h). Handles are heap objects made at start-up.
#include "platform/posix/kobjects.h"

namespace {

kobject* asobject(HANDLE h) { return static_cast<kobject*>(h); }

struct locked {
  kobject* object;
  explicit locked(kobject* o) : object(o) { kernellock(o); }
  ~locked() { kernelunlock(object); }
  locked(const locked&) = delete;
  locked& operator=(const locked&) = delete;
};

void signal(kobject* o) {
  // Woken under the lock: a waiter that wakes may close the object at once.
  locked hold(o);
  o->signalled = true;
  kernelwake(o);
}

}  // namespace

void threadended(kobject* thread) {
  bool orphan;
  {
    locked hold(thread);
    thread->signalled = true;
    kernelwake(thread);
    orphan = thread->closed;
  }
  if (orphan) kernelfree(thread);
}

HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualreset, BOOL initialstate, LPCSTR) {
  kobject* e = kernelnew(kobject::event);
  if (!e) return nullptr;
  e->manualreset = manualreset;
  e->signalled = initialstate;
  return e;
}

BOOL WINAPI SetEvent(HANDLE h) {
  kobject* e = asobject(h);
  if (!e || e->what != kobject::event) return FALSE;
  signal(e);
  return TRUE;
}

DWORD WINAPI WaitForSingleObject(HANDLE h, DWORD milliseconds) {
  if (!kernelwaitbegins(h, milliseconds)) return WAIT_FAILED;
  kobject* o = asobject(h);
  if (!o) return WAIT_FAILED;
  locked hold(o);
  if (!o->signalled && !kernelblock(o, milliseconds)) return WAIT_TIMEOUT;
  // The waiter that an auto-reset event wakes takes its signal.
  if (o->what == kobject::event && !o->manualreset) o->signalled = false;
  return WAIT_OBJECT_0;
}

BOOL WINAPI CloseHandle(HANDLE h) {
  kobject* o = asobject(h);
  if (!o) return FALSE;
  if (o->what == kobject::thread) {
    // A running thread keeps its object: only the handle goes, as on Windows.
    locked hold(o);
    if (!o->signalled) {
      o->closed = true;
      return TRUE;
    }
  }
  kernelfree(o);
  return TRUE;
}

HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES, std::size_t, LPTHREAD_START_ROUTINE routine,
                           LPVOID param, DWORD, DWORD* threadid) {
  if (!routine) return nullptr;
  kobject* t = kernelnew(kobject::thread);
  if (!t) return nullptr;
  if (!kernelstart(t, routine, param, threadid)) {
    kernelfree(t);
    return nullptr;
  }
  return t;
}
