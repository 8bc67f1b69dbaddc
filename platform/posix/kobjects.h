// KERNEL32's events and threads as objects, for the kernels that are not
// Windows: kobjects.cpp has what an event and a thread's handle do, the same
// on every such kernel; the kernel (kernel.cpp on POSIX threads, webkernel.cpp
// on the web face's fibers) supplies the functions below it, which are how
// its threads wait for one another and how they start.
#pragma once

#include "platform/platform.h"

struct kobject {
  enum kind { event, thread } what;
  bool signalled = false;  // event: set; thread: finished
  bool manualreset = false;
  bool closed = false;  // a thread's handle closed while it still ran: the thread frees it
  explicit kobject(kind k) : what(k) {}
};

// A kernel's thread calls this once its routine has returned.
void threadended(kobject* thread);

// ---- what each kernel supplies ---------------------------------------------

// A new object with whatever the kernel keeps beside it, or none; and its end.
kobject* kernelnew(kobject::kind what);
void kernelfree(kobject* object);
// Keeps every other thread off the object between the two.
void kernellock(kobject* object);
void kernelunlock(kobject* object);
// Called locked, just signalled: its waiters look again.
void kernelwake(kobject* object);
// Called locked while the object is not signalled: waits for it, unlocked
// meanwhile, until it is (true) or milliseconds have passed (false).
bool kernelblock(kobject* object, DWORD milliseconds);
// As every WaitForSingleObject begins, before the object is looked at;
// false makes it fail.
bool kernelwaitbegins(HANDLE object, DWORD milliseconds);
// Runs routine(param) on a thread of its own that calls threadended when it
// returns; false if there can be no more threads.
bool kernelstart(kobject* thread, LPTHREAD_START_ROUTINE routine, LPVOID param, DWORD* threadid);
