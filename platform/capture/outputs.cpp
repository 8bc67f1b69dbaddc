#include "platform/capture/outputs.h"

#include <fcntl.h>
#include <png.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdlib>
#include <cstring>

extern char** environ;

void rgbfrom565(const std::uint16_t* pixels, unsigned char* rgb) {
  for (int i = 0; i < framewidth * frameheight; ++i) {
    const unsigned v = pixels[i];
    const unsigned r = v >> 11;
    const unsigned g = (v >> 5) & 63;
    const unsigned b = v & 31;
    rgb[3 * i] = static_cast<unsigned char>(r << 3 | r >> 2);
    rgb[3 * i + 1] = static_cast<unsigned char>(g << 2 | g >> 4);
    rgb[3 * i + 2] = static_cast<unsigned char>(b << 3 | b >> 2);
  }
}

std::string tempname(const std::string& path, const char* suffix) {
  const std::size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  return dir + "." + base + "." + std::to_string(getpid()) + suffix;
}

bool dirwritable(const std::string& path, std::string& error) {
  const std::size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    error = "'" + dir + "' is not a directory";
    return false;
  }
  if (access(dir.c_str(), W_OK | X_OK) != 0) {
    error = "cannot write into '" + dir + "': " + std::strerror(errno);
    return false;
  }
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    error = "'" + path + "' is a directory";
    return false;
  }
  return true;
}

// ---- PNG --------------------------------------------------------------------

namespace {

struct pngfailure {
  std::jmp_buf back;
  char message[160];
};

void pngerror(png_structp png, png_const_charp message) {
  auto* f = static_cast<pngfailure*>(png_get_error_ptr(png));
  std::snprintf(f->message, sizeof f->message, "%s", message);
  std::longjmp(f->back, 1);
}

void pngwarning(png_structp, png_const_charp) {}

}  // namespace

bool writepng(const std::string& path, const unsigned char* rgb, std::string& error) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) {
    error = "cannot write '" + path + "': " + std::strerror(errno);
    return false;
  }
  pngfailure failure{};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, pngerror, pngwarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  bool ok = png && info;
  if (ok && setjmp(failure.back) == 0) {
    png_init_io(png, file);
    // Fast settings: the frames are mostly flat, and many are written.
    png_set_compression_level(png, 3);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_set_IHDR(png, info, framewidth, frameheight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_write_info(png, info);
    for (int y = 0; y < frameheight; ++y)
      png_write_row(png, const_cast<png_bytep>(rgb + static_cast<std::size_t>(y) * framewidth * 3));
    png_write_end(png, info);
  } else {
    ok = false;
  }
  png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
  if (std::fclose(file) != 0) ok = false;
  if (!ok) error = "cannot write '" + path + "': " + (failure.message[0] ? failure.message : std::strerror(errno));
  return ok;
}

// ---- WAV --------------------------------------------------------------------

namespace {

void put16(unsigned char* p, unsigned v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

void put32(unsigned char* p, std::uint32_t v) {
  put16(p, v & 0xFFFF);
  put16(p + 2, v >> 16);
}

}  // namespace

bool wavwriter::create(const std::string& path, std::uint64_t skipbytes, std::string& error) {
  final = path;
  temp = tempname(path, ".tmp");
  skip = skipbytes;
  written = 0;
  failed = false;
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  file = fd >= 0 ? fdopen(fd, "wb") : nullptr;
  if (!file) {
    error = "cannot write '" + temp + "': " + std::strerror(errno);
    if (fd >= 0) close(fd);
    return false;
  }
  return finishheader();
}

bool wavwriter::finishheader() {
  unsigned char h[44];
  std::memcpy(h, "RIFF", 4);
  put32(h + 4, static_cast<std::uint32_t>(36 + written));
  std::memcpy(h + 8, "WAVEfmt ", 8);
  put32(h + 16, 16);
  put16(h + 20, 1);  // PCM
  put16(h + 22, 2);
  put32(h + 24, 44100);
  put32(h + 28, 176400);
  put16(h + 32, 4);
  put16(h + 34, 16);
  std::memcpy(h + 36, "data", 4);
  put32(h + 40, static_cast<std::uint32_t>(written));
  return std::fseek(file, 0, SEEK_SET) == 0 && std::fwrite(h, 1, sizeof h, file) == sizeof h &&
         std::fseek(file, 0, SEEK_END) == 0;
}

void wavwriter::append(const unsigned char* bytes, std::size_t length) {
  if (!file) return;
  if (skip > 0) {
    const std::size_t n = skip < length ? static_cast<std::size_t>(skip) : length;
    skip -= n;
    bytes += n;
    length -= n;
  }
  if (length > 0 && std::fwrite(bytes, 1, length, file) != length) failed = true;
  written += length;
}

bool wavwriter::commit(std::string& error) {
  if (!file) return true;
  bool ok = !failed && written <= 0xFFFFFFFFu - 36 && finishheader();
  ok = std::fclose(file) == 0 && ok;
  file = nullptr;
  if (ok && std::rename(temp.c_str(), final.c_str()) != 0) ok = false;
  if (!ok) {
    error = "cannot write '" + final + "': " + std::strerror(errno);
    unlink(temp.c_str());
  }
  return ok;
}

void wavwriter::discard() {
  if (file) std::fclose(file);
  file = nullptr;
  if (!temp.empty()) unlink(temp.c_str());
}

// ---- MP4 through ffmpeg -----------------------------------------------------

namespace {

// Runs ffmpeg with args, its standard input from fd (or none); the child's pid.
pid_t spawnffmpeg(const char* const* args, int inputfd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (inputfd >= 0)
    posix_spawn_file_actions_adddup2(&actions, inputfd, 0);
  else
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int result = posix_spawnp(&pid, "ffmpeg", &actions, nullptr,
                                  const_cast<char* const*>(args), environ);
  posix_spawn_file_actions_destroy(&actions);
  return result == 0 ? pid : -1;
}

bool waitok(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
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
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
      return true;
    if (!end) return false;
    p = end + 1;
  }
}

bool videowriter::start(const std::string& path, int fps, std::string& error) {
  final = path;
  temp = tempname(path, ".tmp");
  picturestemp = tempname(path, ".pictures.tmp");
  // Claim the names now: a path that cannot be written fails before any work.
  for (const std::string* name : {&temp, &picturestemp}) {
    const int fd = open(name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      error = "cannot write '" + *name + "': " + std::strerror(errno);
      discard();
      return false;
    }
    close(fd);
  }
  // Capture frame N is on screen from the flip that ends show frame N, one
  // refresh after the clock started with the first sound: the video's sound
  // begins there too, so picture and sound meet as they did on the screen.
  const std::uint64_t skip = 44100 / static_cast<std::uint64_t>(fps) * 4;
  if (!audio.create(tempname(path, ".sound.tmp"), skip, error)) {
    discard();
    return false;
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    error = std::string("cannot make a pipe to ffmpeg: ") + std::strerror(errno);
    discard();
    return false;
  }
  const std::string rate = std::to_string(fps);
  const char* const args[] = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y",
                              "-f", "rawvideo", "-pix_fmt", "rgb24", "-video_size", "640x480",
                              "-framerate", rate.c_str(), "-i", "pipe:0",
                              "-c:v", "libx264", "-preset", "medium", "-crf", "16",
                              "-pix_fmt", "yuv420p", "-f", "mp4", picturestemp.c_str(), nullptr};
  encoder = spawnffmpeg(args, fds[0]);
  close(fds[0]);
  pipefd = fds[1];
  if (encoder < 0) {
    error = "cannot start ffmpeg";
    discard();
    return false;
  }
  return true;
}

bool videowriter::frame(const unsigned char* rgb) {
  if (pipefd < 0) return false;
  std::size_t done = 0;
  while (done < rgbframebytes) {
    const ssize_t n = write(pipefd, rgb + done, rgbframebytes - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool videowriter::closeencoder() {
  if (pipefd >= 0) close(pipefd);
  pipefd = -1;
  const bool ok = encoder > 0 && waitok(encoder);
  encoder = -1;
  return ok;
}

bool videowriter::commit(std::string& error) {
  if (!closeencoder()) {
    error = "ffmpeg failed to encode the pictures";
    discard();
    return false;
  }
  std::string why;
  if (!audio.commit(why)) {
    error = why;
    discard();
    return false;
  }
  const std::string soundfile = tempname(final, ".sound.tmp");
  const char* const args[] = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y",
                              "-i", picturestemp.c_str(), "-i", soundfile.c_str(),
                              "-map", "0:v", "-map", "1:a", "-c:v", "copy",
                              "-c:a", "aac", "-b:a", "192k", "-movflags", "+faststart",
                              "-f", "mp4", temp.c_str(), nullptr};
  const pid_t muxer = spawnffmpeg(args, -1);
  const bool ok = muxer > 0 && waitok(muxer);
  unlink(soundfile.c_str());
  unlink(picturestemp.c_str());
  if (!ok) {
    error = "ffmpeg failed to join the pictures and the sound";
    unlink(temp.c_str());
    return false;
  }
  if (std::rename(temp.c_str(), final.c_str()) != 0) {
    error = "cannot write '" + final + "': " + std::strerror(errno);
    unlink(temp.c_str());
    return false;
  }
  final.clear();
  return true;
}

void videowriter::discard() {
  if (pipefd >= 0 || encoder > 0) closeencoder();
  audio.discard();
  if (!temp.empty()) unlink(temp.c_str());
  if (!picturestemp.empty()) unlink(picturestemp.c_str());
  final.clear();
}
