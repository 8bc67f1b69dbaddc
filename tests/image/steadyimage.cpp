/*
 * Decides from the bytes of a program file whether a given range of its loaded image could be
 * written to or moved. The entry point picks the ELF or PE parser by the first bytes, and the
 * parser fills a verdict with the format, the base, the lowest writable offset and a list of
 * problems; an empty list means steady. Both parsers read through a bounds-checked reader whose
 * failure flag, once lowered, stays down, so most fields need no test of their own. Whatever is
 * compared with the range is first expressed as an offset from the image base.
 */
#include "tests/image/steadyimage.h"

#include <elf.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace steadyimage {

namespace {

// Little-endian fields at any offset; reads past the end give ok = false.
struct reader {
  // Only a reference: the bytes must outlive the reader.
  const std::vector<std::uint8_t>& file;
  bool ok = true;
  std::uint64_t get(std::uint64_t at, int bytes) {
    // Subtracting from the size, instead of adding to the offset, keeps a huge offset in a damaged
    // header from wrapping round and passing the test.
    if (at > file.size() || file.size() - at < static_cast<std::uint64_t>(bytes)) {
      ok = false;
      return 0;
    }
    std::uint64_t v = 0;
    // Starts at the highest byte, so the bytes 34 12 give 0x1234 whatever the host's byte order.
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | file[at + i];
    return v;
  }
  std::uint64_t u16(std::uint64_t at) { return get(at, 2); }
  std::uint64_t u32(std::uint64_t at) { return get(at, 4); }
  std::uint64_t u64(std::uint64_t at) { return get(at, 8); }
};

std::string hex(std::uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "+0x%llx", static_cast<unsigned long long>(v));
  return text;
}

// Both ranges exclude their end: a span ending at 0x2000 does not touch a range that begins there.
bool overlaps(std::uint64_t from, std::uint64_t to, dumprange r) {
  return from < r.end && to > r.first;
}

std::string span(std::uint64_t from, std::uint64_t to) { return hex(from) + ".." + hex(to); }

std::string inrange(dumprange r) { return " lies in the dumped bytes " + span(r.first, r.end); }

// Keeps the lowest offset seen; 0 stands for nothing noted yet.
void notewritable(verdict& v, std::uint64_t from) {
  if (v.writablefrom == 0 || from < v.writablefrom) v.writablefrom = from;
}

constexpr std::uint64_t elfpage = 4096;

void checkelf(const std::vector<std::uint8_t>& file, dumprange range, verdict& v) {
  reader in{file};
  v.format = "ELF";
  // Must come before the other reads, which use the 64-bit header layout and little-endian order.
  if (in.get(EI_CLASS, 1) != ELFCLASS64 || in.get(EI_DATA, 1) != ELFDATA2LSB) {
    v.problems.push_back("not a 64-bit little-endian ELF file");
    return;
  }
  const std::uint64_t type = in.u16(offsetof(Elf64_Ehdr, e_type));
  const std::uint64_t phoff = in.u64(offsetof(Elf64_Ehdr, e_phoff));
  const std::uint64_t phentsize = in.u16(offsetof(Elf64_Ehdr, e_phentsize));
  const std::uint64_t phnum = in.u16(offsetof(Elf64_Ehdr, e_phnum));
  const std::uint64_t shoff = in.u64(offsetof(Elf64_Ehdr, e_shoff));
  const std::uint64_t shentsize = in.u16(offsetof(Elf64_Ehdr, e_shentsize));
  const std::uint64_t shnum = in.u16(offsetof(Elf64_Ehdr, e_shnum));
  const std::uint64_t shstrndx = in.u16(offsetof(Elf64_Ehdr, e_shstrndx));
  if (type == ET_DYN)
    v.problems.push_back("position-independent (ELF type DYN): it loads at a random base");
  else if (type != ET_EXEC)
    v.problems.push_back("not an executable (ELF type " + std::to_string(type) + ")");

  // Steps by the entry size the header states, not by the size of the local struct.
  auto ph = [&](std::uint64_t i, std::size_t field, int bytes) {
    return in.get(phoff + i * phentsize + field, bytes);
  };
  std::uint64_t lowest = UINT64_MAX;
  for (std::uint64_t i = 0; i < phnum; ++i)
    if (ph(i, offsetof(Elf64_Phdr, p_type), 4) == PT_LOAD)
      lowest = std::min(lowest, ph(i, offsetof(Elf64_Phdr, p_vaddr), 8));
  if (lowest == UINT64_MAX) {
    v.problems.push_back("no load segments");
    return;
  }
  // Clears the low 12 bits: a lowest address of 0x401234 gives the base 0x401000.
  v.base = lowest & ~(elfpage - 1);

  for (std::uint64_t i = 0; i < phnum; ++i) {
    const std::uint64_t kind = ph(i, offsetof(Elf64_Phdr, p_type), 4);
    const std::uint64_t vaddr = ph(i, offsetof(Elf64_Phdr, p_vaddr), 8);
    const std::uint64_t memsz = ph(i, offsetof(Elf64_Phdr, p_memsz), 8);
    const std::uint64_t flags = ph(i, offsetof(Elf64_Phdr, p_flags), 4);
    if (kind == PT_LOAD && (flags & PF_W)) {
      // The whole first page is mapped writable, not just from vaddr on.
      const std::uint64_t from = (vaddr - v.base) & ~(elfpage - 1);
      // Uses the size in memory, which includes the zero-filled tail that the file does not hold.
      // A segment 0x2E10 above the base with 0x400 bytes spans 0x2000 to 0x3210.
      const std::uint64_t to = vaddr - v.base + memsz;
      notewritable(v, from);
      if (overlaps(from, to, range))
        v.problems.push_back("writable segment " + span(from, to) + inrange(range));
    }
    if (kind == PT_DYNAMIC) {
      const std::uint64_t at = ph(i, offsetof(Elf64_Phdr, p_offset), 8);
      const std::uint64_t size = ph(i, offsetof(Elf64_Phdr, p_filesz), 8);
      // Walks the table where it lies in the file, taking only entries that fit whole within its
      // stated size.
      for (std::uint64_t d = at; d + sizeof(Elf64_Dyn) <= at + size; d += sizeof(Elf64_Dyn)) {
        const std::uint64_t tag = in.u64(d);
        const std::uint64_t value = in.u64(d + 8);
        if (tag == DT_NULL || !in.ok) break;
        // Text relocations can be announced by a tag of their own or by a bit in the flags entry,
        // so both are looked for.
        if (tag == DT_TEXTREL || (tag == DT_FLAGS && (value & DF_TEXTREL)))
          v.problems.push_back("text relocations: the loader writes into read-only segments");
      }
    }
  }

  // Writable sections by name, so a failure says what moved.
  auto sh = [&](std::uint64_t i, std::size_t field, int bytes) {
    return in.get(shoff + i * shentsize + field, bytes);
  };
  const std::uint64_t names =
      shstrndx < shnum ? sh(shstrndx, offsetof(Elf64_Shdr, sh_offset), 8) : 0;
  // A file without a section table has offset 0 here and skips the loop; the segments above have
  // been checked already.
  for (std::uint64_t i = 0; shoff && i < shnum; ++i) {
    const std::uint64_t flags = sh(i, offsetof(Elf64_Shdr, sh_flags), 8);
    // Both flags are needed, as a section that is not allocated takes up no memory in the running
    // program.
    if ((flags & (SHF_ALLOC | SHF_WRITE)) != (SHF_ALLOC | SHF_WRITE)) continue;
    const std::uint64_t from = sh(i, offsetof(Elf64_Shdr, sh_addr), 8) - v.base;
    const std::uint64_t to = from + sh(i, offsetof(Elf64_Shdr, sh_size), 8);
    if (!overlaps(from, to, range)) continue;
    std::string name;
    // The name ends at its zero byte, at the end of the file or after 64 characters, so a damaged
    // name table cannot run on.
    for (std::uint64_t at = names + sh(i, offsetof(Elf64_Shdr, sh_name), 4);
         at < file.size() && file[at] && name.size() < 64; ++at)
      name += static_cast<char>(file[at]);
    v.problems.push_back("writable section " + name + " " + span(from, to) + inrange(range));
  }
  if (!in.ok) v.problems.push_back("truncated or malformed headers");
}

// PE field offsets: from the COFF header, the optional header, a section header.
constexpr int coffsections = 2, coffoptionalsize = 16, coffcharacteristics = 18;
constexpr int optdllcharacteristics = 70;
constexpr int sectionvsize = 8, sectionva = 12, sectionrawsize = 16, sectionraw = 20,
              sectionflags = 36, sectionheader = 40;
constexpr std::uint64_t relocsstripped = 0x0001;
constexpr std::uint64_t highentropyva = 0x0020, dynamicbase = 0x0040;
constexpr std::uint64_t memwrite = 0x80000000;
constexpr int dirimport = 1, dirbasereloc = 5, dirtls = 9, dirloadconfig = 10, diriat = 12,
              dirdelayimport = 13;

void checkpe(const std::vector<std::uint8_t>& file, dumprange range, verdict& v) {
  reader in{file};
  // The DOS header keeps the file offset of the PE header at 0x3C.
  const std::uint64_t pe = in.u32(0x3C);
  if (in.u32(pe) != 0x00004550) {
    v.problems.push_back("MZ file without a PE header");
    return;
  }
  const std::uint64_t coff = pe + 4;
  const std::uint64_t opt = coff + 20;
  const std::uint64_t magic = in.u16(opt);
  // The wide format has a 64-bit base and longer fields ahead of the directories, hence the two
  // sets of offsets below.
  const bool plus = magic == 0x20B;
  if (!plus && magic != 0x10B) {
    v.problems.push_back("unknown optional header");
    return;
  }
  v.format = plus ? "PE32+" : "PE32";
  v.base = plus ? in.u64(opt + 24) : in.u32(opt + 28);
  const std::uint64_t alignment = in.u32(opt + 32);
  const std::uint64_t dirs = opt + (plus ? 112 : 96);
  const std::uint64_t ndirs = in.u32(opt + (plus ? 108 : 92));
  // A directory beyond the count the header states reads as 0, which the checks below take as
  // absent.
  auto dirrva = [&](int d) { return d < static_cast<int>(ndirs) ? in.u32(dirs + 8 * d) : 0; };
  auto dirsize = [&](int d) { return d < static_cast<int>(ndirs) ? in.u32(dirs + 8 * d + 4) : 0; };

  const std::uint64_t dll = in.u16(opt + optdllcharacteristics);
  if (dll & dynamicbase) v.problems.push_back("relocatable: DYNAMIC_BASE asks for a random base");
  if (dll & highentropyva)
    v.problems.push_back("relocatable: HIGH_ENTROPY_VA asks for a random base");
  if (!(in.u16(coff + coffcharacteristics) & relocsstripped) || dirsize(dirbasereloc))
    v.problems.push_back("relocatable: base relocations are kept, so the loader may move it");

  const std::uint64_t nsections = in.u16(coff + coffsections);
  // The section table follows the optional header, whose size is taken from the file because it
  // varies.
  const std::uint64_t sections = opt + in.u16(coff + coffoptionalsize);
  auto section = [&](std::uint64_t i, int field) {
    return in.u32(sections + i * sectionheader + field);
  };
  auto name = [&](std::uint64_t i) {
    std::string n;
    // A name of the full eight characters has no terminating zero.
    for (int c = 0; c < 8; ++c) {
      const std::uint64_t ch = in.get(sections + i * sectionheader + c, 1);
      if (!ch) break;
      n += static_cast<char>(ch);
    }
    return n;
  };
  for (std::uint64_t i = 0; i < nsections && in.ok; ++i) {
    if (!(section(i, sectionflags) & memwrite)) continue;
    const std::uint64_t from = section(i, sectionva);
    std::uint64_t to = from + section(i, sectionvsize);
    // With an alignment of 0x1000 an end of 0x3210 becomes 0x4000. An alignment of 0 is skipped,
    // as it would divide by zero.
    if (alignment) to = (to + alignment - 1) / alignment * alignment;  // whole pages are writable
    notewritable(v, from);
    if (overlaps(from, to, range))
      v.problems.push_back("writable section " + name(i) + " " + span(from, to) + inrange(range));
  }
  // File offset of an image offset, or 0 when no section holds it in the file.
  auto fileat = [&](std::uint64_t rva) -> std::uint64_t {
    for (std::uint64_t i = 0; i < nsections; ++i) {
      const std::uint64_t va = section(i, sectionva);
      // Tests the size in the file, not in memory, since a zero-filled tail has no bytes to read.
      // Offset 0x2010 in a section at 0x2000 with its data at 0x600 gives 0x610.
      if (rva >= va && rva - va < section(i, sectionrawsize))
        return section(i, sectionraw) + rva - va;
    }
    // 0 can mean "not found" because the file's own header sits there.
    return 0;
  };

  // Tables the loader writes wherever they are, read-only pages or not.
  const int pointer = plus ? 8 : 4;
  auto loaderwrites = [&](const std::string& what, std::uint64_t from, std::uint64_t to) {
    if (overlaps(from, to, range))
      v.problems.push_back(what + " " + span(from, to) + inrange(range));
  };
  if (dirsize(diriat))
    loaderwrites("import address table", dirrva(diriat), dirrva(diriat) + dirsize(diriat));
  if (dirsize(dirimport)) {
    // Import descriptors are 20 bytes each, one per library, and the list ends at the first whose
    // thunk field is zero.
    for (std::uint64_t d = fileat(dirrva(dirimport)); d && in.ok; d += 20) {
      const std::uint64_t thunks = in.u32(d + 16);
      if (!thunks) break;
      std::uint64_t n = 0;
      const std::uint64_t at = fileat(thunks);
      while (at && in.ok && in.get(at + n * pointer, pointer)) ++n;
      // The terminating zero entry is counted in: three imports in a 64-bit image make 4 * 8 = 32
      // bytes.
      loaderwrites("import thunks", thunks, thunks + (n + 1) * pointer);
    }
  }
  if (dirsize(dirdelayimport))
    v.problems.push_back(
        "delay-load imports: their table is written by whichever thread calls first");
  if (dirsize(dirtls)) {
    const std::uint64_t tls = fileat(dirrva(dirtls));
    // The third pointer of the TLS directory is an absolute address, so the base comes off to give
    // an image offset.
    const std::uint64_t index = tls ? in.get(tls + 2 * pointer, pointer) - v.base : 0;
    if (tls) loaderwrites("TLS index", index, index + 4);
  }
  const std::uint64_t cookiefield = plus ? 0x58 : 0x3C;
  // Older or shorter load configurations may end before the cookie field, so the directory must be
  // long enough to hold it.
  if (dirsize(dirloadconfig) >= cookiefield + pointer) {
    const std::uint64_t config = fileat(dirrva(dirloadconfig));
    const std::uint64_t cookie = config ? in.get(config + cookiefield, pointer) : 0;
    if (cookie) loaderwrites("security cookie", cookie - v.base, cookie - v.base + pointer);
  }
  if (!in.ok) v.problems.push_back("truncated or malformed headers");
}

}  // namespace

// Sizes are tested before the bytes are looked at, so an empty or tiny file falls through to the
// last branch and is reported as a problem.
verdict check(const std::vector<std::uint8_t>& file, dumprange range) {
  verdict v;
  if (file.size() >= 4 && std::memcmp(file.data(), ELFMAG, SELFMAG) == 0)
    checkelf(file, range, v);
  else if (file.size() >= 2 && file[0] == 'M' && file[1] == 'Z')
    checkpe(file, range, v);
  else
    v.problems.push_back("neither an ELF nor a PE file");
  return v;
}

}  // namespace steadyimage
