// Windows face: the real USER32, KERNEL32, DirectDraw and waveOut answer the
// core's calls directly, so all that is left here is the entry point. The C
// run time calls WinMain and hands its result to exit.
#include "platform/platform.h"
#include "show/demo.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandline, int) {
  return demomain(instance, nullptr, commandline, SW_SHOWDEFAULT);
}
