/*
 * Splits a Layer III stream into frames, repacks free-format frames into fixed 417-byte ones, and
 * checks a stream of such fixed frames. Main data may start in an earlier frame, so repacking and
 * checking both treat the frames' data areas, without headers and side information, as one joined
 * run of bytes and count main_data_begin back from the start of a frame's own area. Repacking
 * walks the whole input, collects the wanted frames' data, places it, and writes the output last,
 * so a failure leaves the output as it was.
 */
#include "tools/music/mp3frames.h"

#include <algorithm>

namespace mp3 {
namespace {

// In kbit/s, by the header's bit-rate index. Index 0 is free format, which walk handles apart, and
// parseHeader refuses the index of the -1, so neither reaches the slot division.
constexpr int kBitrates[16] = {0,   32,  40,  48,  56,  64,  80,  96,
                               112, 128, 160, 192, 224, 256, 320, -1};
constexpr int kRates[4] = {44100, 48000, 32000, -1};
constexpr std::size_t kSideEnd = kHeaderBytes + kStereoSideInfoBytes;

// Reads the highest bit of a byte first and checks no bounds: the caller must vouch for the bytes.
// parseSideInfo uses 9 + 11 + 4 * 59 = 256 bits, exactly the 32 bytes of stereo side information.
class BitReader {
 public:
  explicit BitReader(const std::uint8_t* p) : p_(p) {}
  int read(int bits) {
    int v = 0;
    while (bits-- > 0) {
      v = (v << 1) | ((p_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1);
      ++pos_;
    }
    return v;
  }
  void skip(int bits) { pos_ += static_cast<std::size_t>(bits); }

 private:
  const std::uint8_t* p_;
  std::size_t pos_ = 0;
};

// The fields that every frame of one stream shares.
bool sameStream(const Header& a, const Header& b) {
  // Padding and mode extension are left out because they may change from frame to frame; repack
  // even accepts a first frame whose mode extension differs from the rest.
  return a.version == b.version && a.layer == b.layer && a.crc == b.crc &&
         a.bitrateIndex == b.bitrateIndex && a.rateIndex == b.rateIndex && a.mode == b.mode;
}

std::string at(std::size_t frame) { return "frame " + std::to_string(frame) + ": "; }

// Walks the whole stream with a fixed slot size; padding adds one byte.
bool walkWithSlot(const Bytes& s, std::size_t slot, const Header& first,
                  std::vector<Frame>& frames) {
  frames.clear();
  std::size_t pos = 0;
  // Ends well only when the last frame stops exactly at the end of the stream.
  while (pos < s.size()) {
    Frame f;
    f.offset = pos;
    if (!parseHeader(s.data() + pos, s.size() - pos, f.header) || !sameStream(f.header, first))
      return false;
    f.size = slot + (f.header.padding ? 1 : 0);
    // Must come before the side information is read: as walk passes no slot below kSideEnd, this
    // keeps those 32 bytes inside the stream.
    if (pos + f.size > s.size()) return false;
    parseSideInfo(s.data() + pos + kHeaderBytes, f);
    frames.push_back(f);
    pos += f.size;
  }
  return true;
}

}  // namespace

// The size is tested first, so nothing is read from an empty stream. Without a sync h keeps its
// old values, but a header refused for its fields has already overwritten them.
bool parseHeader(const std::uint8_t* p, std::size_t size, Header& h) {
  if (size < kHeaderBytes || p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return false;
  h.version = (p[1] >> 3) & 3;
  h.layer = (p[1] >> 1) & 3;
  h.crc = (p[1] & 1) == 0;
  h.bitrateIndex = p[2] >> 4;
  h.rateIndex = (p[2] >> 2) & 3;
  h.padding = ((p[2] >> 1) & 1) != 0;
  h.mode = p[3] >> 6;
  h.modeExtension = (p[3] >> 4) & 3;
  h.emphasis = p[3] & 3;
  return h.layer == 1 && h.version != 1 && h.bitrateIndex != 15 && h.rateIndex != 3;
}

// Rounded up, as a frame's main data starts on a byte boundary: 9 bits take 2 bytes.
int mainDataBytes(const Frame& f) { return (f.mainDataBits + 7) / 8; }

void parseSideInfo(const std::uint8_t* side, Frame& f) {
  BitReader r(side);
  f.mainDataBegin = r.read(9);
  r.skip(3 + 8);  // private bits, scfsi of both channels
  f.mainDataBits = 0;
  for (int granule = 0; granule < 2; ++granule)
    for (int channel = 0; channel < 2; ++channel) {
      f.mainDataBits += r.read(12);
      r.skip(47);  // the rest of the granule's side information
    }
}

void setMainDataBegin(std::uint8_t* side, int value) {
  // The upper 8 of the 9 bits fill the first byte and the lowest goes to the top of the second,
  // whose other 7 bits are kept. 511 gives 0xFF and a set top bit. The value must lie in 0 to 511.
  side[0] = static_cast<std::uint8_t>(value >> 1);
  side[1] = static_cast<std::uint8_t>((side[1] & 0x7F) | ((value & 1) << 7));
}

bool walk(const Bytes& s, std::vector<Frame>& frames, std::string& error) {
  frames.clear();
  Header first;
  if (!parseHeader(s.data(), s.size(), first)) {
    error = "the stream does not begin with a Layer III frame header";
    return false;
  }
  // Mono has shorter side information and a CRC would sit between header and side information, so
  // parseSideInfo would read the wrong bits.
  if (first.version != 3 || first.mode == 3 || first.crc) {
    error = "only MPEG-1 stereo frames without CRC are handled";
    return false;
  }
  const int rate = kRates[first.rateIndex];
  if (first.bitrateIndex != 0) {
    // The division rounds down: 128 kbit/s at 44100 Hz gives 417.96, so 417, and padded frames
    // make up the rest.
    const std::size_t slot =
        static_cast<std::size_t>(144 * 1000 * kBitrates[first.bitrateIndex] / rate);
    if (walkWithSlot(s, slot, first, frames)) return true;
    error = "a frame is not where the one before it ends, or the stream ends inside a frame";
    return false;
  }
  // Free format: each later header that could end the first frame is tried
  // until one slot size accounts for the whole stream.
  const std::size_t pad = first.padding ? 1 : 0;
  // Main data can imitate a header, so a match here is only a candidate until the whole stream
  // fits it. Starting at kSideEnd + 1 leaves a slot of at least kSideEnd even after the padding
  // byte is taken off.
  for (std::size_t next = kSideEnd + 1; next < s.size() && next < 2000; ++next) {
    Header h;
    if (!parseHeader(s.data() + next, s.size() - next, h) || !sameStream(h, first)) continue;
    if (walkWithSlot(s, next - pad, first, frames)) return true;
  }
  // Drops what the last failed try left behind.
  frames.clear();
  error = "no free-format slot size splits the stream into whole frames";
  return false;
}

bool repack(const Bytes& in, std::size_t count, Bytes& out, std::string& error) {
  std::vector<Frame> frames;
  if (!walk(in, frames, error)) return false;
  if (frames.size() < count) {
    error = "the input has " + std::to_string(frames.size()) + " frames, fewer than " +
            std::to_string(count);
    return false;
  }
  // A successful walk has found at least one frame, so this holds even for a count of 0.
  const Header& first = frames[0].header;
  if (first.bitrateIndex != 0 || kRates[first.rateIndex] != 44100 || first.mode != 1) {
    error = "the input must be free-format joint stereo at 44100 Hz";
    return false;
  }
  if (frames[0].mainDataBits != 0) {
    error = at(0) + "carries " + std::to_string(frames[0].mainDataBits) +
            " bits of main data, so it cannot be marked as plain stereo";
    return false;
  }

  // The input's main data, frame by frame, out of its reservoir.
  std::vector<Bytes> data(count);
  std::size_t areaStart = 0;  // where this frame's data area begins in the joined areas
  Bytes joined;
  for (std::size_t n = 0; n < frames.size() && n < count; ++n) {
    const Frame& f = frames[n];
    // The output marks each frame after the first as mid/side, and the data is copied unchanged,
    // so it must already be coded that way.
    if (n > 0 && f.header.modeExtension != 2) {
      error = at(n) + "is not mid/side stereo";
      return false;
    }
    joined.insert(joined.end(), in.begin() + static_cast<std::ptrdiff_t>(f.offset + kSideEnd),
                  in.begin() + static_cast<std::ptrdiff_t>(f.offset + f.size));
    const std::size_t len = static_cast<std::size_t>(mainDataBytes(f));
    const std::size_t back = static_cast<std::size_t>(f.mainDataBegin);
    // The first test keeps the unsigned subtraction from wrapping. With an area starting at 1000,
    // a back reference of 200 and 500 bytes of data, the data spans 800 to 1300.
    if (back > areaStart || areaStart - back + len > joined.size()) {
      error = at(n) + "main data lies outside the input's reservoir";
      return false;
    }
    const std::size_t begin = areaStart - back;
    data[n].assign(joined.begin() + static_cast<std::ptrdiff_t>(begin),
                   joined.begin() + static_cast<std::ptrdiff_t>(begin + len));
    areaStart = joined.size();
  }

  // Each frame's data as early as possible in the fixed frames' data areas;
  // the frames are written only afterwards, as a frame's data may land in
  // an earlier frame's area.
  constexpr std::size_t kArea = kFixedFrameBytes - kSideEnd;
  // Zeroed, so bytes that no frame's data covers come out as zero filler.
  Bytes areas(count * kArea, 0);
  std::vector<int> begins(count);
  std::size_t end = 0;
  for (std::size_t n = 0; n < count; ++n) {
    const std::size_t own = n * kArea;
    // Frame 2's area starts at 2 * 381 = 762, so its data may start no earlier than 251; frame 1,
    // at 381, can reach back to 0.
    const std::size_t earliest = own > kMaxBackReference ? own - kMaxBackReference : 0;
    const std::size_t begin = std::max(end, earliest);
    // Keeps end at or before the next frame's own area, so begin never exceeds own and the back
    // reference stays within 0 to 511. If frame 1's data ends at 500, frame 2 starts there and
    // refers back 262 bytes.
    if (begin + data[n].size() > own + kArea) {
      error = at(n) + std::to_string(data[n].size()) +
              " bytes of main data do not fit: the reservoir " + "leaves " +
              std::to_string(own + kArea - std::min(begin, own + kArea)) + " bytes";
      return false;
    }
    std::copy(data[n].begin(), data[n].end(), areas.begin() + static_cast<std::ptrdiff_t>(begin));
    begins[n] = static_cast<int>(own - begin);
    end = begin + data[n].size();
  }

  out.clear();
  for (std::size_t n = 0; n < count; ++n) {
    // The last byte holds mode and mode extension: 0x44 is joint stereo with extension 0, 0x64 the
    // same with extension 2.
    const std::uint8_t header[kHeaderBytes] = {0xFF, 0xFB, 0x90,
                                               static_cast<std::uint8_t>(n == 0 ? 0x44 : 0x64)};
    out.insert(out.end(), header, header + kHeaderBytes);
    const std::size_t side = out.size();
    const auto src = in.begin() + static_cast<std::ptrdiff_t>(frames[n].offset + kHeaderBytes);
    out.insert(out.end(), src, src + kStereoSideInfoBytes);
    // The only side information that changes, since the data moved but its bits did not.
    setMainDataBegin(out.data() + side, begins[n]);
    const auto area = areas.begin() + static_cast<std::ptrdiff_t>(n * kArea);
    out.insert(out.end(), area, area + static_cast<std::ptrdiff_t>(kArea));
  }
  return true;
}

}  // namespace mp3

namespace mp3 {

std::vector<std::string> checkFixedStream(const Bytes& s, std::size_t count) {
  std::vector<std::string> bad;
  const std::size_t want = count * kFixedFrameBytes;
  if (s.size() != want)
    bad.push_back(std::to_string(s.size()) + " bytes where " + std::to_string(want) + " belong");
  if (s.size() >= 3 && s[0] == 'I' && s[1] == 'D' && s[2] == '3')
    bad.push_back("an ID3v2 tag leads the stream");
  if (s.size() >= 128 && s[s.size() - 128] == 'T' && s[s.size() - 127] == 'A' &&
      s[s.size() - 126] == 'G')
    bad.push_back("an ID3v1 tag ends the stream");

  constexpr std::size_t kArea = kFixedFrameBytes - kSideEnd;
  std::size_t dataEnd = 0;
  std::size_t n = 0;
  // A tail too short for header and side information is not counted as a frame; the size check
  // above reports it.
  for (std::size_t pos = 0; pos + kSideEnd <= s.size(); pos += kFixedFrameBytes, ++n) {
    const std::uint8_t* p = s.data() + pos;
    Header h;
    if (!parseHeader(p, s.size() - pos, h)) {
      bad.push_back(at(n) + "no frame header where the frame before it ends");
      // Without a header the later positions mean nothing, so n stays at the frames found so far.
      break;
    }
    std::string what;
    if (h.version != 3 || h.layer != 1) what += " not MPEG-1 Layer III;";
    if (h.bitrateIndex != 9)
      what += " bit-rate index " + std::to_string(h.bitrateIndex) + ", not 9;";
    if (h.rateIndex != 0) what += " not 44100 Hz;";
    if (h.crc) what += " carries a CRC;";
    if (h.padding) what += " padded;";
    if (h.mode != 1) what += " not joint stereo;";
    const int ext = n == 0 ? 0 : 2;
    if (h.modeExtension != ext)
      what += " mode extension " + std::to_string(h.modeExtension) + ", not " +
              std::to_string(ext) + ";";
    if (h.emphasis != 0) what += " emphasis;";
    const std::uint8_t expect[4] = {0xFF, 0xFB, 0x90,
                                    static_cast<std::uint8_t>(n == 0 ? 0x44 : 0x64)};
    if (!std::equal(expect, expect + 4, p))
      what += " header bytes differ from FF FB 90 " + std::string(n ? "64" : "44") + ";";
    // Cuts the leading space and the last semicolon: " padded;" becomes "padded".
    if (!what.empty()) bad.push_back(at(n) + what.substr(1, what.size() - 2));

    Frame f;
    parseSideInfo(p + kHeaderBytes, f);
    if (n == 0 && f.mainDataBegin != 0) bad.push_back(at(n) + "main_data_begin is not 0");
    if (n == 0 && f.mainDataBits != 0)
      bad.push_back(at(n) + "carries main data while marked plain stereo");
    if (n == 0) {
      const std::string tag(reinterpret_cast<const char*>(p + kSideEnd), 4);
      if (tag == "Xing" || tag == "Info") bad.push_back(at(n) + "is a " + tag + " header frame");
    }
    const std::size_t own = n * kArea;
    const std::size_t back = static_cast<std::size_t>(f.mainDataBegin);
    const std::size_t len = static_cast<std::size_t>(mainDataBytes(f));
    // Testing back against own first keeps the subtraction from wrapping. A frame that fails
    // leaves dataEnd alone, so the next is measured against the last good one.
    if (back > own || own - back < dataEnd)
      bad.push_back(at(n) +
                    "main data begins before the reservoir or inside the previous frame's data");
    else if (own - back + len > own + kArea)
      bad.push_back(at(n) + "main data runs past the end of the frame");
    else
      dataEnd = own - back + len;
  }
  if (n != count)
    bad.push_back(std::to_string(n) + " frames where " + std::to_string(count) + " belong");
  return bad;
}

}  // namespace mp3
