// The stream objects and the audio pump, on the fake wave device.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "assets/assets.h"
#include "platform/posix/posix.h"
#include "show/audiopump.h"
#include "show/demo.h"
#include "show/rand.h"
#include "sound/mpegheader.h"
#include "sound/streams.h"
#include "tests/fake/fake.h"

namespace {

// The tests run on one thread, so nothing would free a queued block while a writer waits. The
// fake's sleep hook stands in for the passing of time: each sleep is recorded in sleeps, then
// device, if set, plays some of the queue. Without a device step, a writer that finds the ring
// full has nothing to wake it.
class sound : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::reset();
    listen();
  }
  // Kept apart from SetUp so that a test which calls fake::reset() midway can hook the sleeps
  // again.
  void listen() {
    fake::onsleep = [this](DWORD ms) {
      sleeps.push_back(ms);
      if (device) device();
    };
  }
  void TearDown() override { fake::reset(); }
  std::vector<DWORD> sleeps;
  std::function<void()> device;  // what the device does while the writer sleeps
  // The bytes wrap at 256, and as 7 is odd, 256 bytes in a row are all different before the
  // pattern repeats. Patterns with seeds 1, 2 and 3 differ at every index, so a mix-up between
  // buffers shows.
  static std::vector<std::uint8_t> pattern(int n, int seed) {
    std::vector<std::uint8_t> v(n);
    for (int i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 7 + seed);
    return v;
  }
};

TEST_F(sound, ringFillsBlocksInOrderAndWaitsWhenFull) {
  // The counts below rest on four blocks of 9216 bytes, each 2304 samples of 16-bit stereo at 4
  // bytes a sample.
  ASSERT_EQ(soundout.open(44100, 1, 1, 2304, 4), 0);
  const auto a = pattern(16384, 1), b = pattern(16384, 2), c = pattern(16384, 3);
  EXPECT_EQ(soundout.write(a.data(), 16384), 16384);
  EXPECT_EQ(fake::wave.queued.size(), 1u);  // 7168 bytes wait in the second block
  EXPECT_EQ(soundout.write(b.data(), 16384), 16384);
  EXPECT_EQ(fake::wave.queued.size(), 3u);  // 5120 bytes wait in the fourth
  EXPECT_TRUE(sleeps.empty());
  // The third write fills the fourth block, then needs the first two back.
  device = [] { fake::playblocks(1); };
  // By now 49152 bytes have been given: five blocks and 3072 bytes over. The first 4096 of this
  // write complete the fourth block. The fifth block and the remainder each need a free one, hence
  // two sleeps of 20 ms with one block played in each.
  EXPECT_EQ(soundout.write(c.data(), 16384), 16384);
  EXPECT_EQ(fake::wave.blocksplayed, 2);
  EXPECT_EQ(sleeps, (std::vector<DWORD>{20, 20}));
  for (const fake::call& w : fake::callsnamed("waveOutWrite")) {
    EXPECT_EQ(w.b, static_cast<std::intptr_t>(sizeof(WAVEHDR)));
    EXPECT_EQ(w.c, 9216);
  }
  // The device hears the bytes in the order written.
  std::vector<std::uint8_t> all(a);
  all.insert(all.end(), b.begin(), b.end());
  all.insert(all.end(), c.begin(), c.end());
  // The two blocks played are 18432 bytes: all of a and the first 2048 of b, so the comparison
  // crosses the join between two writes.
  ASSERT_EQ(fake::wave.played.size(), 2u * 9216);
  EXPECT_EQ(std::memcmp(fake::wave.played.data(), all.data(), 2 * 9216), 0);
  // The blocks came back in the lowest-numbered free order: 0 then 1.
  const auto writes = fake::callsnamed("waveOutWrite");
  ASSERT_EQ(writes.size(), 5u);
  EXPECT_EQ(writes[4].a, writes[0].a);
}

TEST_F(sound, closePlaysTheQueueButDropsAPartialBlock) {
  struct row {
    int bytes, queued;
  };
  for (const row r : {row{4 * 9216, 4}, row{3 * 9216 + 100, 3}}) {
    fake::reset();
    listen();
    sleeps.clear();
    device = nullptr;
    ASSERT_EQ(soundout.open(44100, 1, 1, 2304, 4), 0);
    const auto a = pattern(r.bytes, 5);
    EXPECT_EQ(soundout.write(a.data(), r.bytes), r.bytes);
    ASSERT_EQ(fake::wave.queued.size(), static_cast<std::size_t>(r.queued));
    device = [] { fake::playblocks(1); };
    EXPECT_EQ(soundout.close(), 0);
    // Waited every 50 ms until the queue had played, then closed (the shutdown's
    // order, reset before close, is the start-up tests' to hold).
    EXPECT_EQ(sleeps, std::vector<DWORD>(r.queued, 50));
    ASSERT_EQ(fake::wave.played.size(), r.queued * 9216u);
    EXPECT_EQ(std::memcmp(fake::wave.played.data(), a.data(), r.queued * 9216), 0);
    EXPECT_EQ(fake::countcalls("waveOutClose"), 1);
    EXPECT_FALSE(fake::wave.open);
    EXPECT_EQ(fake::countcalls("waveOutUnprepareHeader"), r.queued);
    // Closed: writes and a second close do nothing.
    EXPECT_EQ(soundout.write(a.data(), 10), 0);
    EXPECT_EQ(soundout.close(), 0);
    EXPECT_EQ(fake::countcalls("waveOutClose"), 1);
  }
}

TEST_F(sound, outputOpenFailsWithoutADevice) {
  fake::config.waveopen = MMSYSERR_BADDEVICEID;
  EXPECT_EQ(soundout.open(44100, 1, 1, 2304, 4), -1);
  EXPECT_FALSE(soundout.iswriting());
  const unsigned char byte = 0;
  EXPECT_EQ(soundout.write(&byte, 1), 0);
}

TEST_F(sound, memoryStreamReadsAndSeeks) {
  const unsigned char data[5] = {1, 2, 3, 4, 5};
  unsigned char out[8] = {0};
  EXPECT_EQ(musicfile.read(out, 3), 0);  // not open
  ASSERT_EQ(musicfile.open(data, 5, 0), 0);
  EXPECT_EQ(musicfile.write(data, 1), 0);
  EXPECT_EQ(musicfile.read(out, 0), 0);
  EXPECT_EQ(musicfile.read(out, -4), 0);
  EXPECT_EQ(musicfile.read(out, 3), 3);
  // Eight bytes asked for with two left: a read gives what there is, and only the next one returns
  // 0.
  EXPECT_EQ(musicfile.read(out + 3, 8), 2);
  EXPECT_EQ(musicfile.read(out, 8), 0);
  EXPECT_EQ(std::memcmp(out, data, 5), 0);
  EXPECT_EQ(musicfile.seek(1), 1);
  // Position 6 lies beyond the five bytes. The refused seek leaves the position at 1, which the
  // next read proves by giving data[1], the value 2.
  EXPECT_EQ(musicfile.seek(6), -1);
  EXPECT_EQ(musicfile.read(out, 1), 1);
  EXPECT_EQ(out[0], 2);
}

TEST_F(sound, headerParserKnowsTheFormats) {
  struct row {
    unsigned char b[4];
    int valid, version, layer, bitrate, rate, bytes;
  };
  // The version is held times ten, so 25 is MPEG 2.5. Frame bytes are rounded down: 144 * 128000 /
  // 44100 gives 417, and the padding bit of the second row makes it 418. Layer 1 counts in slots
  // of 4 bytes and rounds before multiplying: 12 * 288000 / 44100 gives 78 slots, so 312.
  const row rows[] = {
      {{0xFF, 0xFB, 0x90, 0x44}, 1, 10, 3, 128, 44100, 417},
      {{0xFF, 0xFB, 0x92, 0x64}, 1, 10, 3, 128, 44100, 418},
      {{0xFF, 0xFB, 0x94, 0x64}, 1, 10, 3, 128, 48000, 384},
      {{0xFF, 0xF3, 0x94, 0x64}, 1, 20, 3, 80, 24000, 240},
      {{0xFF, 0xE3, 0x94, 0x64}, 1, 25, 3, 80, 12000, 480},
      {{0xFF, 0xFD, 0x90, 0x44}, 1, 10, 2, 160, 44100, 522},
      {{0xFF, 0xFF, 0x90, 0x44}, 1, 10, 1, 288, 44100, 312},
      {{0xFF, 0xFB, 0x00, 0x44}, 1, 10, 3, 0, 44100, 0},  // free format
      {{0xFF, 0xFB, 0xF0, 0x44}, 0, 0, 0, 0, 0, 0},       // bit-rate index 15
      {{0xFF, 0xFB, 0x9C, 0x44}, 0, 0, 0, 0, 0, 0},       // rate index 3
      {{0xFF, 0xEB, 0x90, 0x44}, 0, 0, 0, 0, 0, 0},       // reserved version
      {{0xFF, 0xF9, 0x90, 0x44}, 0, 0, 0, 0, 0, 0},       // reserved layer
      {{0xFF, 0xFB, 0x90, 0x46}, 0, 0, 0, 0, 0, 0},       // reserved emphasis
      {{0xFE, 0xFB, 0x90, 0x44}, 0, 0, 0, 0, 0, 0},       // no sync
  };
  for (const row& r : rows) {
    mpegheader h{};
    ASSERT_EQ(parsempegheader(r.b, h), r.valid) << std::hex << int(r.b[1]) << int(r.b[2]);
    // For a refused header only the return value counts; the zeros in those rows are not compared.
    if (!r.valid) continue;
    EXPECT_EQ(h.version, r.version);
    EXPECT_EQ(h.layer, r.layer);
    EXPECT_EQ(h.bitrate, r.bitrate);
    EXPECT_EQ(h.samplerate, r.rate);
    EXPECT_EQ(h.framebytes, r.bytes);
  }
}

class decoder : public sound {
 protected:
  // Opening both again starts the music from its first byte, which lets a test decode it twice.
  int open() {
    musicfile.open(musicmp3, musicmp3size, 0);
    return musicdecoder.open(musicfile, rate, stereo, 1, 0, 2);
  }
  int rate = 0, stereo = 0;
};

TEST_F(decoder, embeddedMusicReadsInExactCountsThenEnds) {
  ASSERT_EQ(open(), 0);
  EXPECT_EQ(rate, 44100);
  EXPECT_EQ(stereo, 1);
  static unsigned char buffer[16384];
  int full = 0, total = 0, n = 0;
  // A short count ends the loop and stays in n, so the last piece is added after it: 108 * 16384 +
  // 9216 = 1778688 bytes, or 386 frames of 4608.
  while ((n = musicdecoder.read(buffer, 16384)) == 16384) {
    ++full;
    total += n;
  }
  EXPECT_EQ(full, 108);
  EXPECT_EQ(n, 9216);
  total += n;
  EXPECT_EQ(total, 1778688);
  // Past the end: nothing delivered and the buffer untouched.
  std::memset(buffer, 0xA5, sizeof buffer);
  // The pump test for the end of the music depends on this: its buffer keeps its old contents once
  // reads deliver nothing.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(musicdecoder.read(buffer, 16384), 0);
  for (unsigned char v : buffer) ASSERT_EQ(v, 0xA5);
}

TEST_F(decoder, readsAreSeamlessWhateverTheirSize) {
  ASSERT_EQ(open(), 0);
  std::vector<unsigned char> whole(1778688);
  ASSERT_EQ(musicdecoder.read(whole.data(), static_cast<int>(whole.size())), 1778688);
  ASSERT_EQ(open(), 0);
  // The 16 extra bytes are a guard: the last read asks for more than is left, and they must keep
  // their 0xCC.
  std::vector<unsigned char> pieces(whole.size() + 16, 0xCC);
  std::size_t at = 0;
  // The sizes fall on both sides of the 4608-byte frame: tiny reads, one exact frame, several
  // frames and a part, and 9215, one byte short of two frames.
  const int sizes[] = {1, 3, 4608, 2560, 16384, 7, 9215};
  for (int i = 0; at < whole.size(); ++i) {
    const int ask = sizes[i % 7];
    const int n = musicdecoder.read(pieces.data() + at, ask);
    ASSERT_GE(n, 0);
    // A count below the request is allowed only when it reaches the end. This also stops the loop
    // from spinning on reads of 0.
    ASSERT_TRUE(n == ask || at + n == whole.size()) << at;
    at += n;
  }
  EXPECT_EQ(at, whole.size());
  EXPECT_EQ(std::memcmp(pieces.data(), whole.data(), whole.size()), 0);
  for (std::size_t i = whole.size(); i < pieces.size(); ++i) ASSERT_EQ(pieces[i], 0xCC);
  // The first 16384 bytes: three whole frames and 2560 bytes of the fourth.
  EXPECT_EQ(16384 - 3 * 4608, 2560);
}

TEST_F(decoder, refusesWhatDoesNotStartWithADecodableFrame) {
  std::vector<unsigned char> shifted(musicmp3, musicmp3 + 4096);
  shifted.insert(shifted.begin(), 0x00);  // a valid stream one byte late
  std::vector<unsigned char> truncated(musicmp3, musicmp3 + 40);
  // The header is the valid one of the parser test, for a frame of 417 bytes, but the array holds
  // 64. A good header alone must not be enough to open.
  const unsigned char garbage[64] = {0xFF, 0xFB, 0x90, 0x44, 0xDE, 0xAD};
  struct row {
    const char* what;
    const unsigned char* data;
    int length;
  };
  const row rows[] = {
      {"empty", musicmp3, 0},
      {"not a header", reinterpret_cast<const unsigned char*>("ID3\3\0\0\0\0\0\0hello world"), 20},
      {"header one byte late", shifted.data(), static_cast<int>(shifted.size())},
      {"first frame cut short", truncated.data(), static_cast<int>(truncated.size())},
      {"header then garbage", garbage, sizeof garbage},
  };
  for (const row& r : rows) {
    // The stream itself opens for every row, even with length 0; the refusal has to come from the
    // decoder.
    ASSERT_EQ(musicfile.open(r.data, r.length, 0), 0);
    EXPECT_EQ(musicdecoder.open(musicfile, rate, stereo, 1, 0, 2), -1) << r.what;
    unsigned char b[16] = {0};
    EXPECT_EQ(musicdecoder.read(b, 16), 0) << r.what;
  }
}

// The hook is a plain function and can't capture anything, so it reaches the current test's step
// through this variable.
std::function<void()> waitstep;
void onwait(HANDLE, DWORD) {
  if (waitstep) waitstep();
}

class pump : public sound {
 protected:
  void SetUp() override {
    sound::SetUp();
    ASSERT_EQ(soundout.open(44100, 1, 1, 2304, 4), 0);
    musicfile.open(musicmp3, musicmp3size, 0);
    int rate, stereo;
    ASSERT_EQ(musicdecoder.open(musicfile, rate, stereo, 1, 0, 2), 0);
    stopevent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    device = [] { fake::playblocks(1); };
    posixwaitobserver = onwait;
  }
  void TearDown() override {
    posixwaitobserver = nullptr;
    waitstep = nullptr;
    sound::TearDown();
  }
  // Runs the pump on this thread for n turns, calling before(i) as turn i
  // begins; returns what each whole turn wrote, as the device played it.
  std::vector<std::vector<std::uint8_t>> run(int n, std::function<void(int)> before) {
    int turn = 0;
    // One turn more than asked: the last turn's partial block is never heard.
    waitstep = [&] {
      if (turn == n + 1) {
        SetEvent(stopevent);
        return;
      }
      if (before) before(turn);
      ++turn;
    };
    EXPECT_EQ(audiopump(nullptr), 0u);
    waitstep = nullptr;
    soundout.close();  // plays out the queue; the partial block is dropped
    std::vector<std::vector<std::uint8_t>> out;
    for (std::size_t at = 0; out.size() < static_cast<std::size_t>(n); at += 16384)
      out.emplace_back(fake::wave.played.begin() + at, fake::wave.played.begin() + at + 16384);
    return out;
  }
  static std::vector<std::uint8_t> decoded() {
    mbinfile file;
    ampegdecoder d;
    int rate, stereo;
    file.open(musicmp3, musicmp3size, 0);
    d.open(file, rate, stereo, 1, 0, 2);
    std::vector<std::uint8_t> pcm(1778688);
    d.read(pcm.data(), static_cast<int>(pcm.size()));
    return pcm;
  }
};

TEST_F(pump, silenceThenTheMusicFromItsStart) {
  const auto out = run(8, [](int turn) {
    if (turn == 3) musicon = 1;
  });
  ASSERT_EQ(out.size(), 8u);
  for (int t = 0; t < 3; ++t)
    for (std::uint8_t v : out[t]) ASSERT_EQ(v, 0) << t;
  const auto music = decoded();
  // Turn 3 must match the music from byte 0: the silent turns read nothing from the decoder.
  for (int t = 3; t < 8; ++t)
    EXPECT_EQ(std::memcmp(out[t].data(), music.data() + 16384 * (t - 3), 16384), 0) << t;
}

TEST_F(pump, shortReadKeepsTheOldTailThenLoops) {
  musicon = 1;
  const auto out = run(112, nullptr);
  ASSERT_EQ(out.size(), 112u);
  const auto music = decoded();
  // Turn 108 got the last 9216 bytes; its rest is still turn 107's tail.
  EXPECT_EQ(std::memcmp(out[108].data(), music.data() + 16384 * 108, 9216), 0);
  EXPECT_EQ(std::memcmp(out[108].data() + 9216, out[107].data() + 9216, 7168), 0);
  // Reads now return 0, so the pump goes on writing the same buffer: what repeats is the last
  // 16384 bytes, not the music from its start.
  for (int t = 109; t < 112; ++t) EXPECT_EQ(out[t], out[108]) << t;
}

TEST_F(pump, noiseWinsAndCorruptsAHundredBytesATurn) {
  // The places and values of the noise come from this generator, so the two bytes checked in turn
  // 4 depend on these draws being made first.
  for (int i = 0; i < 22; ++i) crt::rand();  // the draws of the start-up and the show
  musicon = 1;
  const auto out = run(10, [](int turn) {
    if (turn == 4) noiseon = 1;
  });
  ASSERT_EQ(out.size(), 10u);
  const auto music = decoded();
  EXPECT_EQ(std::memcmp(out[3].data(), music.data() + 16384 * 3, 16384), 0);
  // The first noise turn: the last music with the stores on top.
  EXPECT_EQ(out[4][10311], 0x0F);
  EXPECT_EQ(out[4][13670], 0x67);
  for (int t = 4; t < 10; ++t) {
    int changed = 0;
    for (int i = 0; i < 16384; ++i) changed += out[t][i] != out[t - 1][i];
    // Fewer than 100 may differ, as two stores can hit the same byte or write the value already
    // there.
    EXPECT_LE(changed, 100) << t;
    EXPECT_GT(changed, 50) << t;
  }
  EXPECT_EQ(crt::randstate, [] {
    crt::randstate = 1;
    for (int i = 0; i < 22 + 7 * 200; ++i) crt::rand();
    return crt::randstate;
  }());
  // The decoder stayed where the last music turn left it.
  std::vector<std::uint8_t> next(16384);
  // Turns 0 to 3 took 4 * 16384 bytes. The noise turns read none, though musicon was still set, so
  // the next read begins at turn 4's music.
  ASSERT_EQ(musicdecoder.read(next.data(), 16384), 16384);
  EXPECT_EQ(std::memcmp(next.data(), music.data() + 16384 * 4, 16384), 0);
}

TEST_F(pump, stopBeforeTheFirstWaitWritesNothing) {
  // The event is set before the pump starts and waitstep is empty, so the pump's first wait
  // already finds the stop.
  SetEvent(stopevent);
  EXPECT_EQ(audiopump(nullptr), 0u);
  EXPECT_EQ(fake::countcalls("waveOutWrite"), 0);
  EXPECT_EQ(stopevent, nullptr);  // the pump closed it
  EXPECT_EQ(soundout.close(), 0);
  EXPECT_TRUE(fake::wave.played.empty());
}

}  // namespace
