// Decodes the embedded music once, front to back, the way the pump reads it;
// prints the PCM byte count so a wrong decode cannot pass for a fast one.
#include <cstdio>

#include "assets/assets.h"
#include "sound/binfile.h"

int main() {
  static mbinfile file;
  static ampegdecoder decoder;
  static unsigned char buffer[16384];
  int rate = 0, stereo = 0;
  if (file.open(musicmp3, musicmp3size, 0) != 0 || decoder.open(file, rate, stereo, 1, 0, 2) != 0)
    return 1;
  long total = 0;
  for (int n; (n = decoder.read(buffer, sizeof buffer)) > 0;) total += n;
  std::printf("%ld\n", total);
  return total > 0 ? 0 : 1;
}
