// Checks the show's music stream frame by frame and says what is wrong.
// Usage: mp3check music.mp3 [frames]   (386 frames unless told)
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/music/filebytes.h"
#include "tools/music/mp3frames.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: mp3check music.mp3 [frames]\n");
    return 2;
  }
  const std::size_t count = argc == 3 ? std::strtoul(argv[2], nullptr, 10) : 386;
  mp3::Bytes s;
  if (!mp3::readFile(argv[1], s)) {
    std::fprintf(stderr, "mp3check: cannot read %s\n", argv[1]);
    return 1;
  }
  const auto bad = mp3::checkFixedStream(s, count);
  for (const std::string& b : bad) std::fprintf(stderr, "%s: %s\n", argv[1], b.c_str());
  if (!bad.empty()) return 1;
  std::printf("%s: %zu frames of %zu bytes, %zu bytes, all as required\n", argv[1], count,
              mp3::kFixedFrameBytes, s.size());
  return 0;
}
