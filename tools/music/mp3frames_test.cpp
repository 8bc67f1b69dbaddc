/*
 * Exercises mp3::repack on hand-made free-format streams and mp3::checkFixedStream on the
 * committed music. FreeStream collects main data through add() and turns it into whole frames with
 * bytes(), which go to repack. The helpers mainData() and mainDataBegins() parse the repacked
 * frames again, so the tests can compare both the bytes and where they were placed. The checker is
 * tested the other way round: a stream that passes is damaged in one place and the report must
 * name that fault.
 */
#include "tools/music/mp3frames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tools/music/filebytes.h"

namespace {

using mp3::Bytes;

constexpr std::size_t kSide = 36;  // header and stereo side information
// 417 - 36 = 381 bytes of main data area per fixed frame; the expected numbers in the repack tests
// follow from this.
constexpr std::size_t kArea = mp3::kFixedFrameBytes - kSide;

// A free-format stream made by hand: frames of one slot size whose data areas
// are filled from `joined`, the reservoir as a decoder sees it.
struct FreeStream {
  // Leaves an area of 564 bytes, more than the 381 of a fixed frame, so an input frame can hold
  // data that only fits the output by reaching back.
  std::size_t slot = 600;
  struct Frame {
    int mainDataBegin;
    int bytes;
    // 0x64 is joint stereo with mode extension 2 (mid/side on); 0x44 clears the extension.
    std::uint8_t modeByte = 0x64;
  };
  std::vector<Frame> frames;
  Bytes joined;

  std::size_t area() const { return slot - kSide; }

  // Main data for frame n, `back` bytes before its area, filled with a
  // pattern that tells the frames apart.
  void add(int back, int bytes, std::uint8_t mode = 0x64) {
    // The frame number comes from the call order, so frames must be added first to last.
    const std::size_t n = frames.size();
    frames.push_back({back, bytes, mode});
    // Grows the reservoir to the end of this frame's area before the fill. Data must fit in area()
    // + back bytes and start no earlier than the reservoir does, or at() throws.
    joined.insert(joined.end(), (n + 1) * area() - joined.size(), std::uint8_t{0});
    const std::size_t begin = n * area() - static_cast<std::size_t>(back);
    for (int i = 0; i < bytes; ++i) joined.at(begin + static_cast<std::size_t>(i)) = pattern(n, i);
  }

  static std::uint8_t pattern(std::size_t n, int i) {
    return static_cast<std::uint8_t>(0x11 + n * 37 + static_cast<std::size_t>(i) * 7);
  }

  Bytes bytes() const {
    Bytes s;
    for (std::size_t n = 0; n < frames.size(); ++n) {
      // Bit-rate index 0 in the third byte is what marks a frame as free format.
      const std::uint8_t header[4] = {0xFF, 0xFB, 0x00, frames[n].modeByte};
      s.insert(s.end(), header, header + 4);
      std::uint8_t side[32] = {};
      mp3::setMainDataBegin(side, frames[n].mainDataBegin);
      // part2_3_length sits at bit 20 + 59 * k of the side information.
      const int bits = frames[n].bytes * 8;
      for (int k = 0; k < 4; ++k) {
        const int value = bits / 4 + (k < bits % 4 ? 1 : 0);
        for (int b = 0; b < 12; ++b) {
          // Fields are written highest bit first and may straddle bytes: for k = 1 the field
          // starts at bit 79, the last bit of byte 9, and runs on into byte 11.
          const int pos = 20 + 59 * k + b;
          if ((value >> (11 - b)) & 1)
            side[pos / 8] |= static_cast<std::uint8_t>(0x80 >> (pos % 8));
        }
      }
      s.insert(s.end(), side, side + 32);
      // Takes the area by position, not by owner: with a nonzero back, part of frame n's data is
      // sent in earlier frames' slots.
      const auto from = joined.begin() + static_cast<std::ptrdiff_t>(n * area());
      s.insert(s.end(), from, from + static_cast<std::ptrdiff_t>(area()));
    }
    return s;
  }
};

// Reads each fixed frame's main data back out of the repacked stream.
std::vector<Bytes> mainData(const Bytes& out) {
  std::vector<Bytes> data;
  Bytes joined;
  // Dropping the headers first makes the areas contiguous, so a frame's data can be cut out in one
  // piece even where it crosses frame borders.
  for (std::size_t pos = 0; pos < out.size(); pos += mp3::kFixedFrameBytes)
    joined.insert(joined.end(), out.begin() + static_cast<std::ptrdiff_t>(pos + kSide),
                  out.begin() + static_cast<std::ptrdiff_t>(pos + mp3::kFixedFrameBytes));
  for (std::size_t n = 0; n * mp3::kFixedFrameBytes < out.size(); ++n) {
    mp3::Frame f;
    mp3::parseSideInfo(out.data() + n * mp3::kFixedFrameBytes + 4, f);
    // main_data_begin counts back from the frame's own area, headers excluded; it must not exceed
    // n * kArea.
    const std::size_t begin = n * kArea - static_cast<std::size_t>(f.mainDataBegin);
    data.emplace_back(joined.begin() + static_cast<std::ptrdiff_t>(begin),
                      joined.begin() + static_cast<std::ptrdiff_t>(
                                           begin + static_cast<std::size_t>(mainDataBytes(f))));
  }
  return data;
}

std::vector<int> mainDataBegins(const Bytes& out) {
  std::vector<int> v;
  for (std::size_t pos = 0; pos < out.size(); pos += mp3::kFixedFrameBytes) {
    mp3::Frame f;
    mp3::parseSideInfo(out.data() + pos + 4, f);
    v.push_back(f.mainDataBegin);
  }
  return v;
}

TEST(Repack, PlacesEachFrameAsEarlyAsTheReservoirAllows) {
  FreeStream in;
  in.add(0, 0);
  in.add(0, 400);  // more than one fixed frame holds: reaches back into frame 0
  in.add(0, 100);
  in.add(200, 381);  // starts inside the input's previous frame; held to 511 back
  in.add(0, 381);    // right after frame 3's data, again 511 back
  const Bytes s = in.bytes();

  Bytes out;
  std::string error;
  ASSERT_TRUE(mp3::repack(s, 5, out, error)) << error;
  EXPECT_EQ(mp3::checkFixedStream(out, 5), std::vector<std::string>{});
  // Frame 1's area starts at 381, and going back 381 puts its 400 bytes at 0 to 400. Frame 2
  // follows at 400, which is 762 - 362. Frame 3 could start at 500, but that is 643 before 1143,
  // beyond the 511 that nine bits can hold, so it starts at 632 and ends at 1013. Frame 4 starts
  // there, 1524 - 511.
  EXPECT_EQ(mainDataBegins(out), (std::vector<int>{0, 381, 362, 511, 511}));

  const std::vector<Bytes> data = mainData(out);
  ASSERT_EQ(data.size(), 5u);
  for (std::size_t n = 0; n < 5; ++n) {
    ASSERT_EQ(data[n].size(), static_cast<std::size_t>(in.frames[n].bytes)) << "frame " << n;
    for (std::size_t i = 0; i < data[n].size(); ++i)
      ASSERT_EQ(data[n][i], FreeStream::pattern(n, static_cast<int>(i)))
          << "frame " << n << " byte " << i;
  }
}

TEST(Repack, KeepsOnlyTheFramesAskedFor) {
  FreeStream in;
  for (int n = 0; n < 6; ++n) in.add(0, n ? 300 : 0);
  Bytes out;
  std::string error;
  ASSERT_TRUE(mp3::repack(in.bytes(), 4, out, error)) << error;
  EXPECT_EQ(out.size(), 4 * mp3::kFixedFrameBytes);
  EXPECT_FALSE(mp3::repack(in.bytes(), 7, out, error));
  EXPECT_NE(error.find("fewer than 7"), std::string::npos) << error;
}

TEST(Repack, RefusesWhatItCannotCarryOver) {
  struct Case {
    const char* name;
    std::vector<int> bytes;
    int notMidSide;  // frame marked plain stereo, or -1
    const char* says;
  };
  // In the second case the data ends at 560, 1120 and 1680, while frame 3's area ends at 4 * 381 =
  // 1524, so only that frame fails.
  const Case cases[] = {
      {"first frame has data", {12, 100}, -1, "frame 0: carries 96 bits"},
      {"data outgrows the reservoir",
       {0, 560, 560, 560},
       -1,
       "frame 3: 560 bytes of main data do not fit"},
      {"a later frame is not mid/side", {0, 100, 100}, 2, "frame 2: is not mid/side"},
  };
  for (const Case& c : cases) {
    FreeStream in;
    for (std::size_t n = 0; n < c.bytes.size(); ++n)
      in.add(0, c.bytes[n], static_cast<int>(n) == c.notMidSide ? 0x44 : 0x64);
    Bytes out;
    std::string error;
    EXPECT_FALSE(mp3::repack(in.bytes(), c.bytes.size(), out, error)) << c.name;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.name << ": " << error;
  }
}

TEST(Repack, RefusesAStreamThatIsNotWholeFrames) {
  FreeStream in;
  for (int n = 0; n < 3; ++n) in.add(0, n ? 50 : 0);
  Bytes s = in.bytes();
  s.pop_back();
  Bytes out;
  std::string error;
  EXPECT_FALSE(mp3::repack(s, 3, out, error));
  EXPECT_NE(error.find("whole frames"), std::string::npos) << error;
}

// The committed stream passes; each single fault put into it is named.
TEST(CheckFixedStream, NamesEachFaultInTheMusic) {
  Bytes music;
  ASSERT_TRUE(mp3::readFile(MUSIC_MP3, music));
  ASSERT_EQ(mp3::checkFixedStream(music, 386), std::vector<std::string>{});

  constexpr std::size_t F = mp3::kFixedFrameBytes;
  struct Case {
    std::size_t offset;
    std::uint8_t value;
    const char* says;
  };
  // Offsets 0 to 3 in a frame are the header, and 4 onwards the side information. Byte 5 value
  // 0x80 sets the lowest bit of main_data_begin, and byte 6 value 0x08 the top bit of the first
  // part2_3_length.
  const Case cases[] = {
      {5 * F + 2, 0x92, "frame 5: padded"},
      {0 * F + 1, 0xFA, "frame 0: carries a CRC"},
      {10 * F + 2, 0xA0, "frame 10: bit-rate index 10, not 9"},
      {20 * F + 2, 0x94, "frame 20: not 44100 Hz"},
      {0 * F + 3, 0x64, "frame 0: mode extension 2, not 0"},
      {7 * F + 3, 0x44, "frame 7: mode extension 0, not 2"},
      {9 * F + 3, 0x24, "frame 9: not joint stereo"},
      {3 * F + 3, 0x65, "frame 3: emphasis"},
      {385 * F + 3, 0x60, "frame 385: header bytes differ"},
      {0 * F + 5, 0x80, "frame 0: main_data_begin is not 0"},
      {1 * F + 4, 0xFF, "frame 1: main data begins before the reservoir"},
      {0 * F + 6, 0x08, "frame 0: carries main data"},
      {100 * F + 0, 0x00, "frame 100: no frame header"},
  };
  for (const Case& c : cases) {
    Bytes s = music;
    s[c.offset] = c.value;
    bool named = false;
    // Other complaints may come along with the expected one; it only has to start one of them.
    for (const std::string& b : mp3::checkFixedStream(s, 386)) named = named || b.find(c.says) == 0;
    EXPECT_TRUE(named) << c.says;
  }

  Bytes tagged = music;
  const std::string tag = "TAG";
  tagged.insert(tagged.end(), tag.begin(), tag.end());
  // 3 + 125 makes the 128 bytes of an ID3v1 tag.
  tagged.resize(tagged.size() + 125, 0);
  auto bad = mp3::checkFixedStream(tagged, 386);
  EXPECT_NE(std::find(bad.begin(), bad.end(), "an ID3v1 tag ends the stream"), bad.end());

  // 386 * 417 = 160962, less one byte.
  Bytes shortened(music.begin(), music.end() - 1);
  bad = mp3::checkFixedStream(shortened, 386);
  EXPECT_NE(std::find(bad.begin(), bad.end(), "160961 bytes where 160962 belong"), bad.end());
}

}  // namespace
