// The decoding engine on libmpg123, reading the source stream through our
// own reader callbacks so nothing is copied or buffered twice.
#include <mpg123.h>

#include <cstring>

#include "sound/binfile.h"
#include "sound/mpegengine.h"

struct mpegengine::state {
  mpg123_handle* handle = nullptr;
  // What is left of the last decoded frame, in the library's own buffer.
  const unsigned char* pending = nullptr;
  std::size_t left = 0;
};

namespace {

mpg123_ssize_t readsource(void* source, void* buffer, size_t length) {
  const int n = static_cast<binfile*>(source)->read(buffer, static_cast<int>(length));
  return n < 0 ? -1 : n;
}

// The stream is read once, front to back: every seek is refused. libmpg123
// 1.31 (Debian 12) also takes no seek callback at all, but 1.32 (Debian 13)
// then refuses the open, and a program built on 12 meets 1.32 when its
// package is installed on 13.
off_t refuseseek(void*, off_t, int) { return -1; }

}  // namespace

// Decodes the next frame that has sound; false at the end or on an error.
// A format change delivers no sound of its own, so it is stepped over.
bool mpegengine::nextframe(state& s) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    off_t frame = 0;
    unsigned char* audio = nullptr;
    std::size_t bytes = 0;
    const int result = mpg123_decode_frame(s.handle, &frame, &audio, &bytes);
    if (result == MPG123_OK && bytes > 0) {
      s.pending = audio;
      s.left = bytes;
      return true;
    }
    if (result != MPG123_OK && result != MPG123_NEW_FORMAT) break;
  }
  s.pending = nullptr;
  s.left = 0;
  return false;
}

mpegengine::~mpegengine() { close(); }

int mpegengine::open(binfile& source, const mpegoptions& options, int& outputrate) {
  close();
  mpg123_init();
  state* s = new state;
  int error = 0;
  s->handle = mpg123_new(nullptr, &error);
  if (!s->handle) {
    delete s;
    return -1;
  }
  st = s;
  mpg123_param(s->handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
  mpg123_param(s->handle, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0);
  mpg123_param(s->handle, MPG123_DOWN_SAMPLE, options.ratereduction, 0);
  mpg123_format_none(s->handle);
  const int encoding = options.floatsamples ? MPG123_ENC_FLOAT_32 : MPG123_ENC_SIGNED_16;
  const int channels = options.channels == 2 ? MPG123_STEREO : MPG123_MONO;
  const long* list = nullptr;
  size_t count = 0;
  mpg123_rates(&list, &count);
  for (size_t i = 0; i < count; ++i)
    for (int shift = 0; shift <= 2; ++shift)
      mpg123_format(s->handle, list[i] >> shift, channels, encoding);
  if (mpg123_replace_reader_handle(s->handle, readsource, refuseseek, nullptr) != MPG123_OK ||
      mpg123_open_handle(s->handle, &source) != MPG123_OK) {
    close();
    return -1;
  }
  // Decode the first frame now: a stream whose first frame does not decode
  // is refused at open, not discovered at the first read.
  long rate = 0;
  int gotchannels = 0;
  int gotencoding = 0;
  if (!nextframe(*s) ||
      mpg123_getformat(s->handle, &rate, &gotchannels, &gotencoding) != MPG123_OK) {
    close();
    return -1;
  }
  outputrate = static_cast<int>(rate);
  return 0;
}

int mpegengine::decode(unsigned char* out, int capacity) {
  if (!st || capacity <= 0) return 0;
  if (st->left == 0 && !nextframe(*st)) return 0;
  const std::size_t n = st->left < static_cast<std::size_t>(capacity) ? st->left : capacity;
  std::memcpy(out, st->pending, n);
  st->pending += n;
  st->left -= n;
  return static_cast<int>(n);
}

void mpegengine::close() {
  if (!st) return;
  if (st->handle) {
    mpg123_close(st->handle);
    mpg123_delete(st->handle);
  }
  delete st;
  st = nullptr;
}
