// What every kernel's events must do, the POSIX one on threads as the web one
// on fibers: a table of steps on one event, then a waiter woken from another
// thread. Each kernel's tests run it with their own check.
#pragma once

#include <cstring>

#include "platform/platform.h"

namespace eventcases {

enum action { set, wait0, wait1, waitforever };

struct step {
  action what;
  DWORD result;  // a wait's
};

struct eventcase {
  const char* what;
  BOOL manualreset, initialstate;
  int count;
  step steps[6];
};

inline const eventcase table[] = {
    {"an auto-reset event made signalled lets one wait through",
     FALSE,
     TRUE,
     3,
     {{wait1, WAIT_OBJECT_0}, {wait1, WAIT_TIMEOUT}, {wait0, WAIT_TIMEOUT}}},
    {"an auto-reset event set twice lets one wait through, as it holds no count",
     FALSE,
     FALSE,
     5,
     {{wait0, WAIT_TIMEOUT},
      {set, 0},
      {set, 0},
      {waitforever, WAIT_OBJECT_0},
      {wait1, WAIT_TIMEOUT}}},
    {"a manual event once set stays set through every wait",
     TRUE,
     FALSE,
     5,
     {{wait0, WAIT_TIMEOUT},
      {set, 0},
      {wait1, WAIT_OBJECT_0},
      {waitforever, WAIT_OBJECT_0},
      {wait0, WAIT_OBJECT_0}}},
};

inline HANDLE wakeup;
inline char wakelog[4];

inline DWORD WINAPI waiter(LPVOID) {
  const DWORD r = WaitForSingleObject(wakeup, INFINITE);
  std::strcat(wakelog, r == WAIT_OBJECT_0 ? "w" : "?");
  return 0;
}

// check(ok, what) for each case.
template <typename checker>
void run(checker&& check) {
  for (const eventcase& c : table) {
    HANDLE event = CreateEventA(nullptr, c.manualreset, c.initialstate, nullptr);
    bool ok = event != nullptr;
    for (int i = 0; ok && i < c.count; ++i) {
      const step& s = c.steps[i];
      if (s.what == set) {
        ok = SetEvent(event) != FALSE;
        continue;
      }
      const DWORD limit = s.what == wait0 ? 0 : s.what == wait1 ? 1 : INFINITE;
      ok = WaitForSingleObject(event, limit) == s.result;
    }
    if (event) CloseHandle(event);
    check(ok, c.what);
  }

  // The waiter can only write after the set, whether it was parked by then or
  // not; where threads take turns (the web's fibers) the Sleep parks it.
  std::memset(wakelog, 0, sizeof wakelog);
  wakeup = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE thread = wakeup ? CreateThread(nullptr, 0, waiter, nullptr, 0, nullptr) : nullptr;
  bool ok = thread != nullptr;
  if (ok) {
    Sleep(5);
    std::strcat(wakelog, "s");
    SetEvent(wakeup);
    ok = WaitForSingleObject(thread, INFINITE) == WAIT_OBJECT_0 &&
         std::strcmp(wakelog, "sw") == 0 && WaitForSingleObject(wakeup, 0) == WAIT_TIMEOUT;
    CloseHandle(thread);
  }
  if (wakeup) CloseHandle(wakeup);
  check(
      ok,
      "a wait on an event ends once another thread sets it, taking the signal; the thread's handle "
      "is signalled when it ends");
}

}  // namespace eventcases
