// The program's own image for the dump, on the web: the module's file, the
// .wasm bytes exactly as the page fetched and compiled them, copied once at
// start-up. A build gives the same file every time and nothing writes the
// copy, so the dump shows the same screens on every run.
#include <cstdlib>
#include <cstring>

#include "platform/web/webface.h"

namespace {

unsigned char* image = nullptr;
std::size_t imagelength = 0;

}  // namespace

void webloadimage() {
  if (image) return;
  imagelength = aqimagelength();
  image = static_cast<unsigned char*>(std::malloc(imagelength ? imagelength : 1));
  if (!image) {
    imagelength = 0;
    return;
  }
  if (imagelength) aqimagecopy(image);
}

HMODULE WINAPI GetModuleHandleA(LPCSTR name) {
  if (name) return nullptr;
  webloadimage();
  return reinterpret_cast<HMODULE>(image);
}

void copyimagebytes(void* dest, const void* base, std::size_t offset, std::size_t len) {
  auto* out = static_cast<unsigned char*>(dest);
  std::memset(out, 0, len);
  if (base != image || offset >= imagelength) return;
  const std::size_t n = imagelength - offset < len ? imagelength - offset : len;
  std::memcpy(out, image + offset, n);
}
