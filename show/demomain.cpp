#include "show/demo.h"

#include <cstdlib>

#include "assets/assets.h"
#include "show/audiopump.h"
#include "show/display.h"
#include "show/rand.h"
#include "show/sequencer.h"
#include "sound/streams.h"

HWND demowindow = nullptr;
HANDLE stopevent = nullptr;
HANDLE audiothread = nullptr;
const void* imagebase = nullptr;
std::atomic<std::int32_t> musicon{0};
std::atomic<std::int32_t> noiseon{0};

const char* const demotitle = ".amberquillon.";
const char* const demoerrortitle = ".amberquillon.ERROR";

namespace {

WNDCLASSA democlass = {0,       demowndproc, 0,       0,       nullptr,
                       nullptr, nullptr,     nullptr, nullptr, demotitle};

int fail(const char* message) {
  MessageBoxA(nullptr, message, demoerrortitle, MB_OK);
  return 0;
}

void messageloop() {
  MSG message;
  for (;;) {
    if (PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE)) {
      if (GetMessageA(&message, nullptr, 0, 0) == 0) return;
      TranslateMessage(&message);
      DispatchMessageA(&message);
    } else {
      drawframe();
    }
  }
}

void shutdown() {
  // Gives up exclusive mode while the DirectDraw object still exists; releasedisplay then clears
  // the pointer.
  if (ddobject) ddobject->SetCooperativeLevel(demowindow, DDSCL_NORMAL);
  SetEvent(stopevent);
  releasedisplay();
  // The pump closes the event itself on its way out; the streams wait for it.
  if (audiothread) WaitForSingleObject(audiothread, INFINITE);
  soundout.close();
  musicfile.close();
}

}  // namespace

// Draws 0 to 99, so 10 succeeds on 0 to 9. Each call advances the shared generator and so shifts
// all later draws.
int percentchance(int percent) { return crt::rand() % 100 < percent ? 1 : 0; }

int demomain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  democlass.hInstance = instance;
  RegisterClassA(&democlass);
  demowindow = CreateWindowExA(WS_EX_TOPMOST, demotitle, demotitle, WS_POPUP, 0, 0, 640, 480,
                               nullptr, nullptr, instance, nullptr);

  // Sound is opened while the window is still hidden and the display mode unchanged, so a failure
  // message appears on the ordinary desktop.
  if (soundout.open(44100, 1, 1, 2304, 4) != 0) return fail("Sorry, this demo needs SOUND!");
  if (musicfile.open(musicmp3, musicmp3size, 0) != 0) return fail("STOP PLAYING WITH THE EXE!");
  int samplerate = 0;
  int stereo = 0;
  if (musicdecoder.open(musicfile, samplerate, stereo, 1, 0, 2) != 0)
    return fail("Sorry, your computer does not support DCT coded audio");
  // Never taken: the generator's fixed seed makes this first draw 16838,
  // 38 of 100. It stays for the value it uses up, on which every dot pair's
  // frame depends.
  if (percentchance(10)) return fail("Sorry, your computer does not support DCT coded audio");

  stopevent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (!demowindow) std::exit(1);
  ShowWindow(demowindow, SW_SHOW);
  if (!initdisplay(demowindow)) return 0;
  // Needs the primary surface from initdisplay, whose pixel format shapes the ramp.
  buildgrayramp();
  imagebase = GetModuleHandleA(nullptr);

  // Without its stop event the pump could never be told to end and the
  // shutdown would wait for it for ever: the show then plays without sound.
  if (stopevent) {
    audiothread = CreateThread(nullptr, 0, audiopump, nullptr, 0, nullptr);
    SetThreadPriority(audiothread, THREAD_PRIORITY_HIGHEST);
  }

  messageloop();
  shutdown();
  return 0;
}

LRESULT CALLBACK demowndproc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_DESTROY:
    case WM_CLOSE:
      PostQuitMessage(0);
      break;
    case WM_SETCURSOR:
      // A null cursor hides the pointer, and democlass names none for the default handling to put
      // back.
      SetCursor(nullptr);
      break;
    default:
      break;
  }
  return DefWindowProcA(window, message, wparam, lparam);
}
