/*
 * Presents an MPEG stream as a readable stream of PCM. Opening checks the first frame header,
 * rewinds the source and hands it to the engine; reads then pull from the engine until the request
 * is filled or nothing more comes. The source is only borrowed and must stay open meanwhile.
 */
#include "sound/binfile.h"
#include "sound/mpegheader.h"

ampegdecoder::~ampegdecoder() { engine.close(); }

int ampegdecoder::open(binfile& source, int& samplerate, int& stereo, int sampleformat,
                       int ratereduction, int channels) {
  close();
  unsigned char first[4];
  mpegheader header;
  if (source.seek(0) != 0 || source.read(first, 4) != 4 || !parsempegheader(first, header))
    return -1;
  // The check used up four bytes, and the engine starts at the source's current position.
  if (source.seek(0) != 0) return -1;
  const int reduction = ratereduction < 0 ? 0 : ratereduction > 2 ? 2 : ratereduction;
  const mpegoptions options = {sampleformat == 0, reduction, channels >= 2 ? 2 : 1};
  int rate = 0;
  if (engine.open(source, options, rate) != 0) return -1;
  samplerate = rate;
  stereo = options.channels == 2 ? 1 : 0;
  ended = false;
  mode = moderead;
  return 0;
}

int ampegdecoder::readbytes(void* buffer, int length) {
  auto* out = static_cast<unsigned char*>(buffer);
  int delivered = 0;
  // Once the music has run out it stays out, whatever the engine would say.
  while (!ended && delivered < length) {
    const int n = engine.decode(out + delivered, length - delivered);
    if (n <= 0)
      ended = true;
    else
      delivered += n;
  }
  return delivered;
}

void ampegdecoder::closestream() { engine.close(); }
