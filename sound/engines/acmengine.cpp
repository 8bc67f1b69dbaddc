// The decoding engine on Windows: the system's ACM MP3 codec (msacm32), which
// every Windows and Wine provide. We cut the stream into frames with our own
// header parser and hand the codec one frame per conversion.
//
// Limits: Layer III only, no free format; the stream ends at the first frame
// that is missing, cut short, or of another rate, layer or channel count than
// the first. The codec always gives 16-bit PCM with the stream's own rate and
// channels; channel mixing, rate reduction and float samples are done here.
// Everything is allocated at open; decode only moves bytes.
#include "platform/platform.h"

#include <mmreg.h>
#include <msacm.h>

#include <cstring>
#include <new>

#include "sound/binfile.h"
#include "sound/mpegengine.h"
#include "sound/mpegheader.h"

static_assert(sizeof(MPEGLAYER3WAVEFORMAT) == sizeof(WAVEFORMATEX) + MPEGLAYER3_WFX_EXTRA_BYTES);

namespace {

constexpr int maxframebytes = 2048;  // Layer III peaks at 1441 (MPEG-1, 320 kbit/s, 32 kHz)
constexpr int maxframesamples = 1152;
constexpr int pcmframes = 8;  // the codec yields up to two frames per call
constexpr int codecbytes = pcmframes * maxframesamples * 2 * 2;  // the PCM of one conversion
constexpr int maxgrowth = 4;                                     // mono 16-bit in, stereo float out

}  // namespace

struct mpegengine::state {
  binfile* source = nullptr;
  mpegoptions options{};
  mpegheader first{};
  HACMSTREAM stream = nullptr;
  ACMSTREAMHEADER header{};
  bool prepared = false;
  bool sourceended = false;  // no further frame: the codec is being flushed
  bool ended = false;        // the codec has given everything
  int pending = 0;           // bytes at the start of frame the codec has not taken yet

  // Rate reduction averages 1 << ratereduction input frames into one; a group
  // may straddle two conversions.
  int groupsum[2] = {0, 0};
  int groupcount = 0;

  int outlength = 0;
  int outposition = 0;

  unsigned char frame[maxframebytes];
  unsigned char pcm[codecbytes];
  unsigned char out[codecbytes * maxgrowth];

  int readframe();
  void convert(int n);
  int runcodec(int n, DWORD flags);
  bool refill();
};

// The next frame of the stream into frame; its length, or 0 where the stream ends.
int mpegengine::state::readframe() {
  if (source->read(frame, 4) != 4) return 0;
  mpegheader h;
  if (!parsempegheader(frame, h)) return 0;
  if (h.layer != first.layer || h.version != first.version || h.samplerate != first.samplerate ||
      h.channels != first.channels || h.framebytes < 4 || h.framebytes > maxframebytes)
    return 0;
  const int body = h.framebytes - 4;
  if (source->read(frame + 4, body) != body) return 0;
  return h.framebytes;
}

// Appends n bytes of the codec's PCM to out, in the format asked for.
void mpegengine::state::convert(int n) {
  const int inchannels = first.channels;
  const int frames = n / (2 * inchannels);
  const int group = 1 << options.ratereduction;
  const int outchannels = options.channels;
  unsigned char* to = out + outlength;
  for (int f = 0; f < frames; ++f) {
    for (int c = 0; c < inchannels; ++c) {
      short sample;
      std::memcpy(&sample, pcm + (f * inchannels + c) * 2, 2);
      groupsum[c] += sample;
    }
    if (++groupcount < group) continue;
    int value[2];
    for (int c = 0; c < inchannels; ++c) value[c] = groupsum[c] / group;
    groupsum[0] = groupsum[1] = 0;
    groupcount = 0;
    if (inchannels == 1) value[1] = value[0];
    if (outchannels == 1 && inchannels == 2) value[0] = (value[0] + value[1]) / 2;
    for (int c = 0; c < outchannels; ++c) {
      if (options.floatsamples) {
        const float sample = static_cast<float>(value[c]) / 32768.0f;
        std::memcpy(to, &sample, 4);
        to += 4;
      } else {
        const short sample = static_cast<short>(value[c]);
        std::memcpy(to, &sample, 2);
        to += 2;
      }
    }
  }
  outlength = static_cast<int>(to - out);
}

// One conversion of the first n bytes of frame (none for the END flush).
// What the codec leaves untaken, for want of room, moves to the front and is
// offered again next time. The PCM bytes made, or -1 when the codec refuses.
int mpegengine::state::runcodec(int n, DWORD flags) {
  header.cbSrcLength = static_cast<DWORD>(n);
  header.cbSrcLengthUsed = 0;
  header.cbDstLength = codecbytes;
  header.cbDstLengthUsed = 0;
  pending = 0;
  if (acmStreamConvert(stream, &header, flags) != MMSYSERR_NOERROR) return -1;
  const DWORD used = header.cbSrcLengthUsed;
  const DWORD made = header.cbDstLengthUsed;
  if (used > static_cast<DWORD>(n) || made > static_cast<DWORD>(codecbytes)) return -1;
  convert(static_cast<int>(made));
  // A codec that neither takes nor gives would be asked forever.
  if (used < static_cast<DWORD>(n) && (used > 0 || made > 0)) {
    pending = n - static_cast<int>(used);
    std::memmove(frame, frame + used, pending);
  }
  return static_cast<int>(made);
}

// Refills out from the next frame, or from the flush once the frames have run
// out; false when no more sound will come.
bool mpegengine::state::refill() {
  outlength = 0;
  outposition = 0;
  while (!ended) {
    if (pending > 0) {
      if (runcodec(pending, 0) < 0) sourceended = true;
    } else if (!sourceended) {
      const int n = readframe();
      if (n == 0 || runcodec(n, 0) < 0) sourceended = true;
    } else if (runcodec(0, ACM_STREAMCONVERTF_END) <= 0) {
      ended = true;
    }
    if (outlength > 0) return true;
  }
  return false;
}

mpegengine::~mpegengine() { close(); }

int mpegengine::open(binfile& source, const mpegoptions& options, int& outputrate) {
  close();
  st = new (std::nothrow) state;
  if (!st) return -1;
  state& s = *st;
  s.source = &source;
  s.options = options;
  if (s.options.ratereduction < 0) s.options.ratereduction = 0;
  if (s.options.ratereduction > 2) s.options.ratereduction = 2;
  s.options.channels = options.channels >= 2 ? 2 : 1;

  if (source.read(s.frame, 4) != 4 || !parsempegheader(s.frame, s.first) || s.first.layer != 3 ||
      s.first.framebytes < 4 || s.first.framebytes > maxframebytes) {
    close();
    return -1;
  }
  const int firstbytes = s.first.framebytes;
  if (source.read(s.frame + 4, firstbytes - 4) != firstbytes - 4) {
    close();
    return -1;
  }

  MPEGLAYER3WAVEFORMAT mp3{};
  mp3.wfx.wFormatTag = WAVE_FORMAT_MPEGLAYER3;
  mp3.wfx.nChannels = static_cast<WORD>(s.first.channels);
  mp3.wfx.nSamplesPerSec = static_cast<DWORD>(s.first.samplerate);
  mp3.wfx.nAvgBytesPerSec = static_cast<DWORD>(s.first.bitrate * 1000 / 8);
  mp3.wfx.nBlockAlign = 1;
  mp3.wfx.wBitsPerSample = 0;
  mp3.wfx.cbSize = MPEGLAYER3_WFX_EXTRA_BYTES;
  mp3.wID = MPEGLAYER3_ID_MPEG;
  mp3.fdwFlags = MPEGLAYER3_FLAG_PADDING_ISO;
  mp3.nBlockSize = static_cast<WORD>(firstbytes - s.first.padding);
  mp3.nFramesPerBlock = 1;
  // Nothing is trimmed: the sound lines up frame for frame with the stream.
  mp3.nCodecDelay = 0;

  WAVEFORMATEX pcm{};
  pcm.wFormatTag = WAVE_FORMAT_PCM;
  pcm.nChannels = mp3.wfx.nChannels;
  pcm.nSamplesPerSec = mp3.wfx.nSamplesPerSec;
  pcm.wBitsPerSample = 16;
  pcm.nBlockAlign = static_cast<WORD>(2 * pcm.nChannels);
  pcm.nAvgBytesPerSec = pcm.nSamplesPerSec * pcm.nBlockAlign;
  pcm.cbSize = 0;

  if (acmStreamOpen(&s.stream, nullptr, &mp3.wfx, &pcm, nullptr, 0, 0,
                    ACM_STREAMOPENF_NONREALTIME) != MMSYSERR_NOERROR) {
    s.stream = nullptr;
    close();
    return -1;
  }
  s.header.cbStruct = sizeof s.header;
  s.header.pbSrc = s.frame;
  s.header.cbSrcLength = maxframebytes;
  s.header.pbDst = s.pcm;
  s.header.cbDstLength = codecbytes;
  if (acmStreamPrepareHeader(s.stream, &s.header, 0) != MMSYSERR_NOERROR) {
    close();
    return -1;
  }
  s.prepared = true;
  // Decode until the first sound comes out, so a stream the codec cannot
  // decode fails here and not at the first read; that sound waits in s.out.
  // The codec holds its first frame back until it has seen the next.
  if (s.runcodec(firstbytes, ACM_STREAMCONVERTF_START) < 0 || (s.outlength == 0 && !s.refill())) {
    close();
    return -1;
  }
  outputrate = s.first.samplerate >> s.options.ratereduction;
  return 0;
}

int mpegengine::decode(unsigned char* out, int capacity) {
  if (!st || capacity <= 0) return 0;
  state& s = *st;
  int delivered = 0;
  while (delivered < capacity) {
    if (s.outposition == s.outlength && !s.refill()) break;
    int n = s.outlength - s.outposition;
    if (n > capacity - delivered) n = capacity - delivered;
    std::memcpy(out + delivered, s.out + s.outposition, n);
    s.outposition += n;
    delivered += n;
  }
  return delivered;
}

void mpegengine::close() {
  if (!st) return;
  if (st->stream) {
    if (st->prepared) {
      // Unprepare wants the lengths it was prepared with.
      st->header.cbSrcLength = maxframebytes;
      st->header.cbDstLength = codecbytes;
      acmStreamUnprepareHeader(st->stream, &st->header, 0);
    }
    acmStreamClose(st->stream, 0);
  }
  delete st;
  st = nullptr;
}
