// What the Windows build does its own way, checked on Windows or under Wine:
// the decoder's read guarantees with the system's ACM codec as the engine,
// the dump's reading of the program's PE image, and that image's steadiness.
// Usage: wintests [REFERENCE.pcm]: the reference is the embedded music
// decoded by libmpg123 (mpg123 -s), compared within 2 LSB.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "assets/assets.h"
#include "platform/platform.h"
#include "sound/binfile.h"
#include "sound/mpegheader.h"

namespace {

int failures = 0;

#define CHECK(cond)                                                               \
  do {                                                                            \
    if (!(cond)) {                                                                \
      ++failures;                                                                 \
      std::printf("%s:%d: %s: failed: %s\n", __FILE__, __LINE__, current, #cond); \
    }                                                                             \
  } while (0)

const char* current = "";

// Allocations made through operator new, so a test can see that reads make none.
long allocations = 0;

std::vector<unsigned char> musicbytes() {
  return std::vector<unsigned char>(musicmp3, musicmp3 + musicmp3size);
}

// Offsets of the frames in a stream, walked by their headers.
std::vector<int> frameoffsets(const std::vector<unsigned char>& s) {
  std::vector<int> offsets;
  int at = 0;
  mpegheader h;
  while (at + 4 <= static_cast<int>(s.size()) && parsempegheader(&s[at], h) && h.framebytes > 0 &&
         at + h.framebytes <= static_cast<int>(s.size())) {
    offsets.push_back(at);
    at += h.framebytes;
  }
  return offsets;
}

struct decoded {
  int openresult = -1;
  int rate = 0;
  int stereo = -1;
  std::vector<unsigned char> pcm;
  std::vector<int> counts;  // every read's result, up to and including the first 0
  bool overwrote = false;   // a read wrote past its count
};

// Opens a decoder over s and reads it to its end with reads of the sizes in
// turn (cycling), checking that no read writes beyond its count.
decoded decode(const std::vector<unsigned char>& s, std::vector<int> sizes, int format = 1,
               int reduction = 0, int channels = 2) {
  decoded d;
  mbinfile source;
  ampegdecoder decoder;
  source.open(s.data(), static_cast<int>(s.size()), 0);
  d.openresult = decoder.open(source, d.rate, d.stereo, format, reduction, channels);
  if (d.openresult != 0) return d;
  std::vector<unsigned char> buffer(70000);
  for (std::size_t turn = 0;; ++turn) {
    const int size = sizes[turn % sizes.size()];
    // The sentinel covers the asked size and a margin past it.
    const std::size_t watched = static_cast<std::size_t>(size) + 64;
    std::memset(buffer.data(), 0xA5, watched);
    const int n = decoder.read(buffer.data(), size);
    d.counts.push_back(n);
    for (std::size_t i = n < 0 ? 0 : n; i < watched; ++i)
      if (buffer[i] != 0xA5) d.overwrote = true;
    if (n <= 0) break;
    d.pcm.insert(d.pcm.end(), buffer.begin(), buffer.begin() + n);
  }
  return d;
}

int full16(const decoded& d) { return static_cast<int>(d.pcm.size()); }

void testwholemusic(const char* referencepath) {
  current = "whole music in reads of 16384";
  const auto music = musicbytes();
  const int frames = static_cast<int>(frameoffsets(music).size());
  CHECK(frames > 0);
  const decoded d = decode(music, {16384});
  CHECK(d.openresult == 0);
  CHECK(d.rate == 44100);
  CHECK(d.stereo == 1);
  CHECK(full16(d) == frames * 4608);
  CHECK(!d.overwrote);
  // Full counts, then one short count, then 0.
  const int reads = static_cast<int>(d.counts.size());
  CHECK(reads >= 2);
  for (int i = 0; i + 2 < reads; ++i) CHECK(d.counts[i] == 16384);
  if (reads >= 2) {
    CHECK(d.counts[reads - 2] > 0 && d.counts[reads - 2] <= 16384);
    CHECK(d.counts[reads - 1] == 0);
  }

  if (!referencepath) return;
  current = "whole music against the reference decode";
  std::FILE* f = std::fopen(referencepath, "rb");
  CHECK(f != nullptr);
  if (!f) return;
  std::vector<unsigned char> reference;
  unsigned char chunk[65536];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0)
    reference.insert(reference.end(), chunk, chunk + got);
  std::fclose(f);
  CHECK(reference.size() == d.pcm.size());
  int worst = 0;
  long loud = 0;
  const std::size_t n = reference.size() < d.pcm.size() ? reference.size() : d.pcm.size();
  for (std::size_t i = 0; i + 1 < n; i += 2) {
    const short a = static_cast<short>(reference[i] | reference[i + 1] << 8);
    const short b = static_cast<short>(d.pcm[i] | d.pcm[i + 1] << 8);
    const int diff = std::abs(a - b);
    if (diff > worst) worst = diff;
    if (std::abs(a) > 1000) ++loud;
  }
  std::printf("reference: %zu bytes, largest difference %d\n", reference.size(), worst);
  CHECK(worst <= 2);
  CHECK(loud > 1000);  // the comparison saw music, not just silence
}

void testseamless() {
  current = "reads of any size give one seamless stream";
  const auto music = musicbytes();
  const decoded whole = decode(music, {16384});
  const std::vector<std::vector<int>> patterns = {{1},       {3, 4607}, {4608},
                                                  {4609, 2}, {65539},   {2560, 13824, 7}};
  for (const auto& sizes : patterns) {
    const decoded d = decode(music, sizes);
    CHECK(d.openresult == 0);
    CHECK(!d.overwrote);
    CHECK(d.pcm == whole.pcm);
    const int reads = static_cast<int>(d.counts.size());
    for (int i = 0; i + 2 < reads; ++i) CHECK(d.counts[i] == sizes[i % sizes.size()]);
    CHECK(d.counts.back() == 0);
  }
}

void testends() {
  current = "the stream ends at the last whole frame";
  const auto music = musicbytes();
  const auto offsets = frameoffsets(music);
  struct cut {
    int frames;    // whole frames kept
    int extra;     // bytes of the next frame kept as well
    bool garbage;  // bytes that are no frame follow
  };
  const cut cuts[] = {{2, 0, false},  {3, 0, false}, {10, 0, false}, {10, 200, false},
                      {10, 3, false}, {10, 0, true}, {2, 0, true}};
  for (const cut& c : cuts) {
    if (c.frames >= static_cast<int>(offsets.size())) continue;
    std::vector<unsigned char> s(music.begin(), music.begin() + offsets[c.frames] + c.extra);
    if (c.garbage) {
      const char tag[] = "TAG and then some bytes that are not a frame header";
      s.insert(s.end(), tag, tag + sizeof tag);
    }
    const decoded d = decode(s, {16384});
    CHECK(d.openresult == 0);
    CHECK(full16(d) == c.frames * 4608);
    CHECK(!d.overwrote);
    CHECK(d.counts.back() == 0);
  }
}

void testrefused() {
  current = "streams that do not begin with a decodable frame are refused";
  const auto music = musicbytes();
  std::vector<unsigned char> late(music.begin() + 1, music.end());
  std::vector<unsigned char> zeros(2000, 0);
  std::vector<unsigned char> headeronly(music.begin(), music.begin() + 4);
  std::vector<unsigned char> cutshort(music.begin(), music.begin() + 40);
  std::vector<unsigned char> layer2(music.begin(), music.begin() + 2000);
  layer2[1] = 0xFD;  // the same header, Layer II
  std::vector<unsigned char> freeformat(music.begin(), music.begin() + 2000);
  freeformat[2] &= 0x0F;
  std::vector<unsigned char> empty;
  // One frame alone yields no sound, with libmpg123 as with the codec.
  std::vector<unsigned char> oneframe(music.begin(), music.begin() + frameoffsets(music)[1]);
  for (const auto* s :
       {&late, &zeros, &headeronly, &cutshort, &layer2, &freeformat, &empty, &oneframe}) {
    const decoded d = decode(*s, {16384});
    CHECK(d.openresult == -1);
  }
  // A refused decoder reads nothing.
  mbinfile source;
  ampegdecoder decoder;
  source.open(zeros.data(), static_cast<int>(zeros.size()), 0);
  int rate = 0, stereo = 0;
  CHECK(decoder.open(source, rate, stereo, 1, 0, 2) == -1);
  unsigned char buffer[16];
  CHECK(decoder.read(buffer, sizeof buffer) == 0);
}

void testformats() {
  current = "output formats follow the open's arguments";
  const auto music = musicbytes();
  const decoded base = decode(music, {16384});
  struct form {
    int format, reduction, channels;
    int rate, stereo;
    int bytesperframe;  // per MPEG frame of the 44100 Hz stereo music
  };
  const form forms[] = {{1, 0, 1, 44100, 0, 2304}, {1, 1, 2, 22050, 1, 2304},
                        {1, 2, 2, 11025, 1, 1152}, {1, 7, 2, 11025, 1, 1152},
                        {0, 0, 2, 44100, 1, 9216}, {1, -3, 2, 44100, 1, 4608}};
  const int frames = static_cast<int>(base.pcm.size() / 4608);
  for (const form& f : forms) {
    const decoded d = decode(music, {5000}, f.format, f.reduction, f.channels);
    CHECK(d.openresult == 0);
    CHECK(d.rate == f.rate);
    CHECK(d.stereo == f.stereo);
    CHECK(full16(d) == frames * f.bytesperframe);
    CHECK(!d.overwrote);
  }
  // Mono is the mean of the two channels; floats are the samples over 32768.
  const decoded mono = decode(music, {16384}, 1, 0, 1);
  const decoded floats = decode(music, {16384}, 0, 0, 2);
  int worstmono = 0;
  float worstfloat = 0;
  for (std::size_t i = 0; i + 3 < base.pcm.size() && 2 * i + 7 < floats.pcm.size(); i += 4) {
    short l, r, m;
    std::memcpy(&l, &base.pcm[i], 2);
    std::memcpy(&r, &base.pcm[i + 2], 2);
    std::memcpy(&m, &mono.pcm[i / 2], 2);
    const int d = std::abs(m - (l + r) / 2);
    if (d > worstmono) worstmono = d;
    float fl;
    std::memcpy(&fl, &floats.pcm[2 * i], 4);
    const float e = fl * 32768.0f - l;
    if (e > worstfloat) worstfloat = e;
    if (-e > worstfloat) worstfloat = -e;
  }
  CHECK(worstmono <= 1);
  CHECK(worstfloat < 0.01f);
}

void testlifecycle() {
  current = "reopen, close and reads without allocation";
  const auto music = musicbytes();
  mbinfile source;
  ampegdecoder decoder;
  source.open(music.data(), static_cast<int>(music.size()), 0);
  int rate = 0, stereo = 0;
  std::vector<unsigned char> first(16384), again(16384);
  CHECK(decoder.open(source, rate, stereo, 1, 0, 2) == 0);
  CHECK(decoder.read(first.data(), 16384) == 16384);
  CHECK(decoder.read(again.data(), 16384) == 16384);
  // An open of an open decoder starts over from the source's start.
  CHECK(decoder.open(source, rate, stereo, 1, 0, 2) == 0);
  const long before = allocations;
  CHECK(decoder.read(again.data(), 16384) == 16384);
  CHECK(again == first);
  unsigned char buffer[16384];
  while (decoder.read(buffer, sizeof buffer) > 0) {
  }
  CHECK(allocations == before);
  CHECK(decoder.read(buffer, 0) == 0);
  CHECK(decoder.read(buffer, -5) == 0);
  CHECK(decoder.close() == 0);
  CHECK(decoder.read(buffer, sizeof buffer) == 0);
  CHECK(decoder.close() == 0);
}

// A few pages inside our own image, so one of them can be made unreadable.
alignas(4096) unsigned char guarded[3 * 4096];

void testimage() {
  current = "the image is read up to SizeOfImage, readable pages only";
  const auto* base = reinterpret_cast<const unsigned char*>(GetModuleHandleA(nullptr));
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(
      base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
  const std::size_t size = nt->OptionalHeader.SizeOfImage;
  std::vector<unsigned char> got(3 * 4096);

  copyimagebytes(got.data(), base, 0, 4096);
  CHECK(std::memcmp(got.data(), base, 4096) == 0);
  CHECK(got[0] == 'M' && got[1] == 'Z');

  // Across the end of the image: the image's last bytes, then zeros.
  std::memset(got.data(), 0xA5, got.size());
  copyimagebytes(got.data(), base, size - 100, 300);
  CHECK(std::memcmp(got.data(), base + size - 100, 100) == 0);
  bool zeros = true;
  for (int i = 100; i < 300; ++i) zeros = zeros && got[i] == 0;
  CHECK(zeros);
  CHECK(got[300] == 0xA5);

  // A page the process cannot read gives zeros, its neighbours their bytes.
  const std::size_t offset = static_cast<std::size_t>(guarded - base);
  CHECK(offset + sizeof guarded <= size);
  std::memset(guarded, 0x3C, sizeof guarded);
  DWORD old = 0;
  CHECK(VirtualProtect(guarded + 4096, 4096, PAGE_NOACCESS, &old));
  std::memset(got.data(), 0xA5, got.size());
  copyimagebytes(got.data(), base, offset + 2048, 2 * 4096);
  VirtualProtect(guarded + 4096, 4096, old, &old);
  int ours = 0, zero = 0;
  for (int i = 0; i < 2 * 4096; ++i) {
    const bool inguard = i >= 2048 && i < 2048 + 4096;
    if (!inguard && got[i] == 0x3C) ++ours;
    if (inguard && got[i] == 0) ++zero;
  }
  CHECK(ours == 4096);
  CHECK(zero == 4096);

  // No image at all: only zeros.
  std::memset(got.data(), 0xA5, got.size());
  copyimagebytes(got.data(), nullptr, 0, 64);
  bool none = true;
  for (int i = 0; i < 64; ++i) none = none && got[i] == 0;
  CHECK(none);
}

// What the loader maps from the file: the headers, then each section's file
// bytes at its address, zeros elsewhere.
std::vector<unsigned char> imagefromfile(const std::vector<unsigned char>& file,
                                         std::size_t length) {
  std::vector<unsigned char> image(length, 0);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(file.data());
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(file.data() + dos->e_lfanew);
  std::memcpy(image.data(), file.data(),
              std::min<std::size_t>(nt->OptionalHeader.SizeOfHeaders, length));
  const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
  for (int i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
    std::size_t n = std::min(section->SizeOfRawData, section->Misc.VirtualSize);
    if (section->VirtualAddress >= length) continue;
    n = std::min<std::size_t>(n, length - section->VirtualAddress);
    std::memcpy(image.data() + section->VirtualAddress, file.data() + section->PointerToRawData, n);
  }
  return image;
}

void teststeady() {
  current = "the bytes the dump reads are the file's own, at its fixed base";
  char path[MAX_PATH];
  CHECK(GetModuleFileNameA(nullptr, path, sizeof path) > 0);
  std::FILE* f = std::fopen(path, "rb");
  CHECK(f != nullptr);
  if (!f) return;
  std::vector<unsigned char> file;
  unsigned char chunk[65536];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0)
    file.insert(file.end(), chunk, chunk + got);
  std::fclose(f);
  const auto* base = reinterpret_cast<const unsigned char*>(GetModuleHandleA(nullptr));
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(
      file.data() + reinterpret_cast<const IMAGE_DOS_HEADER*>(file.data())->e_lfanew);
  CHECK(reinterpret_cast<std::uintptr_t>(base) == nt->OptionalHeader.ImageBase);
  // Read as the dump reads, after the loader and the run time have done
  // their work: nothing of theirs lands in these bytes.
  const std::vector<unsigned char> expected = imagefromfile(file, AQ_DUMPEND);
  std::vector<unsigned char> loaded(AQ_DUMPEND);
  copyimagebytes(loaded.data(), base, 0, loaded.size());
  std::size_t differ = 0, firstdiffer = 0;
  for (std::size_t i = loaded.size(); i-- > AQ_DUMPFIRST;)
    if (loaded[i] != expected[i]) {
      ++differ;
      firstdiffer = i;
    }
  if (differ)
    std::printf("%zu bytes differ from the file, the first at +0x%zx\n", differ, firstdiffer);
  CHECK(differ == 0);
}

}  // namespace

// Counting versions of the allocation functions, on the process heap.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  ++allocations;
  return HeapAlloc(GetProcessHeap(), 0, size ? size : 1);
}
void* operator new(std::size_t size) {
  void* p = operator new(size, std::nothrow);
  if (!p) std::abort();
  return p;
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new[](std::size_t size, const std::nothrow_t& t) noexcept {
  return operator new(size, t);
}
void operator delete(void* p) noexcept {
  if (p) HeapFree(GetProcessHeap(), 0, p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }

int main(int argc, char** argv) {
  testwholemusic(argc > 1 ? argv[1] : nullptr);
  testseamless();
  testends();
  testrefused();
  testformats();
  testlifecycle();
  testimage();
  teststeady();
  std::printf("%s\n", failures ? "FAILED" : "passed");
  return failures ? 1 : 0;
}
