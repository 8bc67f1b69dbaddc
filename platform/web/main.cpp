// The web face's entry point: the page starts the module once the visitor
// has clicked (sound and full screen need that gesture), the show runs on
// its fiber, and the page is told when the program has ended.
#include "platform/web/webface.h"
#include "show/demo.h"

namespace {

char commandline[] = "";  // a link gives the program no arguments

int show() { return demomain(GetModuleHandleA(nullptr), nullptr, commandline, SW_SHOWDEFAULT); }

}  // namespace

int main() {
  aqholdruntime();
  webloadimage();
  const int status = webrun(show);
  aqended(status);
  return status;
}
