// The stream family through which the music is read, decoded and played.
#pragma once

#include "platform/platform.h"
#include "sound/mpegengine.h"

// A byte stream with a position: closed when made, opened by its kind's open,
// then read or written. The checks every kind shares live here; the kinds
// supply the moving of bytes.
class binfile {
 public:
  binfile() = default;
  binfile(const binfile&) = delete;
  binfile& operator=(const binfile&) = delete;
  virtual ~binfile() = default;

  int read(void* buffer, int length);         // bytes delivered
  int write(const void* buffer, int length);  // bytes taken
  int seek(int position);                     // new position, or -1
  int close();                                // 0
  bool isreading() const { return mode & moderead; }
  bool iswriting() const { return mode & modewrite; }

 protected:
  enum { moderead = 1, modewrite = 2 };
  virtual int readbytes(void* buffer, int length);
  virtual int writebytes(const void* buffer, int length);
  virtual int seekto(int position);
  virtual void closestream() {}
  int mode = 0;
};

// A read-only stream over a block of memory that stays the caller's.
class mbinfile : public binfile {
 public:
  int open(const void* memory, int length, int openmode);

 protected:
  int readbytes(void* buffer, int length) override;
  int seekto(int position) override;

 private:
  const unsigned char* data = nullptr;
  int size = 0;
  int position = 0;
};

// Decodes MPEG audio read from another stream into PCM, 16-bit integers or
// 32-bit floats.
class ampegdecoder : public binfile {
 public:
  ~ampegdecoder() override;
  // sampleformat: 1 for 16-bit integers, 0 for 32-bit floats; ratereduction:
  // right shift of the rate, clamped to 0..2; channels: 1 or 2.
  int open(binfile& source, int& samplerate, int& stereo, int sampleformat, int ratereduction,
           int channels);

 protected:
  int readbytes(void* buffer, int length) override;
  void closestream() override;

 private:
  mpegengine engine;
  bool ended = false;
};

// Plays the PCM written to it on the wave device through a ring of blocks.
class ntplaybinfile : public binfile {
 public:
  ~ntplaybinfile() override;
  int open(int samplerate, int stereo, int sixteenbit, int blocklength, int blockcount);

 protected:
  int writebytes(const void* buffer, int length) override;
  void closestream() override;

 private:
  int startblock();  // index of a free block, waiting while all are queued
  void queueblock();
  void releaseall();

  HWAVEOUT device = nullptr;
  WAVEHDR* headers = nullptr;
  char* memory = nullptr;
  int blocksize = 0;
  int blocks = 0;
  int current = -1;  // block being filled, or none
  int filled = 0;    // bytes in it
};
