// The frame header parser over arbitrary bytes: it reads four bytes and no
// more, refuses every reserved field and describes only frames that exist.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#include "sound/mpegheader.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool oneof(int v, std::initializer_list<int> set) {
  for (int s : set)
    if (v == s) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Every position, the last one ending on the input's last byte.
  for (std::size_t i = 0; i + 4 <= size && i < 64; ++i) {
    const unsigned char* b = data + i;
    mpegheader h;
    const int valid = parsempegheader(b, h);
    check(valid == 0 || valid == 1);
    const bool reserved = b[0] != 0xFF || (b[1] & 0xE0) != 0xE0 || ((b[1] >> 3) & 3) == 1 ||
                          ((b[1] >> 1) & 3) == 0 || (b[2] >> 4) == 15 || ((b[2] >> 2) & 3) == 3 ||
                          (b[3] & 3) == 2;
    check(valid == !reserved);
    if (!valid) continue;
    check(oneof(h.version, {10, 20, 25}) && h.layer >= 1 && h.layer <= 3);
    check(oneof(h.samplerate, {44100, 48000, 32000, 22050, 24000, 16000, 11025, 12000, 8000}));
    check((h.version == 10) == (h.samplerate >= 32000));
    check(h.protection == !(b[1] & 1) && h.padding == ((b[2] >> 1) & 1));
    check(h.channels == (h.mode == 3 ? 1 : 2) && h.mode >= 0 && h.mode <= 3);
    check(oneof(h.samples, {384, 576, 1152}));
    if ((b[2] >> 4) == 0) {
      check(h.bitrate == 0 && h.framebytes == 0);
    } else {
      check(h.bitrate >= 8 && h.bitrate <= 448);
      // A frame holds its header and, at the lowest rates, little more.
      check(h.framebytes >= 4 + h.padding && h.framebytes <= 2881 + 3);
    }
  }
  return 0;
}
