// MPEG audio frame headers (MPEG-1, MPEG-2 and MPEG-2.5, Layers I to III).
#pragma once

struct mpegheader {
  int version;     // 10 for MPEG-1, 20 for MPEG-2, 25 for MPEG-2.5
  int layer;       // 1 to 3
  int protection;  // 1 when a CRC follows the header
  int bitrate;     // kbit/s; 0 for free format
  int samplerate;  // Hz
  int padding;     // 0 or 1
  int mode;        // 0 stereo, 1 joint stereo, 2 dual channel, 3 mono
  int modeextension;
  int emphasis;
  int channels;
  int samples;     // sample frames per frame
  int framebytes;  // whole frame with header; 0 for free format
};

// 1 when the four bytes at b form a valid header (filled into h), else 0.
int parsempegheader(const unsigned char* b, mpegheader& h);
