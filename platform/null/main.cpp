// The null face's entry point: the show on its own image, its result the
// exit status.
#include "platform/posix/posix.h"
#include "show/demo.h"

int main() {
  char commandline[] = "";
  return demomain(GetModuleHandleA(nullptr), nullptr, commandline, SW_SHOWDEFAULT);
}
