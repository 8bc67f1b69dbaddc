// USER32's window and message queue for the faces that are not Windows: one
// class table, one window, one posted-message queue. The face feeds native
// events in through facepumpevents() and draws the pointer itself.
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/posix/posix.h"

namespace {

struct windowclass {
  char name[64];
  WNDPROC proc;
};

struct HWNDstate {
  WNDPROC proc = nullptr;
  bool alive = false;
  bool visible = false;
};

constexpr int maxclasses = 4;
constexpr int queuesize = 256;

// Guards the posted messages and the quit fields, so another thread may post while the show reads.
std::mutex queuelock;
windowclass classes[maxclasses];
int classcount = 0;
HWNDstate window;
MSG queue[queuesize];
int head = 0;
int count = 0;
bool quitposted = false;
int quitcode = 0;

// The handle is the address of the one static state, so it is the same for every window created;
// callers test alive as well.
HWND handleof() { return reinterpret_cast<HWND>(&window); }

// Takes the next message under the lock; false when there is none.
bool take(MSG* msg, bool remove) {
  std::lock_guard<std::mutex> hold(queuelock);
  if (count > 0) {
    *msg = queue[head];
    if (remove) {
      head = (head + 1) % queuesize;
      --count;
    }
    return true;
  }
  // Looked at only when the queue is empty, so messages already posted, even after the quit, are
  // delivered first.
  if (quitposted) {
    std::memset(msg, 0, sizeof *msg);
    msg->message = WM_QUIT;
    msg->wParam = static_cast<WPARAM>(quitcode);
    // A peek that does not remove leaves the quit pending for the next call.
    if (remove) quitposted = false;
    return true;
  }
  return false;
}

}  // namespace

void posixresetuser() {
  std::lock_guard<std::mutex> hold(queuelock);
  classcount = 0;
  window = HWNDstate();
  head = count = 0;
  quitposted = false;
  quitcode = 0;
}

HWND posixshowwindow() { return window.alive ? handleof() : nullptr; }
bool posixwindowvisible() { return window.alive && window.visible; }

WORD WINAPI RegisterClassA(const WNDCLASSA* wc) {
  if (!wc || !wc->lpszClassName || classcount == maxclasses) return 0;
  windowclass& c = classes[classcount++];
  std::strncpy(c.name, wc->lpszClassName, sizeof c.name - 1);
  // strncpy writes no terminator when the name fills its space; at most 63 characters are kept.
  c.name[sizeof c.name - 1] = 0;
  c.proc = wc->lpfnWndProc;
  // The class's place counted from 1, as 0 means failure.
  return static_cast<WORD>(classcount);
}

HWND WINAPI CreateWindowExA(DWORD exstyle, LPCSTR classname, LPCSTR title, DWORD style, int x,
                            int y, int width, int height, HWND, HMENU, HINSTANCE, LPVOID) {
  if (!classname || window.alive) return nullptr;
  if (!facecreatewindow(exstyle, classname, title, style, x, y, width, height)) return nullptr;
  for (int i = 0; i < classcount; ++i) {
    if (std::strcmp(classes[i].name, classname) == 0) {
      window.proc = classes[i].proc;
      window.alive = true;
      window.visible = false;
      return handleof();
    }
  }
  return nullptr;
}

BOOL WINAPI ShowWindow(HWND hwnd, int) {
  if (hwnd != handleof() || !window.alive) return FALSE;
  const bool was = window.visible;
  window.visible = true;
  return was ? TRUE : FALSE;
}

BOOL WINAPI PostMessageA(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  std::lock_guard<std::mutex> hold(queuelock);
  // A full queue refuses the new message rather than overwrite the oldest.
  if (count == queuesize) return FALSE;
  // With head 250 and count 10 the slot is 260 % 256 = 4.
  MSG& m = queue[(head + count) % queuesize];
  std::memset(&m, 0, sizeof m);
  m.hwnd = hwnd;
  m.message = message;
  m.wParam = wparam;
  m.lParam = lparam;
  ++count;
  return TRUE;
}

void WINAPI PostQuitMessage(int code) {
  std::lock_guard<std::mutex> hold(queuelock);
  // A flag, not a queue entry, so a full queue cannot lose it; a second call before it is taken
  // replaces the code.
  quitposted = true;
  quitcode = code;
}

BOOL WINAPI PeekMessageA(LPMSG msg, HWND, UINT, UINT, UINT remove) {
  // Pumped without the lock held: an event passed on through PostMessageA takes queuelock, which
  // is not recursive.
  facepumpevents();
  return take(msg, remove & PM_REMOVE) ? TRUE : FALSE;
}

BOOL WINAPI GetMessageA(LPMSG msg, HWND, UINT, UINT) {
  for (;;) {
    if (take(msg, true)) return msg->message == WM_QUIT ? FALSE : TRUE;
    facepumpevents();
    if (take(msg, true)) return msg->message == WM_QUIT ? FALSE : TRUE;
    // Posting wakes nobody, so an empty queue is polled about once a millisecond.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

BOOL WINAPI TranslateMessage(const MSG*) { return FALSE; }

LRESULT WINAPI DispatchMessageA(const MSG* msg) {
  // The quit message has a null hwnd and so reaches no procedure.
  if (!msg || msg->hwnd != handleof() || !window.alive || !window.proc) return 0;
  return window.proc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

LRESULT WINAPI DefWindowProcA(HWND hwnd, UINT message, WPARAM, LPARAM) {
  // As on Windows, closing destroys the window, which says so to its procedure.
  if (message == WM_CLOSE && hwnd == handleof() && window.alive) {
    WNDPROC proc = window.proc;
    window.visible = false;
    if (proc) proc(hwnd, WM_DESTROY, 0, 0);
    // Cleared only after the procedure returns, so the handle still counts as a live window while
    // WM_DESTROY is handled; from here CreateWindowExA can make another.
    window.alive = false;
  }
  return 0;
}

HCURSOR WINAPI SetCursor(HCURSOR cursor) {
  facesetcursor(cursor);
  return nullptr;
}
