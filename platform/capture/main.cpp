// amberquillon-capture: the show, unchanged, on the capture face, written out
// as PNG frames, a WAV of its sound and a video. Same bytes on every run.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/capture/face.h"
#include "platform/capture/flash.h"
#include "platform/capture/options.h"
#include "platform/capture/outputs.h"
#include "platform/capture/sweeper.h"
#include "platform/capture/video.h"
#include "show/demo.h"

namespace {

captureoptions options;
wavwriter wav;
videowriter video;
flashchecker flashes;
sweeper leftovers;
unsigned char rgb[rgbframebytes];
std::unique_ptr<unsigned char[]> bigrgb;  // the PNG frame when upscaled
std::string failure;                      // the first thing that went wrong while capturing
std::atomic<bool> interrupted{false};

// PNG names, formatted without allocating: prefix + five digits + suffix.
std::string pngfinalprefix;
std::string pngtempprefix;
std::string pngtempsuffix;
char pngpath[4096];

const char* pngname(bool temporary, std::int32_t index) {
  if (temporary)
    std::snprintf(pngpath, sizeof pngpath, "%sframe-%05d.png.%s", pngtempprefix.c_str(),
                  static_cast<int>(index), pngtempsuffix.c_str());
  else
    std::snprintf(pngpath, sizeof pngpath, "%sframe-%05d.png", pngfinalprefix.c_str(),
                  static_cast<int>(index));
  return pngpath;
}

// Progress on a terminal only: frame / total and the time it has taken.
struct progress {
  bool shown = false;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last{};

  void update(std::int32_t done, bool final) {
    if (!shown) return;
    const auto now = std::chrono::steady_clock::now();
    if (!final && now - last < std::chrono::milliseconds(100)) return;
    last = now;
    const double elapsed = std::chrono::duration<double>(now - start).count();
    std::fprintf(stderr, "\rframe %d / %d, %.1f s%s", static_cast<int>(done),
                 static_cast<int>(final ? done : capturetotal()), elapsed, final ? "\n" : "");
  }
};

progress meter;

void discardpngs(std::int32_t from, std::int32_t frames);
void undo();

void fail(const std::string& why) {
  if (failure.empty()) failure = why;
  capturestop();
}

struct filesink final : capturesink {
  void frame(std::int32_t index, const std::uint16_t* pixels) override {
    if (!failure.empty()) return;
    const bool png = pngwanted(options, index);
    std::string why;
    const picturelayout& l = options.layout;
    unsigned char* const out = l.plain() ? rgb : bigrgb.get();
    if (png) rgbupscaled(pixels, l, out);
    if (png && !writepng(pngname(true, index), out, l.width, l.height, why)) fail(why);
    if (video.active() && !video.frame(index, pixels)) fail("ffmpeg stopped taking frames");
    // A segment's own process has nothing to do past its segment.
    if (video.worker() && video.pastsegment(index + 1)) capturestop();
    if (options.flashcheck) flashes.frame(pixels);
    meter.update(index + 1, false);
  }
  void sound(const unsigned char* bytes, std::size_t length) override {
    wav.append(bytes, length);
    video.sound(bytes, length);
  }
  void abandon() override {
    discardpngs(0, capturedframes());
    undo();
  }
};

filesink sink;

void onsignal(int) {
  interrupted = true;
  capturestop();
  // Also past the show: the encoders and the join it waits for die, so the
  // final encode and the join end too.
  videowriter::interrupt();
}

int usageerror(const std::string& why) {
  std::fprintf(stderr, "amberquillon-capture: %s\n(see amberquillon-capture --help)\n",
               why.c_str());
  return 2;
}

// The longest name a frame takes in DIR/, the process id at its widest.
constexpr std::size_t pngnamelength = sizeof ".frame-00000.png.4294967295.tmp" - 1;

// The PNG directory: an existing one we may write into, or one we can make,
// with room in a path for its frames' names.
bool checkpngdir(const std::string& dir, bool& missing, std::string& error) {
  const std::size_t longest = sizeof pngpath - 2 - pngnamelength;
  if (dir.size() > longest) {
    error = "--png: the directory's path is " + std::to_string(dir.size()) +
            " characters long, too long for its frames' names (at most " + std::to_string(longest) +
            ")";
    return false;
  }
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) {
    missing = false;
    if (!S_ISDIR(st.st_mode)) {
      error = "--png: '" + dir + "' is not a directory";
      return false;
    }
    if (access(dir.c_str(), W_OK | X_OK) != 0) {
      error = "--png: cannot write into '" + dir + "': " + std::strerror(errno);
      return false;
    }
    return true;
  }
  missing = true;
  std::string why;
  if (!dirwritable(dir, why)) {
    error = "--png: cannot make '" + dir + "': " + why;
    return false;
  }
  return true;
}

void discardpngs(std::int32_t from, std::int32_t frames) {
  for (std::int32_t i = from; i < frames; ++i)
    if (pngwanted(options, i)) unlink(pngname(true, i));
}

bool makepngdir = false;  // the PNG directory is ours, to remove on failure

void undo() {
  wav.discard();
  video.discard();
  if (makepngdir) rmdir(options.pngdir.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  if (!parseoptions(argc, argv, options, error)) return usageerror(error);
  if (options.help) {
    std::fputs(usagetext, stdout);
    return 0;
  }
  if (!options.pngdir.empty() && !checkpngdir(options.pngdir, makepngdir, error))
    return usageerror(error);
  if (!options.wavfile.empty() && !dirwritable(options.wavfile, error))
    return usageerror("--wav: " + error);
  if (!options.videofile.empty() && !dirwritable(options.videofile, error))
    return usageerror("--video: " + error);
  if (!options.videofile.empty() && !videowriter::ffmpegfound()) {
    std::fputs("amberquillon-capture: --video needs ffmpeg, and there is none on PATH\n", stderr);
    return 1;
  }

  if (!options.pngdir.empty()) {
    const std::string dir = options.pngdir.back() == '/' ? options.pngdir : options.pngdir + "/";
    pngfinalprefix = dir;
    pngtempprefix = dir + ".";
    pngtempsuffix = std::to_string(getpid()) + ".tmp";
  }
  // Every temporary name this run may make, for the sweeper to take away
  // should this process be killed before it can.
  {
    std::vector<std::string> temporary;
    if (!options.wavfile.empty()) temporary.push_back(tempname(options.wavfile, ".tmp"));
    if (!options.videofile.empty())
      for (const std::string& name : videowriter::tempnames(options.videofile))
        temporary.push_back(name);
    const std::string pid = std::to_string(getpid());
    if (!leftovers.start(temporary, options.pngdir, ".frame-", "." + pid + ".tmp", makepngdir)) {
      std::fprintf(stderr, "amberquillon-capture: cannot start a process: %s\n",
                   std::strerror(errno));
      return 1;
    }
  }

  // A segment's process, too, stops on a signal and cleans up after itself.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGINT, onsignal);
  std::signal(SIGTERM, onsignal);
  // Before any output exists, so that a segment's process has none of them.
  capturestart(options.fps, options.frames, sink);
  if (!options.videofile.empty() &&
      !video.split(options.videofile, options.fps, options.layout, capturetotal(), error)) {
    // This process encodes one segment of the video's pictures, nothing else.
    options.pngdir.clear();
    options.only.clear();
    options.wavfile.clear();
    options.flashcheck = false;
    makepngdir = false;
  }
  const bool worker = video.worker();
  // Whatever happens from here, the process that started the sweeper lets
  // it go once it has cleaned up or committed; the segments' own leave it.
  const auto finish = [worker](int status) {
    if (!worker) leftovers.release();
    return status;
  };
  if (!error.empty()) {
    std::fprintf(stderr, "amberquillon-capture: --video: %s\n", error.c_str());
    return finish(1);
  }

  if (makepngdir && mkdir(options.pngdir.c_str(), 0777) != 0) {
    video.discard();  // and the segments' processes with it
    return finish(
        usageerror("--png: cannot make '" + options.pngdir + "': " + std::strerror(errno)));
  }
  if (!options.wavfile.empty() && !wav.create(options.wavfile, error)) {
    undo();
    return finish(usageerror("--wav: " + error));
  }
  if (!options.pngdir.empty() && !options.layout.plain()) {
    bigrgb.reset(new (std::nothrow) unsigned char[options.layout.pixels() * 3]);
    if (!bigrgb) {
      undo();
      std::fputs("amberquillon-capture: --png: out of memory\n", stderr);
      return finish(1);
    }
  }
  if (options.flashcheck &&
      !flashes.start(options.fps, options.frames > 0 ? options.frames : maxframes)) {
    undo();
    std::fputs("amberquillon-capture: --flashcheck: out of memory\n", stderr);
    return finish(1);
  }
  if (!options.videofile.empty() &&
      !video.start(options.videofile, options.fps, options.layout, options.chroma444, error)) {
    undo();
    std::fprintf(stderr, "amberquillon-capture: --video: %s\n", error.c_str());
    return finish(1);
  }

  meter.shown = isatty(2) && !video.worker();

  char commandline[] = "";
  const int status = demomain(GetModuleHandleA(nullptr), nullptr, commandline, SW_SHOWDEFAULT);
  const std::int32_t frames = capturedframes();
  meter.update(frames, true);

  if (interrupted) fail("interrupted");
  if (captureboxshown()) fail("the show did not start");
  if (failure.empty() && video.active() && !video.finish(error)) fail(error);
  if (failure.empty() && !wav.finish(error)) fail(error);
  // A signal counts until the outputs go into place, the final encode and
  // the join included: whatever else it made fail, it is the reason.
  if (interrupted) failure = "interrupted";
  if (failure.empty() && !worker) {
    commitment outputs;
    if (video.active()) outputs.add(video.temppath(), video.finalpath());
    if (!options.wavfile.empty()) outputs.add(wav.temppath(), wav.finalpath());
    for (std::int32_t i = 0; i < frames; ++i) {
      if (!pngwanted(options, i)) continue;
      const std::string from = pngname(true, i);
      outputs.add(from, pngname(false, i));
    }
    // Every name is looked at before anything goes into place.
    if (!outputs.check(error) || !outputs.commit(error))
      fail(error);
    else
      video.committed();
  }
  if (!failure.empty()) {
    discardpngs(0, frames);
    undo();
    std::fprintf(stderr, "amberquillon-capture: %s; nothing written\n", failure.c_str());
    return finish(1);
  }
  if (options.flashcheck) flashes.report(stdout);
  return finish(status);
}
