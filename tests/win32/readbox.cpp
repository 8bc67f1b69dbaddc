// Test tool for the end-to-end runs under Wine: waits for a message box with
// the given title, prints its text, and presses its OK button.
// Usage: readbox TITLE [SECONDS]. Exit status 0 when a box was read, 1 when
// none appeared in time, 2 on bad usage.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Windows and Wine both give a message box's text the control id 0xFFFF.
constexpr int textid = 0xFFFF;

BOOL CALLBACK findstatic(HWND child, LPARAM found) {
  char name[16];
  if (GetClassNameA(child, name, sizeof name) && lstrcmpiA(name, "Static") == 0 &&
      GetWindowTextLengthA(child) > 0) {
    *reinterpret_cast<HWND*>(found) = child;
    return FALSE;
  }
  return TRUE;
}

// The box's text, once it has one; the box is filled in after it exists.
bool readtext(HWND box, char* text, int size) {
  HWND label = GetDlgItem(box, textid);
  if (!label) EnumChildWindows(box, findstatic, reinterpret_cast<LPARAM>(&label));
  return label && GetWindowTextA(label, text, size) > 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: readbox TITLE [SECONDS]\n");
    return 2;
  }
  const char* title = argv[1];
  const DWORD limit = (argc == 3 ? std::atoi(argv[2]) : 30) * 1000;
  const DWORD start = GetTickCount();
  char text[1024];
  for (;;) {
    HWND box = FindWindowA("#32770", title);
    if (box && IsWindowVisible(box) && readtext(box, text, sizeof text)) {
      std::printf("%s\n", text);
      std::fflush(stdout);
      PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                   reinterpret_cast<LPARAM>(GetDlgItem(box, IDOK)));
      return 0;
    }
    if (GetTickCount() - start > limit) return 1;
    Sleep(50);
  }
}
