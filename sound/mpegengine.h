// What the decoder needs of an MPEG audio engine, the one platform choice
// inside the core: the build takes sound/engines/acmengine.cpp (the system's
// ACM codec) on Windows, sound/engines/mpg123engine.cpp (libmpg123) elsewhere.
#pragma once

class binfile;

struct mpegoptions {
  int floatsamples;   // 32-bit float samples instead of 16-bit integers
  int ratereduction;  // right shift of the output rate, 0 to 2
  int channels;       // 1 or 2 output channels
};

class mpegengine {
 public:
  mpegengine() = default;
  mpegengine(const mpegengine&) = delete;
  mpegengine& operator=(const mpegengine&) = delete;
  ~mpegengine();

  // Starts on the stream at source's current position and decodes its first
  // frame; 0 with the output rate stored, or -1. Reads source during open
  // and decode, so it must stay open while the engine is.
  int open(binfile& source, const mpegoptions& options, int& outputrate);
  // Up to capacity bytes of PCM, seamless from call to call; 0 at the end.
  int decode(unsigned char* out, int capacity);
  void close();

 private:
  struct state;
  static bool nextframe(state& s);
  state* st = nullptr;
};
