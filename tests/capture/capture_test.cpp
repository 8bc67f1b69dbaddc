// amberquillon-capture run as a user runs it: its pictures and its sound
// checked against the core's own on the test fake, its command line and its
// video.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "platform/capture/outputs.h"
#include "show/audiopump.h"
#include "show/demo.h"
#include "show/timeline.h"
#include "tests/capture/helpers.h"
#include "tests/fake/fake.h"

using namespace capturetest;

namespace {

// ---- what the core gives on the fake ----------------------------------------

// The capture must change nothing of the show: its frames and its sound are
// held to the core's own on the test fake, which the show tests hold to the
// show.

using screen = std::vector<std::uint16_t>;

constexpr int turn = pcmbytes;  // bytes the pump writes per turn
constexpr int latency = 53248;  // a turn in progress plus a full ring
constexpr int hangframe = timeline::phasestart[phasefinal];
constexpr int noiseframe = timeline::noiseframe;  // the 20th pair; the dump follows

const elfimage& programimage() {
  static const elfimage image = imagefromfile(AQ_CAPTURE, 8192 * 36 + 16384);
  return image;
}

// Capture frames looked at: the black start, the fade, the slide, the pairs,
// the dump and the last phase.
const int checkedframes[] = {0,    1,    30,   61,   62,   66,   125,  188,  189,  190,
                             198,  220,  252,  265,  266,  284,  298,  299,  302,  315,
                             316,  384,  385,  1021, 1022, 1027, 1028, 1029, 1030, 1031,
                             1063, 1064, 1065, 1066, 1100, 1183, 1184, 1185};

struct fakerun {
  std::map<int, screen> frames;      // capture frame n: the screen after the (n + 1)th flip
  std::vector<unsigned char> sound;  // every byte the device played
};

// The core on the fake past the last checked frame, with the capture
// program's image for the dump, and `unknown` in the bytes the loader
// relocates (which its file cannot tell).
fakerun playonfake(unsigned char unknown) {
  const std::vector<int> frames(std::begin(checkedframes), std::end(checkedframes));
  const elfimage& image = programimage();
  std::vector<std::uint8_t> bytes(image.bytes.begin(), image.bytes.end());
  for (std::size_t i = 0; i < bytes.size(); ++i)
    if (!image.known[i]) bytes[i] = unknown;
  fakerun got;
  fake::reset();
  fake::logging = false;
  fake::useimage(bytes);
  // A little time for each Sleep keeps the silence before the music short.
  fake::onsleep = [](DWORD) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    fake::playblocks(1);
  };
  // Lock n comes after n - 1 flips. The last one waits for some 60 noise
  // turns, more than any capture below hears.
  const int last = *std::max_element(frames.begin(), frames.end()) + 2;
  fake::runtoend(last, 110);
  const std::function<HRESULT(int)> ordered = fake::onlock;
  fake::onlock = [&](int n) {
    if (std::find(frames.begin(), frames.end(), n - 2) != frames.end()) {
      const auto* front =
          reinterpret_cast<const std::uint16_t*>(fake::screen.buffer[fake::screen.front].data());
      got.frames[n - 2] = screen(front, front + 640 * 480);
    }
    return ordered(n);
  };
  EXPECT_EQ(demomain(reinterpret_cast<HINSTANCE>(1), nullptr, nullptr, SW_SHOWDEFAULT), 0);
  {
    std::lock_guard<std::mutex> hold(fake::wave.lock);
    got.sound = fake::wave.played;
  }
  fake::reset();
  return got;
}

struct reference {
  fakerun run;
  std::map<int, std::vector<bool>> unknown;  // pixels that show relocated bytes
};

// Played twice with two fillers: what differs between them is unknown.
const reference& onfake() {
  static const reference r = [] {
    reference made{playonfake(0x00), {}};
    const fakerun other = playonfake(0xFF);
    for (const auto& [n, pixels] : made.run.frames) {
      std::vector<bool>& mask = made.unknown[n];
      mask.resize(pixels.size());
      for (std::size_t i = 0; i < pixels.size(); ++i) mask[i] = pixels[i] != other.frames.at(n)[i];
    }
    return made;
  }();
  return r;
}

std::string framename(int n) {
  char name[32];
  std::snprintf(name, sizeof name, "frame-%05d.png", n);
  return name;
}

// ---- the sound: the core's, heard at the capture's pace ------------------------

std::uint64_t bytesat(std::uint64_t frame, int fps) { return frame * 44100 / fps * 4; }

// The turns of a stream of sound, the last one possibly cut short.
struct turns {
  const std::vector<unsigned char>& pcm;
  std::size_t count() const { return (pcm.size() + turn - 1) / turn; }
  std::size_t length(std::size_t t) const {
    return std::min<std::size_t>(turn, pcm.size() - t * turn);
  }
  const unsigned char* at(std::size_t t) const { return pcm.data() + t * turn; }
  // The first turn that holds sound.
  std::size_t first() const {
    const auto b = std::find_if(pcm.begin(), pcm.end(), [](unsigned char v) { return v; });
    return static_cast<std::size_t>(b - pcm.begin()) / turn;
  }
  bool repeats(std::size_t t) const {
    return t > 0 && length(t) <= length(t - 1) && std::equal(at(t), at(t) + length(t), at(t - 1));
  }
};

bool sameturn(const turns& a, std::size_t i, const turns& b, std::size_t j) {
  const std::size_t n = std::min(a.length(i), b.length(j));
  return std::equal(a.at(i), a.at(i) + n, b.at(j));
}

int changedbytes(const turns& a, std::size_t t) {
  int changed = 0;
  for (std::size_t k = 0; k < a.length(t); ++k) changed += a.at(t)[k] != a.at(t - 1)[k];
  return changed;
}

// The capture's sound against the fake's: silence, then the same turns in the
// same order, where only the repeated ones (the silence and the stuck last
// buffer) may repeat a different number of times; each change heard within
// a turn and a full ring of the frame that made it. At a rate high enough
// for the noise to come before the music has ended, the capture's sound
// leaves the fake's there, and each turn from then on is the last with at
// most 100 bytes changed.
void checksound(const std::vector<unsigned char>& pcm, int fps, int frames) {
  ASSERT_EQ(pcm.size() % 9216, 0u) << "the device plays whole blocks";
  const std::uint64_t end = bytesat(frames, fps);
  EXPECT_GE(pcm.size(), end);
  EXPECT_LE(pcm.size(), end + latency);

  const turns fake{onfake().run.sound};
  const turns got{pcm};
  // The fake's noise begins where its stuck buffer first changes.
  std::size_t fakenoise = fake.first() + 1;
  while (fakenoise < fake.count() && !fake.repeats(fakenoise)) ++fakenoise;
  while (fakenoise < fake.count() && fake.repeats(fakenoise)) ++fakenoise;
  ASSERT_LT(fakenoise + 1, fake.count()) << "the fake's run heard no noise";

  const std::size_t start = got.first();
  ASSERT_LT(start, got.count()) << "no sound";
  const std::uint64_t musicon = bytesat(timeline::musicframe, fps);
  EXPECT_GE(start * turn, musicon);
  EXPECT_LE(start * turn, musicon + latency);

  const std::uint64_t noiseon = bytesat(noiseframe, fps);
  std::size_t i = start, j = fake.first();
  std::size_t noiseheard = 0;
  while (i < got.count()) {
    ASSERT_LT(j, fake.count()) << "the fake's run is shorter than the capture";
    if (sameturn(got, i, fake, j)) {
      if (j == fakenoise) noiseheard = i;
      ++i, ++j;
    } else if (got.repeats(i)) {
      ++i;
    } else if (j > fake.first() && fake.repeats(j)) {
      ++j;
    } else {
      break;
    }
  }
  if (i == got.count()) {
    ASSERT_NE(noiseheard, 0u) << "the sound never went to noise";
    EXPECT_GE(noiseheard * turn, noiseon) << "the sound changed before the 20th pair";
    EXPECT_LE(noiseheard * turn, noiseon + latency);
    return;
  }
  SCOPED_TRACE("the capture's sound leaves the core's at byte " + std::to_string(i * turn));
  EXPECT_LT(j, fakenoise) << "a turn the core never played";
  EXPECT_GE(i * turn, noiseon) << "the sound changed before the 20th pair";
  EXPECT_LE(i * turn, noiseon + latency);
  for (; i < got.count(); ++i) {
    const int changed = changedbytes(got, i);
    EXPECT_GE(changed, 1) << "turn " << i;
    ASSERT_LE(changed, 100) << "turn " << i << " is not the last with the pump's 100 stores";
  }
}

// ---- the show at 60 fps, captured twice --------------------------------------

class showat60 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = std::make_unique<scratch>();
    std::string list;
    for (int f : checkedframes) {
      if (!list.empty()) list += ',';
      list += std::to_string(f);
    }
    for (const char* name : {"a", "b"})
      runs[name] = capture(
          {"--png", *dir / name, "--only", list, "--wav", *dir / (std::string(name) + ".wav")});
  }
  static void TearDownTestSuite() { dir.reset(); }

  // Capture frame n against the core's on the fake, but for relocated bytes.
  static void expectframe(int n) {
    SCOPED_TRACE("capture frame " + std::to_string(n));
    bool replicated = false;
    const screen got = readpng565(*dir / "a" / framename(n), replicated);
    ASSERT_EQ(got.size(), 640u * 480u) << "missing or not a 640x480 RGB8 PNG";
    EXPECT_TRUE(replicated) << "channels are not 5-6-5 by bit replication";
    const screen& want = onfake().run.frames.at(n);
    const std::vector<bool>& unknown = onfake().unknown.at(n);
    EXPECT_LT(std::count(unknown.begin(), unknown.end(), true), 640 * 480 / 8)
        << "most of the dump unchecked";
    int wrong = 0;
    std::size_t first = 0;
    for (std::size_t i = 0; i < want.size(); ++i)
      if (got[i] != want[i] && !unknown[i] && wrong++ == 0) first = i;
    EXPECT_EQ(wrong, 0) << "first at x " << first % 640 << " y " << first / 640 << ": got 0x"
                        << std::hex << got[first] << ", want 0x" << want[first];
  }

  static std::unique_ptr<scratch> dir;
  static std::map<std::string, run> runs;
};

std::unique_ptr<scratch> showat60::dir;
std::map<std::string, run> showat60::runs;

TEST_F(showat60, twoCapturesGiveTheSameBytes) {
  for (const auto& [name, r] : runs) {
    EXPECT_EQ(r.status, 0) << name << ": " << r.err;
    EXPECT_EQ(r.err, "") << "stderr is not a terminal: no progress";
  }
  EXPECT_TRUE(readfile(*dir / "a.wav") == readfile(*dir / "b.wav")) << "the WAVs differ";
  EXPECT_GT(readfile(*dir / "a.wav").size(), 3000000u);
  for (int n : checkedframes) {
    if (n >= hangframe + 120) continue;
    const std::vector<unsigned char> a = readfile(*dir / "a" / framename(n));
    EXPECT_FALSE(a.empty());
    EXPECT_TRUE(a == readfile(*dir / "b" / framename(n))) << "frame " << n << " differs";
  }
}

TEST_F(showat60, onlyTheListedFramesOfTheShowAreWritten) {
  // 2 s at 60 fps into the endless phase, then the display is lost.
  std::vector<std::string> want;
  for (int n : checkedframes)
    if (n < hangframe + 120) want.push_back(framename(n));
  std::vector<std::string> got;
  for (const auto& e : std::filesystem::directory_iterator(*dir / "a"))
    got.push_back(e.path().filename().string());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, want);
}

TEST_F(showat60, everyFrameIsTheCoresOnTheFake) {
  for (int n : checkedframes)
    if (n < hangframe + 120) expectframe(n);
}

TEST_F(showat60, soundIsTheCoresOnTheFake) {
  std::string error;
  const std::vector<unsigned char> pcm = readwav(*dir / "a.wav", error);
  ASSERT_EQ(error, "");
  checksound(pcm, 60, hangframe + 120);
}

// ---- the sound at other refresh rates ---------------------------------------

TEST(soundrates, musicAndNoiseFollowTheFramesAtAnyRate) {
  // At 500 fps the noise comes before the music has ended.
  for (int fps : {24, 500}) {
    SCOPED_TRACE("fps " + std::to_string(fps));
    scratch dir;
    const run r = capture({"--fps", std::to_string(fps), "--wav", dir / "s.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string error;
    const std::vector<unsigned char> pcm = readwav(dir / "s.wav", error);
    ASSERT_EQ(error, "");
    checksound(pcm, fps, hangframe + 2 * fps);
  }
}

// ---- the command line ---------------------------------------------------------

TEST(options, badCommandLinesFailBeforeAnyWork) {
  scratch dir;
  writefile(dir / "file", "");
  const std::string out = dir / "out.wav";
  struct badcase {
    std::vector<std::string> args;
    const char* says;
  };
  const badcase cases[] = {
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"capture.mp4"}, "unknown option 'capture.mp4'"},
      {{"--fps", "0"}, "--fps takes a whole number from 1 to 500"},
      {{"--fps", "501"}, "--fps takes a whole number from 1 to 500"},
      {{"--fps=6O"}, "--fps takes a whole number from 1 to 500"},
      {{"--fps", "-5"}, "--fps takes a whole number from 1 to 500"},
      {{"--fps"}, "--fps needs a value"},
      {{"--fps", "30", "--fps", "40"}, "--fps is given twice"},
      {{"--frames", "0"}, "--frames takes a whole number from 1 to 100000"},
      {{"--png", dir / "p", "--only", "5-3"}, "runs backwards"},
      {{"--png", dir / "p", "--only", "1,,2"}, "'' is not a frame number"},
      {{"--png", dir / "p", "--only", "7,x"}, "'x' is not a frame number"},
      {{"--png", dir / "p", "--only", "100000"}, "frame numbers go up to 99999"},
      {{"--only", "1"}, "give --png DIR as well"},
      {{"--png", dir / "file"}, "is not a directory"},
      {{"--png", dir / "missing/p"}, "cannot make"},
      {{"--wav", dir / "missing/a.wav"}, "is not a directory"},
      {{"--wav", dir / "file/a.wav"}, "is not a directory"},
      {{"--video", dir.dir}, "is a directory"},
      {{"--scale", "0"}, "--scale takes a whole number from 1 to 8"},
      {{"--scale", "9"}, "--scale takes a whole number from 1 to 8"},
      {{"--size", "1919x1080"}, "--size takes even WxH"},
      {{"--size", "1920x"}, "--size takes even WxH"},
      {{"--size", "600x480"}, "--size takes even WxH"},
      {{"--size", "7682x4320"}, "--size takes even WxH"},
      {{"--size", "1920x1080", "--scale", "3"},
       "--scale 3 makes a picture larger than --size 1920x1080"},
      {{"--chroma", "422"}, "--chroma takes 420 or 444"},
      {{"--chroma", "444"}, "--chroma 444 is for an MP4"},
      {{"--chroma", "444", "--video", dir / "v.mkv"}, "--chroma 444 is for an MP4"},
      {{"--chroma", "444", "--video", dir / "v.MkV"}, "--chroma 444 is for an MP4"},
  };
  for (const badcase& c : cases) {
    std::vector<std::string> args = c.args;
    std::string shown;
    for (const std::string& a : args) shown += a + " ";
    SCOPED_TRACE(shown);
    // With a good output beside the bad option, to see that nothing starts.
    if (std::find(args.begin(), args.end(), "--wav") == args.end()) {
      args.push_back("--wav");
      args.push_back(out);
    }
    const run r = capture(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--help"), std::string::npos) << r.err;
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"file"});
  }
}

// A frame's whole name must fit in a path: no frame may go to a name cut short.
TEST(options, aPngDirectoryTooLongForItsFramesNamesIsRefused) {
  scratch dir;
  const auto deepdir = [&dir](std::size_t length) {
    std::string deep = dir.dir;
    while (deep.size() + 201 < length) {
      deep.append(1, '/').append(200, 'd');
      mkdir(deep.c_str(), 0777);
    }
    // Appended in place: '"/" + std::string(n, c)' sets off GCC 12's false
    // -Wrestrict on aarch64.
    const std::size_t last = length - deep.size() - 1;
    deep.append(1, '/').append(last, 'e');
    EXPECT_EQ(mkdir(deep.c_str(), 0777), 0) << std::strerror(errno);
    return deep;
  };
  // DIR/.frame-NNNNN.png.PID.tmp, the process id of up to ten digits, and
  // the closing null in 4096 bytes.
  const std::string longest = deepdir(4063), over = deepdir(4083);
  const run refused = capture({"--frames", "3", "--png", over});
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find(
                "--png: the directory's path is 4083 characters long, too long for its frames' "
                "names (at most 4063)"),
            std::string::npos)
      << refused.err;
  EXPECT_TRUE(std::filesystem::is_empty(over));
  const run r = capture({"--frames", "3", "--png", longest});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(exists(longest + "/" + framename(2)));
}

TEST(options, helpNamesEveryOption) {
  const run r = capture({"--help"});
  EXPECT_EQ(r.status, 0);
  for (const char* flag : {"--fps", "--frames", "--png", "--only", "--wav", "--video", "--scale",
                           "--size", "--chroma", "--flashcheck"})
    EXPECT_NE(r.out.find(flag), std::string::npos) << flag;
}

// ---- the video ------------------------------------------------------------------

std::map<std::string, std::string> probe(const std::string& file, const char* stream) {
  const run r =
      command({"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries",
               "stream=codec_name,profile,pix_fmt,width,height,nb_frames,r_frame_rate,sample_rate,"
               "channels,duration,bit_rate",
               "-of", "default=noprint_wrappers=1", file});
  std::map<std::string, std::string> values;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);)
    if (const auto eq = line.find('='); eq != std::string::npos)
      values[line.substr(0, eq)] = line.substr(eq + 1);
  return values;
}

TEST(video, shortCaptureMakesAnMp4OfItsFramesAndSound) {
  scratch dir;
  writefile(dir / "v.mp4", "an older capture");
  const run r = capture({"--fps", "30", "--frames", "150", "--video", dir / "v.mp4", "--wav",
                         dir / "v.wav", "--png", dir / "p", "--only", "149,150"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"p", "v.mp4", "v.wav"}))
      << "temporary files left";
  EXPECT_TRUE(exists(dir / "p" / framename(149)));
  EXPECT_FALSE(exists(dir / "p" / framename(150)));
  scratch again;
  ASSERT_EQ(capture({"--fps", "30", "--frames", "150", "--video", again / "v.mp4"}).status, 0);
  EXPECT_TRUE(readfile(dir / "v.mp4") == readfile(again / "v.mp4")) << "two captures, two videos";

  std::map<std::string, std::string> v = probe(dir / "v.mp4", "v");
  EXPECT_EQ(v["codec_name"], "h264");
  EXPECT_EQ(v["pix_fmt"], "yuv420p");
  EXPECT_EQ(v["width"], "640");
  EXPECT_EQ(v["height"], "480");
  EXPECT_EQ(v["r_frame_rate"], "30/1");
  EXPECT_EQ(v["nb_frames"], "150");
  EXPECT_NEAR(std::atof(v["duration"].c_str()), 5.0, 0.001);
  std::map<std::string, std::string> a = probe(dir / "v.mp4", "a");
  EXPECT_EQ(a["codec_name"], "aac");
  EXPECT_EQ(a["sample_rate"], "44100");
  EXPECT_EQ(a["channels"], "2");
  // The sound plays out after the last frame; the video's sound starts with
  // its first picture, one refresh into the WAV.
  const std::size_t wavbytes = readfile(dir / "v.wav").size() - 44;
  EXPECT_GE(wavbytes, bytesat(150, 30));
  EXPECT_LE(wavbytes, bytesat(150, 30) + latency);
  EXPECT_NEAR(std::atof(a["duration"].c_str()), static_cast<double>(wavbytes) / 176400 - 1.0 / 30,
              0.005);

  // The last picture, decoded, is the PNG of the same frame give or take the codec.
  const run last =
      command({"ffmpeg", "-v", "error", "-i", dir / "v.mp4", "-vf", "select=eq(n\\,149)",
               "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", dir / "last.rgb"});
  ASSERT_EQ(last.status, 0) << last.err;
  const std::vector<unsigned char> decoded = readfile(dir / "last.rgb");
  ASSERT_EQ(decoded.size(), 640u * 480u * 3u);
  bool replicated = false;
  const screen png = readpng565(dir / "p" / framename(149), replicated);
  ASSERT_EQ(png.size(), 640u * 480u);
  double error = 0;
  for (std::size_t i = 0; i < png.size(); ++i) {
    const int gray8 = (png[i] >> 11) << 3;  // the frame is gray: red stands for all
    error += std::abs(decoded[3 * i] - gray8);
  }
  EXPECT_LT(error / static_cast<double>(png.size()), 3.0);
}

// Per-frame PSNR of a video against the capture's PNG frames (glob), as
// ffmpeg's psnr filter gives it on the video's frames that select picks;
// upscale, when given, is the filter that makes the PNGs the video's size.
std::vector<double> psnrs(const std::string& video, const std::string& pngglob,
                          const std::string& select, const std::string& stats,
                          const std::string& upscale = "") {
  const run r = command({"ffmpeg", "-v", "error", "-i", video, "-pattern_type", "glob",
                         "-framerate", "60", "-i", pngglob, "-lavfi",
                         "[0:v]select='" + select + "',setpts=N/60/TB[a];[1:v]" + upscale +
                             "setpts=N/60/TB[b];[a][b]psnr=stats_file=" + stats,
                         "-f", "null", "-"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<double> values;
  const std::vector<unsigned char> text = readfile(stats);
  std::istringstream lines(std::string(text.begin(), text.end()));
  for (std::string line; std::getline(lines, line);) {
    const auto at = line.find("psnr_avg:");
    if (at == std::string::npos) continue;
    const std::string value = line.substr(at + 9, line.find(' ', at) - at - 9);
    // A frame decoded exactly has no finite PSNR: it counts as 99 dB.
    values.push_back(value == "inf" ? 99.0 : std::atof(value.c_str()));
  }
  return values;
}

// ---- upscaled ----------------------------------------------------------------------

// Whether an ISO file's top-level boxes put the index before the media.
bool indexfirst(const std::string& path) {
  const std::vector<unsigned char> f = readfile(path);
  std::size_t at = 0;
  while (at + 8 <= f.size()) {
    const std::uint32_t size =
        static_cast<std::uint32_t>(f[at] << 24 | f[at + 1] << 16 | f[at + 2] << 8 | f[at + 3]);
    const std::string type(f.begin() + static_cast<long>(at) + 4,
                           f.begin() + static_cast<long>(at) + 8);
    if (type == "moov") return true;
    if (type == "mdat" || size < 8) return false;
    at += size;
  }
  return false;
}

// The sound's bits a second between two times, from its packets.
double audiorate(const std::string& file, double from, double to) {
  const run r = command({"ffprobe", "-v", "error", "-select_streams", "a", "-show_entries",
                         "packet=pts_time,size", "-of", "csv=p=0", file});
  std::istringstream lines(r.out);
  double bytes = 0;
  for (std::string line; std::getline(lines, line);) {
    const double at = std::atof(line.c_str());
    if (at >= from && at < to) bytes += std::atof(line.substr(line.find(',') + 1).c_str());
  }
  return bytes * 8 / (to - from);
}

TEST(upscaled, aVideoSitesMp4AtTenEightyAndAMasterInFourFourFour) {
  scratch dir;
  // Well into the music: AAC spends next to nothing on silence, and little
  // on the music's first, quiet seconds.
  ASSERT_EQ(capture({"--frames", "1000", "--video", dir / "plain.mp4"}).status, 0);
  const double plainrate = audiorate(dir / "plain.mp4", 8, 16);
  struct kind {
    std::vector<std::string> args;
    const char *profile, *pixfmt, *width, *height;
  };
  const kind kinds[] = {
      {{"--size", "1920x1080"}, "High", "yuv420p", "1920", "1080"},
      {{"--scale", "2", "--chroma", "444"}, "High 4:4:4 Predictive", "yuv444p", "1280", "960"},
  };
  for (const kind& k : kinds) {
    SCOPED_TRACE(k.pixfmt);
    std::vector<std::string> args = k.args;
    for (const char* a : {"--frames", "1000", "--video"}) args.push_back(a);
    args.push_back(dir / "v.mp4");
    const run r = capture(args);
    ASSERT_EQ(r.status, 0) << r.err;
    std::map<std::string, std::string> v = probe(dir / "v.mp4", "v");
    EXPECT_EQ(v["codec_name"], "h264");
    EXPECT_EQ(v["profile"], k.profile);
    EXPECT_EQ(v["pix_fmt"], k.pixfmt);
    EXPECT_EQ(v["width"], k.width);
    EXPECT_EQ(v["height"], k.height);
    EXPECT_EQ(v["r_frame_rate"], "60/1");
    EXPECT_EQ(v["nb_frames"], "1000");
    std::map<std::string, std::string> a = probe(dir / "v.mp4", "a");
    EXPECT_EQ(a["codec_name"], "aac");
    EXPECT_EQ(a["profile"], "LC");
    EXPECT_EQ(a["sample_rate"], "44100");
    EXPECT_EQ(a["channels"], "2");
    // 384 kb/s against the plain MP4's 192, on the same sound.
    EXPECT_NEAR(audiorate(dir / "v.mp4", 8, 16) / plainrate, 2.0, 0.3);
    EXPECT_TRUE(indexfirst(dir / "v.mp4")) << "not fast-start";
    // A closed GOP every half second: key frames at 0, 30, 60, ... and none between.
    const run frames = command({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                                "packet=flags", "-of", "csv=p=0", dir / "v.mp4"});
    std::istringstream lines(frames.out);
    std::string keys, want;
    int n = 0;
    for (std::string line; std::getline(lines, line); ++n)
      if (line.find('K') != std::string::npos) keys += std::to_string(n) + " ";
    for (int i = 0; i < 1000; i += 30) want += std::to_string(i) + " ";
    EXPECT_EQ(keys, want);
  }
}

TEST(upscaled, pngsAndTheLosslessVideoAreTheNearestNeighbourUpscale) {
  scratch dir;
  ASSERT_EQ(capture({"--frames", "1031", "--png", dir / "p1", "--only", "69,300,1030"}).status, 0);
  const run r = capture(
      {"--frames", "1031", "--png", dir / "p3", "--only", "69,300,1030", "--size", "2000x1500"});
  ASSERT_EQ(r.status, 0) << r.err;
  // FFV1 at this size is slow: the lossless video only into the fade.
  const run mkv = capture({"--frames", "70", "--size", "2000x1500", "--video", dir / "v.mkv"});
  ASSERT_EQ(mkv.status, 0) << mkv.err;
  const run decoded =
      command({"ffmpeg", "-v", "error", "-i", dir / "v.mkv", "-vf", "select=eq(n\\,69)",
               "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", dir / "last.rgb"});
  ASSERT_EQ(decoded.status, 0) << decoded.err;
  const std::vector<unsigned char> video = readfile(dir / "last.rgb");
  ASSERT_EQ(video.size(), 2000u * 1500u * 3u);
  for (int frame : {69, 300, 1030}) {
    SCOPED_TRACE(frame);
    const std::vector<unsigned char> small = readpngrgb(dir / "p1" / framename(frame));
    const run png = command({"ffmpeg", "-v", "error", "-i", dir / "p3" / framename(frame), "-f",
                             "rawvideo", "-pix_fmt", "rgb24", "-y", dir / "big.rgb"});
    ASSERT_EQ(png.status, 0) << png.err;
    const std::vector<unsigned char> upscaled = readfile(dir / "big.rgb");
    ASSERT_EQ(small.size(), 640u * 480u * 3u);
    ASSERT_EQ(upscaled.size(), 2000u * 1500u * 3u);
    // Scale 3 in 2000 x 1500: bars of 40 across and 30 down.
    std::size_t wrong = 0, wrongvideo = 0;
    for (int y = 0; y < 1500; ++y)
      for (int x = 0; x < 2000; ++x) {
        const bool inside = x >= 40 && x < 1960 && y >= 30 && y < 1470;
        const std::size_t from =
            inside ? (static_cast<std::size_t>((y - 30) / 3) * 640 + (x - 40) / 3) * 3 : 0;
        const std::size_t to = (static_cast<std::size_t>(y) * 2000 + x) * 3;
        for (int c = 0; c < 3; ++c) {
          const unsigned char want = inside ? small[from + c] : 0;
          wrong += upscaled[to + c] != want;
          if (frame == 69) wrongvideo += video[to + c] != want;
        }
      }
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(wrongvideo, 0u);
  }
}

// What an MP4 keeps of each stretch of frames: its mean PSNR in dB.
struct stretches {
  double fade, slide, dump, worst;
};

stretches quality(const std::vector<double>& db) {
  EXPECT_EQ(db.size(), 31u + 42u + 46u);
  if (db.size() != 31u + 42u + 46u) return {};
  const auto mean = [&db](std::size_t from, std::size_t n) {
    double sum = 0;
    for (std::size_t i = from; i < from + n; ++i) sum += db[i];
    return sum / static_cast<double>(n);
  };
  return {mean(0, 31), mean(31, 42), mean(73, 46), *std::min_element(db.begin(), db.end())};
}

// Every MP4 against the PNG frames (upscaled by ffmpeg's own nearest-neighbour
// filter where the video is) over the fade, the slide and the dump. The
// 640 x 480 one is held, stretch by stretch, to what x264 gives at the former
// settings (medium, CRF 16, fed RGB) on the same frames in the same run, less
// 1 dB, and no frame below 30 dB: the dump shows the program's own bytes, so
// its worst frame moves with every build (33.9 to 36.8 dB seen, 35.5 to
// 43.7 dB for those settings) where its mean does not. The upscaled ones,
// 4:2:0 upscaled by two losing no pixel's colour, to at least what the
// 640 x 480 one gives.
TEST(quality, everyMp4KeepsItsQualityThroughTheFadeTheSlideAndTheDump) {
  scratch dir;
  const char* const select =
      "between(n\\,100\\,130)+between(n\\,189\\,230)+between(n\\,1025\\,1070)";
  const run pngs =
      capture({"--frames", "1071", "--png", dir / "p", "--only", "100-130,189-230,1025-1070"});
  ASSERT_EQ(pngs.status, 0) << pngs.err;
  const run all = capture({"--frames", "1071", "--png", dir / "all"});
  ASSERT_EQ(all.status, 0) << all.err;
  const run former = command({"ffmpeg", "-v", "error", "-framerate", "60", "-i",
                              dir / "all/frame-%05d.png", "-c:v", "libx264", "-preset", "medium",
                              "-crf", "16", "-pix_fmt", "yuv420p", dir / "former.mp4"});
  ASSERT_EQ(former.status, 0) << former.err;
  const auto report = [](const char* what, const stretches& q) {
    std::printf("%s: fade %.2f dB, slide %.2f dB, dump %.2f dB, worst frame %.2f dB\n", what,
                q.fade, q.slide, q.dump, q.worst);
  };
  stretches floor =
      quality(psnrs(dir / "former.mp4", dir / "p/frame-*.png", select, dir / "psnr.log"));
  report("the former settings", floor);
  floor = {floor.fade - 1, floor.slide - 1, floor.dump - 1, 30};
  struct kind {
    std::vector<std::string> args;
    const char* upscale;
  };
  const kind kinds[] = {
      {{}, ""},
      {{"--size", "1920x1080"}, "scale=1280:960:flags=neighbor,pad=1920:1080:320:60,"},
      {{"--size", "3840x2160"}, "scale=2560:1920:flags=neighbor,pad=3840:2160:640:120,"},
      {{"--size", "1920x1080", "--chroma", "444"},
       "scale=1280:960:flags=neighbor,pad=1920:1080:320:60,"},
  };
  for (const kind& k : kinds) {
    std::string shown = k.args.empty() ? "640x480" : "";
    for (const std::string& a : k.args) shown += (shown.empty() ? "" : " ") + a;
    SCOPED_TRACE(shown);
    std::vector<std::string> args = k.args;
    for (const char* a : {"--frames", "1071", "--video"}) args.push_back(a);
    args.push_back(dir / "v.mp4");
    const run r = capture(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const stretches q =
        quality(psnrs(dir / "v.mp4", dir / "p/frame-*.png", select, dir / "psnr.log", k.upscale));
    report(shown.c_str(), q);
    EXPECT_GE(q.fade, floor.fade);
    EXPECT_GE(q.slide, floor.slide);
    EXPECT_GE(q.dump, floor.dump);
    EXPECT_GE(q.worst, floor.worst);
    if (k.args.empty()) floor = q;
  }
}

TEST(video, mkvDecodesToExactlyTheFramesAndTheSound) {
  scratch dir;
  const run r = capture({"--frames", "1040", "--video", dir / "v.mkv", "--wav", dir / "v.wav",
                         "--png", dir / "p", "--only", "0,188,1029-1039"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"p", "v.mkv", "v.wav"}))
      << "temporary files left";
  EXPECT_EQ(probe(dir / "v.mkv", "v")["codec_name"], "ffv1");
  EXPECT_EQ(probe(dir / "v.mkv", "a")["codec_name"], "flac");
  const run count =
      command({"ffprobe", "-v", "error", "-count_packets", "-select_streams", "v", "-show_entries",
               "stream=nb_read_packets", "-of", "csv=p=0", dir / "v.mkv"});
  EXPECT_EQ(count.out, "1040\n");

  // Every frame is a key frame: a seek to half a frame before the first one
  // decodes just the frames asked for.
  for (const auto& [first, count] :
       std::vector<std::pair<int, int>>{{0, 1}, {188, 1}, {1029, 11}}) {
    const run pictures = command({"ffmpeg",
                                  "-v",
                                  "error",
                                  "-ss",
                                  std::to_string((first - 0.5) / 60),
                                  "-i",
                                  dir / "v.mkv",
                                  "-map",
                                  "0:v",
                                  "-frames:v",
                                  std::to_string(count),
                                  "-vf",
                                  "setpts=N/60/TB",
                                  "-fps_mode",
                                  "passthrough",
                                  "-f",
                                  "rawvideo",
                                  "-pix_fmt",
                                  "rgb24",
                                  "-y",
                                  dir / "f.rgb"});
    ASSERT_EQ(pictures.status, 0) << pictures.err;
    const std::vector<unsigned char> decoded = readfile(dir / "f.rgb");
    ASSERT_EQ(decoded.size(), static_cast<std::size_t>(count) * 640 * 480 * 3);
    for (int i = 0; i < count; ++i) {
      const std::vector<unsigned char> png = readpngrgb(dir / "p" / framename(first + i));
      ASSERT_EQ(png.size(), 640u * 480u * 3u);
      EXPECT_TRUE(
          std::equal(png.begin(), png.end(), decoded.begin() + static_cast<long>(i * png.size())))
          << "frame " << first + i << " differs";
    }
  }

  // The sound from its first picture on, as the WAV has it.
  const run sound = command(
      {"ffmpeg", "-v", "error", "-i", dir / "v.mkv", "-map", "0:a", "-f", "s16le", dir / "s.pcm"});
  ASSERT_EQ(sound.status, 0) << sound.err;
  std::string error;
  const std::vector<unsigned char> wav = readwav(dir / "v.wav", error);
  ASSERT_EQ(error, "");
  const std::size_t skip = 44100 / 60 * 4;
  ASSERT_GT(wav.size(), skip);
  EXPECT_TRUE(readfile(dir / "s.pcm") == std::vector<unsigned char>(wav.begin() + skip, wav.end()));

  // The file itself is the same on every run, as the PNGs and the WAV are.
  ASSERT_EQ(capture({"--frames", "70", "--video", dir / "a.mkv"}).status, 0);
  ASSERT_EQ(capture({"--frames", "70", "--video", dir / "b.mkv"}).status, 0);
  EXPECT_TRUE(readfile(dir / "a.mkv") == readfile(dir / "b.mkv"))
      << "two runs made different files";
}

// Names ffmpeg would take for a protocol (show-12:00.mp4, t:1/x.mp4) or an
// option (-d/x.mp4) are files all the same, and a name says its format in
// any case.
TEST(video, everyNameIsAFileAndItsExtensionCountsInAnyCase) {
  scratch dir;
  mkdir((dir / "t:1").c_str(), 0777);
  mkdir((dir / "-d").c_str(), 0777);
  struct name {
    std::vector<std::string> args;
    const char* file;
    const char* codec;
  };
  const name cases[] = {
      {{"--frames", "30", "--video", "show-12:00.mp4"}, "show-12:00.mp4", "h264"},
      {{"--frames", "30", "--video", "t:1/x.mp4"}, "t:1/x.mp4", "h264"},
      {{"--frames", "30", "--video", "-d/x.mp4"}, "-d/x.mp4", "h264"},
      // In segments, joined by a list of them.
      {{"--frames", "300", "--size", "1920x1080", "--video", "t:1/y.mp4"}, "t:1/y.mp4", "h264"},
      {{"--frames", "30", "--video", "x.MKV"}, "x.MKV", "ffv1"},
      {{"--frames", "30", "--video", "-d/x.Mkv"}, "-d/x.Mkv", "ffv1"},
  };
  for (const name& c : cases) {
    SCOPED_TRACE(c.file);
    std::vector<std::string> argv = {"sh", "-c", "cd \"$0\" && exec \"$@\"", dir.dir, AQ_CAPTURE};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const run r = command(argv);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(probe(dir / c.file, "v")["codec_name"], c.codec);
  }
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"-d", "show-12:00.mp4", "t:1", "x.MKV"}));
}

TEST(video, withoutAWorkingFfmpegNothingIsReplaced) {
  scratch dir;
  writefile(dir / "out.wav", "an older capture");
  {
    const run r = capture({"--video", dir / "out.mp4", "--wav", dir / "out.wav"}, dir.dir.c_str());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("ffmpeg"), std::string::npos) << r.err;
  }
  // An ffmpeg that gives up at once: the capture fails and cleans up.
  scratch tools;
  writefile(tools / "ffmpeg", "#!/bin/sh\nexit 1\n", true);
  // Upscaled, the segments' processes fail as well and leave nothing either.
  for (const std::vector<std::string>& more :
       {std::vector<std::string>{}, {"--size", "1920x1080"}}) {
    std::vector<std::string> args = {"--frames",      "300",   "--video",
                                     dir / "out.mp4", "--wav", dir / "out.wav"};
    args.insert(args.end(), more.begin(), more.end());
    const run r = capture(args, tools.dir.c_str());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("ffmpeg"), std::string::npos) << r.err;
  }
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.wav"});
  const std::vector<unsigned char> kept = readfile(dir / "out.wav");
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "an older capture");
}

// ---- faults -----------------------------------------------------------------

// With no event for the pump's stop (the capture as linked on a system with
// no handles left), the show plays silent and no pump runs:
// the lock-step must not wait for one, and the capture holds the same frames
// with silence as long as them, all written, nothing temporary left.
TEST(faults, withoutAStopEventTheShowIsCapturedSilent) {
  scratch dir;
  const run r = command({AQ_CAPTURE_NOEVENTS, "--frames", "400", "--png", dir / "p", "--only",
                         "0,390", "--wav", dir / "s.wav", "--video", dir / "v.mp4"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"p", "s.wav", "v.mp4"}))
      << "temporary files left";
  std::vector<std::string> pngs;
  for (const auto& e : std::filesystem::directory_iterator(dir / "p"))
    pngs.push_back(e.path().filename());
  std::sort(pngs.begin(), pngs.end());
  EXPECT_EQ(pngs, (std::vector<std::string>{framename(0), framename(390)}))
      << "temporary frames left";

  std::string error;
  const std::vector<unsigned char> pcm = readwav(dir / "s.wav", error);
  ASSERT_EQ(error, "");
  EXPECT_EQ(pcm.size(), bytesat(400, 60));
  EXPECT_EQ(std::count(pcm.begin(), pcm.end(), 0), static_cast<std::ptrdiff_t>(pcm.size()))
      << "not silent";
  EXPECT_EQ(probe(dir / "v.mp4", "v")["nb_frames"], "400");

  scratch normal;
  ASSERT_EQ(capture({"--frames", "400", "--png", normal / "p", "--only", "0,390"}).status, 0);
  for (int n : {0, 390})
    EXPECT_TRUE(readfile(dir / "p" / framename(n)) == readfile(normal / "p" / framename(n)))
        << "frame " << n;
}

// A name taken by a directory is found before any output goes into place,
// the WAV and the frames before it included.
TEST(faults, aFinalNameTakenByADirectoryFailsTheCaptureBeforeAnythingIsReplaced) {
  scratch dir;
  writefile(dir / "v.wav", "an older capture");
  mkdir((dir / "p").c_str(), 0777);
  mkdir((dir / "p" / framename(5)).c_str(), 0777);
  const run r = capture(
      {"--frames", "10", "--png", dir / "p", "--wav", dir / "v.wav", "--video", dir / "v.mp4"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(framename(5) + "': Is a directory; nothing written"), std::string::npos)
      << r.err;
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"p", "v.wav"}));
  std::vector<std::string> pngs;
  for (const auto& e : std::filesystem::directory_iterator(dir / "p"))
    pngs.push_back(e.path().filename());
  EXPECT_EQ(pngs, std::vector<std::string>{framename(5)});
  const std::vector<unsigned char> kept = readfile(dir / "v.wav");
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "an older capture");
}

// A move that fails halfway takes back the ones before it, older files included.
TEST(faults, aCommitThatFailsHalfwayIsTakenBack) {
  scratch dir;
  const auto text = [&dir](const char* name) {
    const std::vector<unsigned char> t = readfile(dir / name);
    return std::string(t.begin(), t.end());
  };
  writefile(dir / "a", "old a");
  writefile(dir / "a.tmp", "new a");
  writefile(dir / "b.tmp", "new b");
  commitment failing;
  failing.add(dir / "a.tmp", dir / "a");
  failing.add(dir / "b.tmp", dir / "b");
  failing.add(dir / "c.tmp", dir / "c");  // its file is missing
  std::string error;
  ASSERT_TRUE(failing.check(error)) << error;
  EXPECT_FALSE(failing.commit(error));
  EXPECT_NE(error.find("cannot write '" + dir / "c" + "'"), std::string::npos) << error;
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"a", "a.tmp", "b.tmp"}));
  EXPECT_EQ(text("a"), "old a");
  EXPECT_EQ(text("a.tmp"), "new a");

  writefile(dir / "c.tmp", "new c");
  commitment whole;
  for (const char* n : {"a", "b", "c"}) whole.add(dir / (std::string(n) + ".tmp"), dir / n);
  EXPECT_TRUE(whole.commit(error)) << error;
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(text("a"), "new a");
}

// SIGTERM while the join runs: the capture stops there and writes nothing,
// as it does earlier in the run. The join waits, by an ffmpeg in front of
// the real one, until the test has sent the signal.
TEST(faults, aSignalDuringTheJoinDiscardsEverything) {
  scratch dir, tools;
  const run which = command({"sh", "-c", "command -v ffmpeg"});
  ASSERT_EQ(which.status, 0);
  const std::string ffmpeg = which.out.substr(0, which.out.find('\n'));
  ASSERT_EQ(mkfifo((tools / "ready").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((tools / "go").c_str(), 0600), 0);
  writefile(tools / "ffmpeg",
            "#!/bin/sh\ncase \" $* \" in *\" -map 0:v \"*) echo joining >'" + tools / "ready" +
                "'; read go <'" + tools / "go" + "';; esac\nexec '" + ffmpeg + "' \"$@\"\n",
            true);
  writefile(dir / "v.wav", "an older capture");
  const started s = startcapture({"--frames", "30", "--video", dir / "v.mp4", "--wav",
                                  dir / "v.wav", "--png", dir / "p", "--only", "3"},
                                 tools.dir.c_str());
  ASSERT_GT(s.pid, 0);
  std::string line;
  std::getline(std::ifstream(tools / "ready"), line);
  ASSERT_EQ(line, "joining");
  kill(s.pid, SIGTERM);
  // Let a join still waiting go on (a reader of its own keeps this open from blocking).
  const int go = open((tools / "go").c_str(), O_RDWR);
  ASSERT_GE(go, 0);
  ASSERT_EQ(write(go, "go\n", 3), 3);
  const run r = finished(s);
  close(go);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("interrupted; nothing written"), std::string::npos) << r.err;
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"v.wav"});
  const std::vector<unsigned char> kept = readfile(dir / "v.wav");
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "an older capture");
}

// kill -9 while an upscaled MP4 is made: the segments' processes and every
// encoder end with it, and the files they were writing go. This test is the
// subreaper of whatever the capture leaves, so it sees them all end.
TEST(faults, aKilledCaptureLeavesNoProcessAndNoFile) {
  if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
    // qemu's user-mode emulation (the arm64 run) does not offer it.
    ASSERT_EQ(errno, EINVAL);
    GTEST_SKIP() << "no PR_SET_CHILD_SUBREAPER here";
  }
  scratch dir;
  const started s = startcapture({"--size", "1920x1080", "--video", dir / "v.mp4", "--wav",
                                  dir / "v.wav", "--png", dir / "p", "--only", "0-2000"});
  ASSERT_GT(s.pid, 0);
  // Until each of the eight segments has had its part's name claimed: the
  // four processes are at work.
  const auto parts = [&dir] {
    std::error_code ignored;
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.dir, ignored))
      n += e.path().filename().string().find(".part") != std::string::npos;
    return n;
  };
  for (const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
       parts() < 8 && std::chrono::steady_clock::now() < end;)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(parts(), 8);
  kill(s.pid, SIGKILL);
  EXPECT_EQ(finished(s).status, -1);
  // Every process it left, as it ends: whether it ran on to a normal exit.
  std::vector<std::string> exited;
  int killed = 0;
  for (;;) {
    siginfo_t info{};
    if (waitid(P_ALL, 0, &info, WEXITED | WNOWAIT) != 0) break;
    std::string comm;
    std::getline(std::ifstream("/proc/" + std::to_string(info.si_pid) + "/comm"), comm);
    waitpid(info.si_pid, nullptr, 0);
    // An encoder that read the end of its input just before its kill may exit by itself.
    if (info.si_code == CLD_EXITED && comm != "ffmpeg") exited.push_back(comm);
    killed += info.si_code == CLD_KILLED && comm == "amberquillon-ca";
  }
  prctl(PR_SET_CHILD_SUBREAPER, 0);
  // Only the sweeper, which takes the files away once the rest have gone.
  EXPECT_EQ(exited, std::vector<std::string>{"aq-sweeper"});
  // Three segments' processes, and any encoder still being started.
  EXPECT_GE(killed, 3) << "segments' processes killed";
  EXPECT_EQ(dir.entries(), std::vector<std::string>{});
}

}  // namespace
