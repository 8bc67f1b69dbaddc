// Turns LAME's free-format frames into the show's fixed, unpadded 128 kbit/s
// frames by moving their main data through the bit reservoir.
// Usage: mp3repack in.mp3 frames out.mp3
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/music/filebytes.h"
#include "tools/music/mp3frames.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: mp3repack in.mp3 frames out.mp3\n");
    return 2;
  }
  char* end = nullptr;
  const unsigned long count = std::strtoul(argv[2], &end, 10);
  if (*end != '\0' || count == 0) {
    std::fprintf(stderr, "mp3repack: bad frame count '%s'\n", argv[2]);
    return 2;
  }
  mp3::Bytes in, out;
  if (!mp3::readFile(argv[1], in)) {
    std::fprintf(stderr, "mp3repack: cannot read %s\n", argv[1]);
    return 1;
  }
  std::string error;
  if (!mp3::repack(in, count, out, error)) {
    std::fprintf(stderr, "mp3repack: %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  if (!mp3::writeFile(argv[3], out)) {
    std::fprintf(stderr, "mp3repack: cannot write %s\n", argv[3]);
    return 1;
  }
  return 0;
}
