/*
 * Writes the PNG and WAV files under hidden temporary names beside their final ones, and moves a
 * whole set of outputs into place once the capture has succeeded. The WAV is created with a
 * provisional header, appended to, and finished by rewriting that header with the real length. A
 * commitment then collects pairs of temporary and final names, checks them all, and renames them
 * one by one. Older files are kept under a third name until the last rename has worked, so that a
 * failure halfway can be rolled back.
 */
#include "platform/capture/outputs.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstring>

// With process id 4242, "out/a.wav" and ".tmp" give "out/.a.wav.4242.tmp". Staying in the same
// directory keeps the later rename within one file system. The id is read at each call, so a
// forked process gets a different name.
std::string tempname(const std::string& path, const char* suffix) {
  const std::size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  return dir + "." + base + "." + std::to_string(getpid()) + suffix;
}

bool dirwritable(const std::string& path, std::string& error) {
  const std::size_t slash = path.rfind('/');
  // The directory tested is the one that holds path. For "/a.wav" the text before the slash is
  // empty, hence the case for the root.
  const std::string dir = slash == std::string::npos ? "."
                          : slash == 0               ? "/"
                                                     : path.substr(0, slash);
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    error = "'" + dir + "' is not a directory";
    return false;
  }
  // Making a new entry in a directory takes both write and search permission.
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

// libpng requires that its error handler never return, so this one copies the message, cut to 159
// characters, and jumps back into writepng.
void pngerror(png_structp png, png_const_charp message) {
  auto* f = static_cast<pngfailure*>(png_get_error_ptr(png));
  std::snprintf(f->message, sizeof f->message, "%s", message);
  std::longjmp(f->back, 1);
}

void pngwarning(png_structp, png_const_charp) {}

}  // namespace

// Expects rows packed without padding, width * height * 3 bytes in all. Removing a partial file
// after a failure is left to the caller.
bool writepng(const std::string& path, const unsigned char* rgb, int width, int height,
              std::string& error) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) {
    error = "cannot write '" + path + "': " + std::strerror(errno);
    return false;
  }
  // Zeroed so that an empty message later means libpng raised no error, and errno is reported
  // instead.
  pngfailure failure{};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, pngerror, pngwarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  bool ok = png && info;
  // An error inside libpng returns here a second time with 1 and takes the else branch. file, png
  // and info are set before this point and not changed after it, so they still hold their values
  // for the cleanup.
  if (ok && setjmp(failure.back) == 0) {
    png_init_io(png, file);
    // Fast settings: the frames are mostly flat, and many are written.
    png_set_compression_level(png, 3);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
                 PNG_FILTER_TYPE_BASE);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y)
      png_write_row(png, const_cast<png_bytep>(rgb + static_cast<std::size_t>(y) * width * 3));
    png_write_end(png, info);
  } else {
    ok = false;
  }
  png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
  // Buffered bytes may reach the disk only now, so a full disk can first show here.
  if (std::fclose(file) != 0) ok = false;
  if (!ok)
    error = "cannot write '" + path +
            "': " + (failure.message[0] ? failure.message : std::strerror(errno));
  return ok;
}

// ---- WAV --------------------------------------------------------------------

namespace {

// Low byte first whatever the host's own order, as WAV wants: 44100, or 0xAC44, is stored as 44
// AC.
void put16(unsigned char* p, unsigned v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

void put32(unsigned char* p, std::uint32_t v) {
  put16(p, v & 0xFFFF);
  put16(p + 2, v >> 16);
}

}  // namespace

bool wavwriter::create(const std::string& path, std::string& error) {
  final = path;
  temp = tempname(path, ".tmp");
  written = 0;
  failed = false;
  // O_EXCL refuses a name that already exists, a symbolic link included, rather than writing
  // through it. O_CLOEXEC keeps the file from programs started later.
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  file = fd >= 0 ? fdopen(fd, "wb") : nullptr;
  if (!file) {
    error = "cannot write '" + temp + "': " + std::strerror(errno);
    if (fd >= 0) close(fd);
    return false;
  }
  return finishheader();
}

// Runs twice: from create with no sound yet, to reserve the 44 bytes, and from finish with the
// true length. One second of sound, 176400 bytes, gives 176436 in the first size field, which
// leaves out its own 8 leading bytes. The last seek returns to the end for append.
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
  // A short write is only remembered here; finish turns it into an error.
  if (length > 0 && std::fwrite(bytes, 1, length, file) != length) failed = true;
  written += length;
}

bool wavwriter::finish(std::string& error) {
  if (!file) return true;
  // Both sizes in the header are 32 bits wide, which allows 4294967259 bytes of sound, about six
  // and three quarter hours.
  bool ok = !failed && written <= 0xFFFFFFFFu - 36 && finishheader();
  // fclose stands first so that the file is closed even when ok is already false.
  ok = std::fclose(file) == 0 && ok;
  file = nullptr;
  if (!ok) {
    error = "cannot write '" + temp + "': " + std::strerror(errno);
    unlink(temp.c_str());
  }
  return ok;
}

// Works before create, after finish and after a rollback, which puts the new file back under its
// temporary name.
void wavwriter::discard() {
  if (file) std::fclose(file);
  file = nullptr;
  if (!temp.empty()) unlink(temp.c_str());
}

// ---- moving into place ----------------------------------------------------------

void commitment::add(const std::string& temp, const std::string& final) {
  moves.push_back(move{temp, final, tempname(final, ".old.tmp")});
}

bool commitment::check(std::string& error) const {
  for (const move& m : moves) {
    struct stat st;
    // lstat looks at a symbolic link itself: a link to a directory passes, since rename replaces
    // the link.
    if (lstat(m.final.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      error = "cannot write '" + m.final + "': " + std::strerror(EISDIR);
      return false;
    }
  }
  return true;
}

bool commitment::commit(std::string& error) {
  for (std::size_t i = 0; i < moves.size(); ++i) {
    move& m = moves[i];
    struct stat st;
    if (lstat(m.final.c_str(), &st) == 0) {
      // A second name keeps the older file in place until the move; where
      // there are no hard links, it steps aside.
      m.kept = link(m.final.c_str(), m.old.c_str()) == 0;
      if (!m.kept) m.kept = std::rename(m.final.c_str(), m.old.c_str()) == 0;
    }
    if (std::rename(m.temp.c_str(), m.final.c_str()) != 0) {
      error = "cannot write '" + m.final + "': " + std::strerror(errno);
      // The failed move is counted in, because its older file may already have been given its
      // other name.
      takeback(i + 1);
      return false;
    }
    m.done = true;
  }
  // Only once every move has worked are the older files let go; before that they are what a
  // rollback restores.
  for (const move& m : moves)
    if (m.kept) unlink(m.old.c_str());
  return true;
}

void commitment::takeback(std::size_t count) {
  // Goes backwards from count - 1 to 0. If the third move fails, count is 3: the third only gets
  // its older file back, then the second and first are undone in full.
  for (std::size_t i = count; i-- > 0;) {
    move& m = moves[i];
    // The new file back to its temporary name, for the caller to discard.
    if (m.done) std::rename(m.final.c_str(), m.temp.c_str());
    // The older one back under its name (a rename between two names of one
    // file does nothing, hence the unlink).
    if (m.kept) {
      std::rename(m.old.c_str(), m.final.c_str());
      unlink(m.old.c_str());
    }
    m.done = m.kept = false;
  }
}
