/*
 * Reads argv once from left to right into a captureoptions, then judges the combinations. Single
 * values are checked as they are met, while rules that join two options wait until the loop has
 * ended, so the order on the command line doesn't matter. Numbers go through one strict decimal
 * reader whose -1 falls outside every accepted range, and the first problem found ends the parse
 * with its reason. The frame list gathered here is later consulted for each frame to decide
 * whether it becomes a PNG.
 */
#include "platform/capture/options.h"

#include <cstring>

// The limits are written out by hand here and again in the error messages below, so a change to
// minfps, maxfps, maxframes or maxscale has to be repeated in both.
const char* const usagetext =
    "usage: amberquillon-capture [--fps N] [--frames N] [--png DIR] [--only LIST]\n"
    "                            [--wav FILE] [--video FILE] [--scale N]\n"
    "                            [--size WxH] [--chroma 420|444] [--flashcheck]\n"
    "\n"
    "Runs the show on a virtual clock and writes what it shows and plays, the\n"
    "same bytes on every run.\n"
    "\n"
    "  --fps N       refresh rate of the virtual display, 1 to 500 (default 60)\n"
    "  --frames N    frames to capture, 1 to 100000 (default: until 2 s after\n"
    "                the show has entered its final phase)\n"
    "  --png DIR     one PNG per frame, DIR/frame-NNNNN.png, RGB8, 640x480 or\n"
    "                as --scale and --size make it\n"
    "  --only LIST   with --png, only these frames, e.g. 0,265,1000-1010\n"
    "  --wav FILE    the sound as played, 44100 Hz 16-bit stereo\n"
    "  --video FILE  an MP4 (H.264 yuv420p, AAC) made by ffmpeg from PATH; for\n"
    "                FILE.mkv a lossless Matroska file (FFV1, FLAC) that decodes\n"
    "                to exactly the frames and the sound\n"
    "  --scale N     repeat every pixel N x N, 1 to 8, in the PNGs and the video\n"
    "  --size WxH    frames of W x H (even numbers), the picture at the largest\n"
    "                whole scale that fits (or at --scale), centred, black bars\n"
    "  --chroma 444  the MP4 in H.264 4:4:4 (yuv444p) rather than 4:2:0\n"
    "  --flashcheck  measure the flashing (WCAG 2.3.1) and print the worst second\n"
    "  --help        this text\n"
    "\n"
    "Outputs appear only when the capture has succeeded. Status: 0 done,\n"
    "1 the capture failed, 2 a bad command line.\n";

namespace {

// A decimal of at most nine digits, nothing else; -1 otherwise.
std::int32_t number(const char* text, std::size_t length) {
  // Nine digits reach 999999999 at most, which fits in 32 bits, so the loop below can't overflow.
  if (length == 0 || length > 9) return -1;
  std::int32_t value = 0;
  for (std::size_t i = 0; i < length; ++i) {
    // A sign is refused too, so a result of -1 can only mean failure.
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// Appends one range per comma-separated item, in the order given, neither sorted nor merged:
// "0,265,1000-1010" becomes 0-0, 265-265 and 1000-1010. When an item is refused, the ones before
// it stay in out.
bool parselist(const char* text, std::vector<framerange>& out, std::string& error) {
  const char* item = text;
  for (;;) {
    const char* end = std::strchr(item, ',');
    const std::size_t length = end ? static_cast<std::size_t>(end - item) : std::strlen(item);
    // The search is bounded by the item's length; strchr would run on and find the dash of a later
    // item.
    const char* dash = static_cast<const char*>(std::memchr(item, '-', length));
    framerange r{};
    if (dash) {
      r.first = number(item, static_cast<std::size_t>(dash - item));
      // For "1000-1010" the length is 9 and the dash is at 4, which leaves 9 - 4 - 1 = 4 digits.
      // "5-" leaves none, and number refuses that.
      r.last = number(dash + 1, length - static_cast<std::size_t>(dash - item) - 1);
    } else {
      r.first = r.last = number(item, length);
    }
    const std::string shown(item, length);
    if (r.first < 0 || r.last < 0) {
      error = "--only: '" + shown + "' is not a frame number or a range A-B";
      return false;
    }
    if (r.first > r.last) {
      error = "--only: the range '" + shown + "' runs backwards";
      return false;
    }
    // The range is known to run forwards by now, so testing its last frame covers the first as
    // well.
    if (r.last >= maxframes) {
      error = "--only: frame numbers go up to 99999, not '" + shown + "'";
      return false;
    }
    out.push_back(r);
    // After a trailing comma one more round runs on an empty item, which is refused.
    if (!end) return true;
    item = end + 1;
  }
}

}  // namespace

// On false, out may be partly filled. Asking for help doesn't end the parse: a bad option after it
// still fails.
bool parseoptions(int argc, const char* const* argv, captureoptions& out, std::string& error) {
  out = captureoptions();
  // A name's position in this table is also its index in seen and its case in the switch, so the
  // three must change together.
  constexpr int count = 9;
  bool seen[count] = {};
  static const char* const names[count] = {"--fps",   "--frames", "--png",  "--only",  "--wav",
                                           "--video", "--scale",  "--size", "--chroma"};
  int scale = 0;
  int width = 0, height = 0;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
      out.help = true;
      continue;
    }
    if (std::strcmp(arg, "--flashcheck") == 0) {
      out.flashcheck = true;
      continue;
    }
    // Both "--name value" and "--name=value".
    int which = -1;
    const char* value = nullptr;
    for (int n = 0; n < count; ++n) {
      const std::size_t len = std::strlen(names[n]);
      if (std::strncmp(arg, names[n], len) != 0) continue;
      // A name counts only when '=' or the end of the argument follows it, so "--pngs" is unknown
      // rather than --png. The '=' form also takes a value that itself begins with two dashes.
      if (arg[len] == '=') {
        which = n;
        value = arg + len + 1;
      } else if (arg[len] == 0) {
        which = n;
        // The next option is not this one's value.
        if (i + 1 < argc && std::strncmp(argv[i + 1], "--", 2) != 0) value = argv[++i];
      }
    }
    if (which < 0) {
      error = std::string("unknown option '") + arg + "'";
      return false;
    }
    // Refusing "--png=" here lets an empty pngdir, wavfile or videofile mean later that the option
    // wasn't given.
    if (!value || !*value) {
      error = std::string(names[which]) + " needs a value";
      return false;
    }
    if (seen[which]) {
      error = std::string(names[which]) + " is given twice";
      return false;
    }
    seen[which] = true;
    switch (which) {
      case 0:
        out.fps = number(value, std::strlen(value));
        // Text that isn't a number arrives as -1 and fails the lower bound, so one test serves
        // both mistakes.
        if (out.fps < minfps || out.fps > maxfps) {
          error = std::string("--fps takes a whole number from 1 to 500, not '") + value + "'";
          return false;
        }
        break;
      case 1:
        out.frames = number(value, std::strlen(value));
        if (out.frames < 1 || out.frames > maxframes) {
          error =
              std::string("--frames takes a whole number from 1 to 100000, not '") + value + "'";
          return false;
        }
        break;
      case 2:
        out.pngdir = value;
        break;
      case 3:
        if (!parselist(value, out.only, error)) return false;
        break;
      case 4:
        out.wavfile = value;
        break;
      case 5:
        out.videofile = value;
        break;
      case 6:
        scale = number(value, std::strlen(value));
        if (scale < 1 || scale > maxscale) {
          error = std::string("--scale takes a whole number from 1 to 8, not '") + value + "'";
          return false;
        }
        break;
      case 7: {
        // Splits at the first 'x': "1280x960" gives 1280 and 960. A second 'x' ends up in the
        // height, where number refuses it.
        const char* x = std::strchr(value, 'x');
        width = x ? number(value, static_cast<std::size_t>(x - value)) : -1;
        height = x ? number(x + 1, std::strlen(x + 1)) : -1;
        if (width < framewidth || height < frameheight || width > maxframewidth ||
            height > maxframeheight || width % 2 || height % 2) {
          error =
              std::string("--size takes even WxH from 640x480 to 7680x4320, not '") + value + "'";
          return false;
        }
        break;
      }
      default:
        if (std::strcmp(value, "420") != 0 && std::strcmp(value, "444") != 0) {
          error = std::string("--chroma takes 420 or 444, not '") + value + "'";
          return false;
        }
        // The middle character tells the two accepted values apart: '2' in 420, '4' in 444.
        out.chroma444 = value[1] == '4';
        break;
    }
  }
  // A zero width, height or scale means that option wasn't given. The call waits for the whole
  // line because the two options depend on each other: scale 3 makes 1920x1440, too large for
  // 1280x960.
  if (!fitpicture(width, height, scale, out.layout)) {
    error = "--scale " + std::to_string(scale) + " makes a picture larger than --size " +
            std::to_string(width) + "x" + std::to_string(height);
    return false;
  }
  const std::string& v = out.videofile;
  // Setting bit 0x20 folds ASCII capitals to small letters, so ".MKV" counts as well. The size
  // test comes first to keep the four indexes inside the string.
  const bool mkv = v.size() >= 4 && v[v.size() - 4] == '.' && (v[v.size() - 3] | 0x20) == 'm' &&
                   (v[v.size() - 2] | 0x20) == 'k' && (v[v.size() - 1] | 0x20) == 'v';
  if (out.chroma444 && (v.empty() || mkv)) {
    error = "--chroma 444 is for an MP4: give --video FILE.mp4 (the MKV is RGB)";
    return false;
  }
  if (!out.only.empty() && out.pngdir.empty()) {
    error = "--only picks the frames that --png writes: give --png DIR as well";
    return false;
  }
  return true;
}

// Writing, discarding and committing the PNGs all ask this function, so its answer for a frame
// must stay the same throughout a run. Without a directory it is false whatever the list says;
// overlapping ranges do no harm, as the first match decides.
bool pngwanted(const captureoptions& options, std::int32_t frame) {
  if (options.pngdir.empty()) return false;
  if (options.only.empty()) return true;
  for (const framerange& r : options.only)
    if (frame >= r.first && frame <= r.last) return true;
  return false;
}
