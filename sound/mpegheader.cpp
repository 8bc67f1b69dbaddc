/*
 * Validates a four-byte MPEG audio frame header, unpacks its fields and works out the frame's
 * length from them.
 */
#include "sound/mpegheader.h"

namespace {

// kbit/s by [MPEG-1 ? 0 : 1][layer - 1][index]; index 0 is free format.
constexpr short bitrates[2][3][15] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};

// These are the MPEG-1 rates; a right shift halves them for MPEG-2 and quarters them for MPEG-2.5.
constexpr int rates[3] = {44100, 48000, 32000};

}  // namespace

int parsempegheader(const unsigned char* b, mpegheader& h) {
  if (b[0] != 0xFF || (b[1] & 0xE0) != 0xE0) return 0;
  const int versionbits = (b[1] >> 3) & 3;
  const int layerbits = (b[1] >> 1) & 3;
  const int bitrateindex = b[2] >> 4;
  const int rateindex = (b[2] >> 2) & 3;
  // Must come before the table lookups: layer bits 0 would give layer 4, and bitrate index 15 or
  // rate index 3 would run past a row's end.
  if (versionbits == 1 || layerbits == 0 || bitrateindex == 15 || rateindex == 3) return 0;
  if ((b[3] & 3) == 2) return 0;  // reserved emphasis
  h.version = versionbits == 3 ? 10 : versionbits == 2 ? 20 : 25;
  h.layer = 4 - layerbits;
  h.protection = !(b[1] & 1);
  const bool mpeg1 = h.version == 10;
  h.bitrate = bitrates[mpeg1 ? 0 : 1][h.layer - 1][bitrateindex];
  h.samplerate = rates[rateindex] >> (mpeg1 ? 0 : h.version == 20 ? 1 : 2);
  h.padding = (b[2] >> 1) & 1;
  h.mode = b[3] >> 6;
  h.modeextension = (b[3] >> 4) & 3;
  h.emphasis = b[3] & 3;
  h.channels = h.mode == 3 ? 1 : 2;
  h.samples = h.layer == 1 ? 384 : (h.layer == 3 && !mpeg1) ? 576 : 1152;
  if (h.bitrate == 0) {
    h.framebytes = 0;
  } else if (h.layer == 1) {
    h.framebytes = (12000 * h.bitrate / h.samplerate + h.padding) * 4;
  } else {
    // FF FB 90 00 gives 1152 / 8 * 1000 * 128 / 44100 = 417 bytes; with the padding bit set, 418.
    h.framebytes = h.samples / 8 * 1000 * h.bitrate / h.samplerate + h.padding;
  }
  return 1;
}
