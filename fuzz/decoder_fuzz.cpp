// Arbitrary bytes in place of the music, through the memory stream and the
// decoder as the program opens them, then read in a mix of sizes: the open
// gives 0 or -1, no read gives more than it was asked for or writes past its
// count, and after the first short read every read gives 0.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "sound/binfile.h"
#include "sound/mpegheader.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

constexpr int guard = 64;
constexpr int largest = 20000;
constexpr unsigned char unwritten = 0xA5;
unsigned char buffer[largest + guard];

// Read sizes: the pump's, a frame's, odd ones and single bytes, in an order
// drawn from the input so that every input reads the same way every time.
constexpr int sizes[] = {16384, 4608, 1, 3, 4096, 999, largest, 2, 1152, 16383, 17, 8192};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return 0;
  mbinfile file;
  ampegdecoder decoder;
  check(file.open(data, static_cast<int>(size), 0) == 0);
  int rate = -1, stereo = -1;
  const int opened = decoder.open(file, rate, stereo, 1, 0, 2);
  check(opened == 0 || opened == -1);
  mpegheader first;
  if (size < 4 || !parsempegheader(data, first)) check(opened == -1);
  if (opened != 0) {
    check(!decoder.isreading() && decoder.read(buffer, 16384) == 0);
    return 0;
  }
  check(stereo == 1 && rate >= 8000 && rate <= 48000);

  std::uint32_t pick = 2166136261u;
  for (std::size_t i = 0; i < size && i < 16; ++i) pick = (pick ^ data[i]) * 16777619u;
  bool ended = false;
  long total = 0;
  for (int turn = 0, after = 0; after < 3; ++turn) {
    check(turn < (1 << 20));  // the end always comes
    pick = pick * 1103515245u + 12345u;
    const int asked = sizes[(pick >> 16) % (sizeof sizes / sizeof sizes[0])];
    std::memset(buffer, unwritten, sizeof buffer);
    const int got = decoder.read(buffer, asked);
    check(got >= 0 && got <= asked);
    for (int i = got; i < asked + guard; ++i) check(buffer[i] == unwritten);
    if (ended) {
      check(got == 0);
      ++after;
    }
    if (got < asked) ended = true;
    total += got;
  }
  check(total % 4 == 0);  // whole stereo sample frames
  return 0;
}
