// MPEG-1 Layer III frame layout, just as much as the music tools need:
// headers, the main_data_begin and part2_3_length fields of the side
// information, and the repacking of free-format frames into fixed ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mp3 {

using Bytes = std::vector<std::uint8_t>;

constexpr int kHeaderBytes = 4;
constexpr int kStereoSideInfoBytes = 32;
constexpr int kMaxBackReference = 511;  // main_data_begin has 9 bits

struct Header {
  int version = 0;  // 3 is MPEG-1
  int layer = 0;    // 1 is Layer III
  bool crc = false;
  int bitrateIndex = 0;  // 0 is free format
  int rateIndex = 0;
  bool padding = false;
  int mode = 0;  // 1 is joint stereo
  int modeExtension = 0;
  int emphasis = 0;
};

// False unless p holds a frame sync followed by a Layer III header.
bool parseHeader(const std::uint8_t* p, std::size_t size, Header& h);

// A frame found in a stream, with the fields of its side information.
struct Frame {
  std::size_t offset = 0;
  std::size_t size = 0;
  Header header;
  int mainDataBegin = 0;
  int mainDataBits = 0;  // the four part2_3_length fields together
  bool operator==(const Frame&) const = default;
};

int mainDataBytes(const Frame& f);

// Reads main_data_begin and the part2_3_length fields of a stereo frame's
// side information, which starts right after its 4-byte header.
void parseSideInfo(const std::uint8_t* side, Frame& f);

void setMainDataBegin(std::uint8_t* side, int value);

// Splits a stream of Layer III frames. Free-format frames carry no length,
// so their slot size is learnt from the first two headers and every later
// frame must sit exactly where that size puts it. Nothing but frames may be
// in the stream. On failure, returns false and says why in error.
bool walk(const Bytes& stream, std::vector<Frame>& frames, std::string& error);

// Moves the main data of the first `count` free-format frames of `in` into
// unpadded 417-byte frames at 128 kbit/s, each frame's data as early as the
// reservoir allows. The first frame must carry no data, as it is marked as
// plain stereo. On failure, returns false and says why in error.
bool repack(const Bytes& in, std::size_t count, Bytes& out, std::string& error);

constexpr std::size_t kFixedFrameBytes = 417;  // 144 * 128000 / 44100, unpadded

// Every property of the show's stream, frame by frame: `count` unpadded
// 128 kbit/s frames back to back and nothing else, joint stereo marked plain
// in the first frame and mid/side in the others, no CRC, no emphasis, the
// first frame empty and each frame's main data inside the reservoir it may
// reach. Returns what is wrong, nothing when all is well.
std::vector<std::string> checkFixedStream(const Bytes& s, std::size_t count);

}  // namespace mp3
