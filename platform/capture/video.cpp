#include "platform/capture/video.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>

#include "platform/capture/commandline.h"
#include "platform/capture/outputs.h"

namespace {

// The processes this one waits for, where a signal handler can reach them:
// the encoders and the join die at once, the segments' processes are asked
// to stop and clean up after themselves.
constexpr int tracked = 16;
std::atomic<pid_t> encoders[tracked];
std::atomic<pid_t> segmentprocesses[tracked];
static_assert(std::atomic<pid_t>::is_always_lock_free);

void track(std::atomic<pid_t>* list, pid_t pid) {
  for (int i = 0; i < tracked; ++i) {
    pid_t none = 0;
    if (list[i].compare_exchange_strong(none, pid)) return;
  }
}

void untrack(pid_t pid) {
  for (std::atomic<pid_t>* list : {encoders, segmentprocesses})
    for (int i = 0; i < tracked; ++i) {
      pid_t was = pid;
      list[i].compare_exchange_strong(was, 0);
    }
}

// In a child just forked: it dies with this process, whatever kills it,
// and at once if the parent went before the tie was made.
void tietoparent(pid_t parent) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) raise(SIGKILL);
}

// x264's output depends on its thread count: a fixed count gives the same
// file on every machine.
const char* const encoderthreads = "8";

// Runs ffmpeg, its standard input from fd (or none); the child's pid. Only
// calls safe between fork and exec in the child: the show's threads may run.
pid_t spawnffmpeg(const commandline& command, int inputfd) {
  if (!command.complete()) return -1;
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid != 0) {
    if (pid > 0) track(encoders, pid);
    return pid;
  }
  tietoparent(parent);
  const int in = inputfd >= 0 ? inputfd : open("/dev/null", O_RDONLY);
  const int out = open("/dev/null", O_WRONLY);
  if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0) _exit(127);
  execvp("ffmpeg", const_cast<char* const*>(command.args));
  _exit(127);
}

// An encoder reading a pipe: the pipe's end to write to, or -1.
int spawnreader(const commandline& command, pid_t& pid) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  // Fewer, larger writes; a smaller pipe only costs more wake-ups.
  fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
  pid = spawnffmpeg(command, fds[0]);
  close(fds[0]);
  if (pid < 0) {
    close(fds[1]);
    return -1;
  }
  return fds[1];
}

bool waitok(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) {
      untrack(pid);
      return false;
    }
  untrack(pid);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// ffmpeg reads a name as a protocol's URL or an option unless told it is a file.
std::string plainfile(const std::string& path) { return "file:" + path; }

bool writeall(int fd, const unsigned char* bytes, std::size_t length) {
  std::size_t done = 0;
  while (done < length) {
    const ssize_t n = write(fd, bytes + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool videowriter::ffmpegfound() {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  for (const char* p = path;;) {
    const char* end = std::strchr(p, ':');
    std::string candidate(p, end ? static_cast<std::size_t>(end - p) : std::strlen(p));
    if (candidate.empty()) candidate.push_back('.');
    candidate.append("/ffmpeg");
    struct stat st;
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        access(candidate.c_str(), X_OK) == 0)
      return true;
    if (!end) return false;
    p = end + 1;
  }
}

bool videowriter::lossless(const std::string& path) {
  if (path.size() < 4) return false;
  const char* end = path.c_str() + path.size() - 4;
  return end[0] == '.' && (end[1] | 0x20) == 'm' && (end[2] | 0x20) == 'k' &&
         (end[3] | 0x20) == 'v';
}

void videowriter::interrupt() {
  for (std::atomic<pid_t>& pid : encoders)
    if (const pid_t p = pid.load(); p > 0) kill(p, SIGKILL);
  for (std::atomic<pid_t>& pid : segmentprocesses)
    if (const pid_t p = pid.load(); p > 0) kill(p, SIGTERM);
}

namespace {

// At least two seconds of whole GOPs of half a second each, so that the
// show's hardest stretch, the dump, spreads over more than one; at most
// eight of them. At most four encoders at a time, each on eight threads
// that share one frame by slices: frame threads would hold a frame each,
// and eight encoders of four frame threads held three times the memory
// (6 GB at 2160p) of one ffmpeg upscaling and encoding the lossless video.
// Past four segments a process encodes two, one early and one late, one
// after the other: the late ones hold the dump, which costs the most.
constexpr int maxsegments = 8;
constexpr int maxencoders = 4;
const char* const segmentthreads = "8";

std::int32_t segmentframes(int fps, std::int32_t expected) {
  const std::int32_t gop = fps / 2 > 0 ? fps / 2 : 1;
  const std::int32_t least = 4 * gop;
  const std::int32_t even = (expected + maxsegments - 1) / maxsegments;
  return even <= least ? least : (even + gop - 1) / gop * gop;
}

bool segmented(const std::string& path, const picturelayout& layout) {
  return !videowriter::lossless(path) && !layout.plain();
}

}  // namespace

std::vector<std::string> videowriter::tempnames(const std::string& path) {
  std::vector<std::string> names = {tempname(path, ".tmp"), tempname(path, ".pictures.tmp"),
                                    tempname(path, ".sound.tmp"), tempname(path, ".parts.tmp")};
  for (int k = 0; k < maxsegments; ++k)
    names.push_back(tempname(path, (".part" + std::to_string(k) + ".tmp").c_str()));
  return names;
}

bool videowriter::split(const std::string& path, int fps, const picturelayout& frames,
                        std::int32_t expected, std::string& error) {
  segment = 0;
  first = 0;
  last = INT32_MAX;
  if (!segmented(path, frames)) return true;
  const std::int32_t length = segmentframes(fps, expected);
  const int count = static_cast<int>((expected + length - 1) / length);
  if (count < 2) return true;
  // Names from this process, so every segment's process uses the same ones.
  for (int k = 0; k < count; ++k)
    parts.push_back(tempname(path, (".part" + std::to_string(k) + ".tmp").c_str()));
  // Process j encodes segment j and, past four, segment 2P - 1 - j.
  const int processes = count <= maxencoders ? count : (count + 1) / 2;
  const auto assign = [&](int k) {
    segment = k;
    first = k * length;
    last = k == count - 1 ? INT32_MAX : (k + 1) * length;
    const int late = 2 * processes - 1 - k;
    if (count > maxencoders && late < count && late != k) {
      latesegment = late;
      latefirst = late * length;
      latelast = late == count - 1 ? INT32_MAX : (late + 1) * length;
    }
  };
  assign(0);
  const pid_t parent = getpid();
  for (int k = 1; k < processes; ++k) {
    const pid_t pid = fork();
    if (pid < 0) {
      error = std::string("cannot start a process for the video: ") + std::strerror(errno);
      discard();
      return true;
    }
    if (pid == 0) {
      // A segment's process ends with the capture, and so do its encoders.
      tietoparent(parent);
      for (std::atomic<pid_t>* list : {encoders, segmentprocesses})
        for (int i = 0; i < tracked; ++i) list[i] = 0;
      workers.clear();
      latesegment = -1;
      assign(k);
      return false;
    }
    workers.push_back(pid);
    track(segmentprocesses, pid);
  }
  return true;
}

bool videowriter::start(const std::string& path, int fps, const picturelayout& frames, bool full,
                        std::string& error) {
  final = path;
  exact = lossless(path);
  layout = frames;
  temp = tempname(path, ".tmp");
  picturestemp =
      parts.empty() ? tempname(path, ".pictures.tmp") : parts[static_cast<std::size_t>(segment)];
  soundtemp = tempname(path, ".sound.tmp");
  // A segment's process leaves the sound and the join to the first one.
  if (worker()) temp.clear(), soundtemp.clear();
  const std::string none;
  const std::string& latepart =
      latesegment >= 0 ? parts[static_cast<std::size_t>(latesegment)] : none;
  // Claim the names now: a path that cannot be written fails before any work.
  for (const std::string* name :
       std::initializer_list<const std::string*>{&temp, &picturestemp, &soundtemp, &latepart}) {
    if (name->empty()) continue;
    const int fd = open(name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      error = "cannot write '" + *name + "': " + std::strerror(errno);
      discard();
      return false;
    }
    close(fd);
  }
  // In 4:4:4, and in 4:2:0 at an even scale, every value of the frame is
  // one picture pixel's, repeated as ffmpeg's neighbour scaler repeats it:
  // so the encoder takes the 640 x 480 picture in 4:4:4 and upscales it
  // itself, the same frame through a pipe of a thirteenth of the bytes at
  // 2160p, whose copies cost more than the scaling.
  scaledbyencoder = !exact && !layout.plain() && (full || layout.scale % 2 == 0);
  if (exact) bgr0.reset(new (std::nothrow) unsigned char[layout.pixels() * 4]);
  if (exact ? !bgr0
            : !yuv.start(scaledbyencoder ? picturelayout() : layout, full || scaledbyencoder)) {
    error = "out of memory";
    discard();
    return false;
  }
  // Capture frame N is on screen from the flip that ends show frame N, one
  // refresh after the clock started with the first sound: the video's sound
  // begins there too, so picture and sound meet as they did on the screen.
  skip = 44100 / static_cast<std::uint64_t>(fps) * 4;
  soundfailed = false;
  rate = fps;
  fullchroma = full;
  startpictures();
  // A video site's settings for anything but the plain 640 x 480 MP4: High
  // profile, a closed GOP of half a second, AAC-LC at 384 kb/s.
  const bool site = !exact && (full || !layout.plain());
  const char* const container = exact ? "matroska" : "mp4";
  const std::string soundout = plainfile(soundtemp);
  commandline sound;
  sound.add({"-f", "s16le", "-ar", "44100", "-ac", "2", "-i", "pipe:0"});
  if (exact)
    sound.add({"-c:a", "flac"});
  else if (site)
    sound.add({"-c:a", "aac", "-profile:a", "aac_low", "-b:a", "384k"});
  else
    sound.add({"-c:a", "aac", "-b:a", "192k"});
  sound.add({"-f", container, soundout.c_str()});
  if (!worker()) soundfd = picturefd < 0 ? -1 : spawnreader(sound, soundencoder);
  if (picturefd < 0 || (soundfd < 0 && !worker())) {
    error = "cannot start ffmpeg";
    discard();
    return false;
  }
  return true;
}

void videowriter::startpictures() {
  const bool full = fullchroma;
  const std::string fps = std::to_string(rate);
  const std::string size = std::to_string(layout.width) + "x" + std::to_string(layout.height);
  const bool site = !exact && (full || !layout.plain());
  const std::string gop = std::to_string(rate / 2 > 0 ? rate / 2 : 1);
  const char* const container = exact ? "matroska" : "mp4";
  const picturelayout& l = layout;
  const std::string piped =
      scaledbyencoder ? std::to_string(framewidth) + "x" + std::to_string(frameheight) : size;
  const std::string upscale = "scale=" + std::to_string(framewidth * l.scale) + ":" +
                              std::to_string(frameheight * l.scale) +
                              ":flags=neighbor,format=" + (full ? "yuv444p" : "yuv420p") +
                              ",pad=" + std::to_string(l.width) + ":" + std::to_string(l.height) +
                              ":" + std::to_string(l.left) + ":" + std::to_string(l.top);
  commandline pictures;
  pictures.add({"-f", "rawvideo", "-pix_fmt",
                exact                     ? "bgr0"
                : full || scaledbyencoder ? "yuv444p"
                                          : "yuv420p",
                "-video_size", piped.c_str(), "-framerate", fps.c_str(), "-i", "pipe:0"});
  if (scaledbyencoder) pictures.add({"-vf", upscale.c_str()});
  if (exact)
    pictures.add({"-c:v", "ffv1", "-level", "3", "-slices", "16", "-threads", encoderthreads});
  else
    // Tuned for PSNR: on the show's flat, synthetic pictures psychovisual
    // tricks only add bits and error. superfast, which also skips the
    // macroblock tree, keeps more quality than medium did at CRF 16 in far
    // less time, for files about twice the size.
    pictures.add({"-c:v", "libx264", "-preset", "superfast", "-tune", "psnr", "-crf", "22",
                  "-threads", parts.empty() ? encoderthreads : segmentthreads});
  if (!exact && !parts.empty()) pictures.add({"-x264-params", "sliced-threads=1"});
  if (site)
    pictures.add({"-profile:v", full ? "high444" : "high", "-g", gop.c_str(), "-keyint_min",
                  gop.c_str(), "-sc_threshold", "0", "-flags", "+cgop"});
  const std::string picturesout = plainfile(picturestemp);
  pictures.add({"-f", container, picturesout.c_str()});
  picturefd = spawnreader(pictures, pictureencoder);
}

// The early segment's encoder done, the late one's started in its place.
bool videowriter::nextsegment() {
  close(picturefd);
  picturefd = -1;
  const bool ok = waitok(pictureencoder);
  pictureencoder = -1;
  if (!ok) return false;
  if (written == 0) unlink(picturestemp.c_str());
  picturestemp = parts[static_cast<std::size_t>(latesegment)];
  first = latefirst;
  last = latelast;
  latesegment = -1;
  written = 0;
  startpictures();
  return picturefd >= 0;
}

bool videowriter::frame(std::int32_t index, const std::uint16_t* pixels) {
  if (picturefd < 0) return false;
  if (index >= last && latesegment >= 0 && index >= latefirst && !nextsegment()) return false;
  if (index < first || index >= last) return true;
  ++written;
  if (exact) {
    bgr0upscaled(pixels, layout, bgr0.get());
    return writeall(picturefd, bgr0.get(), layout.pixels() * 4);
  }
  return writeall(picturefd, yuv.convert(pixels), yuv.framebytes());
}

void videowriter::sound(const unsigned char* bytes, std::size_t length) {
  if (soundfd < 0 || soundfailed) return;
  const std::size_t n = skip < length ? static_cast<std::size_t>(skip) : length;
  skip -= n;
  if (length > n && !writeall(soundfd, bytes + n, length - n)) soundfailed = true;
}

bool videowriter::closeencoders() {
  // Both pipes close before either wait, so the two encoders finish together.
  for (int* fd : {&picturefd, &soundfd}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  bool ok = !soundfailed;
  for (pid_t* pid : {&pictureencoder, &soundencoder}) {
    if (*pid < 0 && pid == &soundencoder && worker()) continue;
    ok = *pid > 0 && waitok(*pid) && ok;
    *pid = -1;
  }
  return ok;
}

bool videowriter::waitworkers() {
  bool ok = true;
  for (pid_t pid : workers) ok = waitok(pid) && ok;
  workers.clear();
  return ok;
}

bool videowriter::finish(std::string& error) {
  const bool encoded = closeencoders();
  // A late segment never reached has no pictures and no file.
  if (latesegment >= 0) {
    unlink(parts[static_cast<std::size_t>(latesegment)].c_str());
    latesegment = -1;
  }
  // A segment's process is done once its pictures are; one past the show's
  // end has none, and leaves no file.
  if (worker()) {
    if (written == 0) unlink(picturestemp.c_str());
    final.clear();
    return encoded || written == 0;
  }
  if (!waitworkers() || !encoded) {
    error = "ffmpeg failed to encode the pictures or the sound";
    discard();
    return false;
  }
  return join(error);
}

bool videowriter::join(std::string& error) {
  // Segments end to end, by the concat demuxer's list beside them; a
  // segment past the show's end has no pictures and no file.
  std::string list;
  const std::string listname = parts.empty() ? "" : tempname(final, ".parts.tmp");
  for (const std::string& part : parts) {
    struct stat st;
    if (stat(part.c_str(), &st) != 0 || st.st_size == 0) continue;
    // A URL of its own, so not taken relative to the list's.
    std::string name = plainfile(part);
    for (std::size_t at = 0; (at = name.find('\'', at)) != std::string::npos; at += 4)
      name.replace(at, 1, "'\\''");
    list += "file '" + name + "'\n";
  }
  bool ok = true;
  if (!listname.empty()) {
    std::FILE* f = std::fopen(listname.c_str(), "w");
    ok = f && std::fputs(list.c_str(), f) >= 0;
    if (f) ok = std::fclose(f) == 0 && ok;
  }
  commandline join;
  const std::string picturesin = plainfile(listname.empty() ? picturestemp : listname);
  const std::string soundin = plainfile(soundtemp), out = plainfile(temp);
  if (listname.empty())
    join.add({"-i", picturesin.c_str()});
  else
    join.add({"-f", "concat", "-safe", "0", "-i", picturesin.c_str()});
  join.add({"-i", soundin.c_str(), "-map", "0:v", "-map", "1:a", "-c", "copy"});
  // Matroska's muxer draws its file's and tracks' ids at random unless told
  // to make them from the streams: the same file on every run.
  if (exact)
    join.add({"-fflags", "+bitexact", "-f", "matroska", out.c_str()});
  else
    join.add({"-movflags", "+faststart", "-f", "mp4", out.c_str()});
  const pid_t muxer = ok ? spawnffmpeg(join, -1) : -1;
  ok = muxer > 0 && waitok(muxer);
  unlink(soundtemp.c_str());
  unlink(picturestemp.c_str());
  for (const std::string& part : parts) unlink(part.c_str());
  if (!listname.empty()) unlink(listname.c_str());
  if (!ok) {
    error = "ffmpeg failed to join the pictures and the sound";
    unlink(temp.c_str());
    return false;
  }
  return true;
}

void videowriter::discard() {
  if (picturefd >= 0 || soundfd >= 0 || pictureencoder > 0 || soundencoder > 0) closeencoders();
  // The segments' processes stop at once and clean up after themselves.
  for (pid_t pid : workers) kill(pid, SIGTERM);
  waitworkers();
  for (const std::string* name : {&temp, &picturestemp, &soundtemp})
    if (!name->empty()) unlink(name->c_str());
  if (!worker())
    for (const std::string& part : parts) unlink(part.c_str());
  else if (latesegment >= 0)
    unlink(parts[static_cast<std::size_t>(latesegment)].c_str());
  final.clear();
}
