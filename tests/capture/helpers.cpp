/*
 * Runs child programs for the tests and reads back the files they leave. A child is spawned with
 * stdout and stderr going to two temporary files. Collecting it waits for its exit, loads both
 * files and deletes them, so a started child is collected once. The readers turn PNG, WAV and ELF
 * files into plain arrays for comparison, and signal a file of the wrong shape with an empty
 * result.
 */
#include "tests/capture/helpers.h"

#include <elf.h>
#include <fcntl.h>
#include <png.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace capturetest {

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

namespace {

// Process id and serial number together keep the output names apart, both between test processes
// running at once and between children of one process.
started begin(std::vector<std::string> argv, const char* path) {
  static int serial = 0;
  const std::string base = std::filesystem::temp_directory_path().string() + "/aqcapture-run-" +
                           std::to_string(getpid()) + "-" + std::to_string(++serial);
  started s;
  s.outname = base + ".out";
  s.errname = base + ".err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // With /dev/null as its input, a child that reads stdin gets end of file at once instead of
  // waiting on the terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, s.outname.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, s.errname.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  std::vector<char*> cargv;
  for (std::string& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  std::vector<std::string> env;
  // The inherited PATH is dropped only when a replacement is given, so the child sees a single
  // PATH entry.
  for (char** e = environ; *e; ++e)
    if (!path || std::strncmp(*e, "PATH=", 5) != 0) env.push_back(*e);
  if (path) env.push_back(std::string("PATH=") + path);
  // Pointers are taken only once env is complete: a later push_back could move the strings and
  // leave them dangling.
  std::vector<char*> cenv;
  for (std::string& e : env) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  if (posix_spawnp(&s.pid, cargv[0], &actions, nullptr, cargv.data(), cenv.data()) != 0) s.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return s;
}

run spawn(std::vector<std::string> argv, const char* path) {
  return finished(begin(std::move(argv), path));
}

}  // namespace

started startcapture(const std::vector<std::string>& args, const char* path) {
  std::vector<std::string> argv = args;
  argv.insert(argv.begin(), AQ_CAPTURE);
  return begin(argv, path);
}

// The wait comes first, since the output files are complete only after the child exits. A wait
// interrupted by a signal is retried. A child killed by a signal gets status -1; one that never
// started keeps the status run begins with.
run finished(const started& s) {
  run r;
  if (s.pid > 0) {
    int status = 0;
    while (waitpid(s.pid, &status, 0) < 0 && errno == EINTR) {
    }
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  r.out = slurp(s.outname);
  r.err = slurp(s.errname);
  unlink(s.outname.c_str());
  unlink(s.errname.c_str());
  return r;
}

run command(const std::vector<std::string>& argv) { return spawn(argv, nullptr); }

run capture(const std::vector<std::string>& args, const char* path) {
  std::vector<std::string> argv = args;
  argv.insert(argv.begin(), AQ_CAPTURE);
  return spawn(argv, path);
}

scratch::scratch() {
  // mkdtemp replaces the X characters in place, so the pattern has to be a writable string.
  std::string pattern = (std::filesystem::temp_directory_path() / "aqcapture-XXXXXX").string();
  dir = mkdtemp(pattern.data());
}

scratch::~scratch() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

std::vector<std::string> scratch::entries() const {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  // Directory iteration has no fixed order; sorting lets tests compare against a literal list.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<unsigned char> readfile(const std::string& path) {
  const std::string s = slurp(path);
  return std::vector<unsigned char>(s.begin(), s.end());
}

void writefile(const std::string& path, const std::string& text, bool executable) {
  // The temporary stream closes at the end of this statement, so the text is on file before the
  // mode changes.
  std::ofstream(path, std::ios::binary) << text;
  if (executable) chmod(path.c_str(), 0755);
}

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::vector<unsigned char> readpngrgb(const std::string& path) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
  if (image.width != 640 || image.height != 480 || image.format != PNG_FORMAT_RGB) {
    png_image_free(&image);
    return {};
  }
  // A row stride of 0 below means rows packed without padding, three bytes a pixel, which the
  // index arithmetic in readpng565 relies on.
  std::vector<unsigned char> rgb(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return {};
  return rgb;
}

std::vector<std::uint16_t> readpng565(const std::string& path, bool& replicated) {
  replicated = false;
  const std::vector<unsigned char> rgb = readpngrgb(path);
  if (rgb.empty()) return {};
  std::vector<std::uint16_t> pixels(640 * 480);
  replicated = true;
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    const unsigned r = rgb[3 * i] >> 3, g = rgb[3 * i + 1] >> 2, b = rgb[3 * i + 2] >> 3;
    pixels[i] = static_cast<std::uint16_t>(r << 11 | g << 5 | b);
    // Widening must repeat the top bits in the low ones: red 148 gives r = 18, and 18 << 3 | 18 >>
    // 2 is 148 again, while 144 would clear the flag. One such pixel is enough, but the pixels are
    // still returned.
    if (rgb[3 * i] != (r << 3 | r >> 2) || rgb[3 * i + 1] != (g << 2 | g >> 4) ||
        rgb[3 * i + 2] != (b << 3 | b >> 2))
      replicated = false;
  }
  return pixels;
}

std::vector<unsigned char> readwav(const std::string& path, std::string& error) {
  const std::vector<unsigned char> f = readfile(path);
  // Little-endian reads without a bounds check; the size test below must come before their first
  // use.
  auto u16 = [&f](std::size_t o) { return static_cast<unsigned>(f[o] | f[o + 1] << 8); };
  auto u32 = [&](std::size_t o) { return u16(o) | u16(o + 2) << 16; };
  if (f.size() < 44 || std::memcmp(f.data(), "RIFF", 4) != 0 ||
      std::memcmp(f.data() + 8, "WAVEfmt ", 8) != 0 || std::memcmp(f.data() + 36, "data", 4) != 0) {
    error = "not a canonical WAV";
    return {};
  }
  if (u16(20) != 1 || u16(22) != 2 || u32(24) != 44100 || u32(28) != 176400 || u16(32) != 4 ||
      u16(34) != 16) {
    error = "not 44100 Hz 16-bit stereo PCM";
    return {};
  }
  // The RIFF size leaves out the first 8 bytes, the data size the whole 44-byte header. A file
  // with no samples passes and also returns an empty vector, so only error tells it from a
  // failure.
  if (u32(40) != f.size() - 44 || u32(4) != f.size() - 8) {
    error = "sizes in the header do not match the file";
    return {};
  }
  return std::vector<unsigned char>(f.begin() + 44, f.end());
}

elfimage imagefromfile(const std::string& path, std::size_t length) {
  const std::vector<unsigned char> f = readfile(path);
  elfimage image{std::vector<unsigned char>(length, 0), std::vector<bool>(length, true)};
  if (f.size() < sizeof(Elf64_Ehdr)) return {};
  Elf64_Ehdr eh;
  std::memcpy(&eh, f.data(), sizeof eh);
  std::uint64_t lowest = UINT64_MAX;
  std::vector<Elf64_Phdr> loads;
  for (int i = 0; i < eh.e_phnum; ++i) {
    Elf64_Phdr ph;
    std::memcpy(&ph, f.data() + eh.e_phoff + static_cast<std::size_t>(i) * eh.e_phentsize,
                sizeof ph);
    if (ph.p_type != PT_LOAD) continue;
    loads.push_back(ph);
    lowest = std::min<std::uint64_t>(lowest, ph.p_vaddr);
  }
  // Rounds down to a 4096-byte page: a lowest address of 0x400040 gives base 0x400000, and that
  // segment starts at offset 0x40.
  const std::uint64_t base = lowest & ~std::uint64_t{4095};
  for (const Elf64_Phdr& ph : loads) {
    for (std::uint64_t o = 0; o < ph.p_memsz; ++o) {
      const std::uint64_t at = ph.p_vaddr - base + o;
      if (at >= length) break;
      // Writable bytes can change once the program runs, so they are marked as not known. Bytes
      // past p_filesz are zero, as the loader leaves them.
      if (ph.p_flags & PF_W) image.known[at] = false;
      image.bytes[at] = o < ph.p_filesz ? f[ph.p_offset + o] : 0;
    }
  }
  return image;
}

}  // namespace capturetest
