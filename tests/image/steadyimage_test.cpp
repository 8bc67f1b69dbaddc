// The steady-image check on small made-up ELF and PE files, one fault each,
// beside the layout our programs have.
#include "tests/image/steadyimage.h"

#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>

namespace {

using steadyimage::check;
using steadyimage::verdict;

// The end, 311296, is 0x4c000, exactly where both steady shapes below have their first writable
// page past the dump. The end is exclusive, so a writable page that starts there is allowed.
constexpr steadyimage::dumprange range{8192, 311296};

template <typename T>
void put(std::vector<std::uint8_t>& f, std::size_t at, T value) {
  // The buffer only grows, and resize fills the gap with zeros, so a field nobody writes reads as
  // zero. The width of T is the width of the field, which is why calls with plain numbers name T
  // instead of letting it become int.
  if (f.size() < at + sizeof value) f.resize(at + sizeof value);
  // Copies the host's byte order, so the little-endian files made here need a little-endian host.
  std::memcpy(f.data() + at, &value, sizeof value);
}

// Whether some problem mentions text.
bool says(const verdict& v, const std::string& text) {
  for (const std::string& p : v.problems)
    if (p.find(text) != std::string::npos) return true;
  return false;
}

std::string all(const verdict& v) {
  std::string s;
  for (const std::string& p : v.problems) s += p + "; ";
  return s;
}

// ---- ELF ---------------------------------------------------------------------

struct elfsegment {
  std::uint32_t type, flags;
  std::uint64_t vaddr, memsz;
};
struct elfsection {
  std::string name;
  std::uint64_t addr, size, flags;
};
struct elfshape {
  std::uint16_t type = ET_EXEC;
  unsigned char elfclass = ELFCLASS64;
  std::vector<elfsegment> segments;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> dynamic;  // tag, value
  std::vector<elfsection> sections;
};

// The native program's shape: headers, code, constants, then the data segment
// past the dumped bytes.
elfshape steadyelf() {
  elfshape s;
  // The data segment begins at 0x44cac0, whose page is 0x44c000; less the base 0x400000 that is
  // +0x4c000, the first offset past the range.
  s.segments = {{PT_LOAD, PF_R, 0x400000, 0x2428},
                {PT_LOAD, PF_R | PF_X, 0x403000, 0x54a1},
                {PT_LOAD, PF_R, 0x409000, 0x38ddc},
                {PT_LOAD, PF_R | PF_W, 0x44cac0, 0x2601b0}};
  // The faults below pick entries by position: segments[3], sections[1], and DT_FLAGS as
  // dynamic[1]. Keep the order when adding any.
  s.dynamic = {{DT_NEEDED, 1}, {DT_FLAGS, DF_BIND_NOW}};
  s.sections = {{".rodata", 0x409000, 0x37000, SHF_ALLOC},
                {".data", 0x44d320, 0x1a8, SHF_ALLOC | SHF_WRITE}};
  return s;
}

// Each table has a fixed place: program headers from byte 64, dynamic entries at 0x800, section
// headers at 0x1000, names at 0x2000. Nothing checks for overlap, so a shape may have at most 35
// program headers of 56 bytes, the dynamic one included. Loaded segments and sections get headers
// only, not contents.
std::vector<std::uint8_t> buildelf(const elfshape& s) {
  std::vector<std::uint8_t> f(sizeof(Elf64_Ehdr), 0);
  std::memcpy(f.data(), ELFMAG, SELFMAG);
  f[EI_CLASS] = s.elfclass;
  f[EI_DATA] = ELFDATA2LSB;
  f[EI_VERSION] = EV_CURRENT;
  const std::size_t phoff = sizeof(Elf64_Ehdr);
  std::vector<elfsegment> segments = s.segments;
  const std::size_t dynoff = 0x800;
  // The size counts one entry more for the terminator: two entries give 48 bytes. The segment's
  // address is 0, yet the steady test expects base 0x400000, so the base has to come from the
  // loaded segments.
  if (!s.dynamic.empty())
    segments.push_back({PT_DYNAMIC, PF_R | PF_W, 0, 16 * (s.dynamic.size() + 1)});
  for (std::size_t i = 0; i < segments.size(); ++i) {
    Elf64_Phdr ph{};
    ph.p_type = segments[i].type;
    ph.p_flags = segments[i].flags;
    ph.p_vaddr = segments[i].vaddr;
    ph.p_memsz = ph.p_filesz = segments[i].memsz;
    if (ph.p_type == PT_DYNAMIC) ph.p_offset = dynoff;
    put(f, phoff + i * sizeof ph, ph);
  }
  for (std::size_t i = 0; i < s.dynamic.size(); ++i) {
    put(f, dynoff + 16 * i, s.dynamic[i].first);
    put(f, dynoff + 16 * i + 8, s.dynamic[i].second);
  }
  // An all-zero entry is DT_NULL, which ends the table.
  put(f, dynoff + 16 * s.dynamic.size(), Elf64_Dyn{});
  // Section headers, with their names in the last one.
  std::string names(1, '\0');
  const std::size_t shoff = 0x1000;
  // Header 0 is ELF's reserved null section; it stays zero because put fills the gap it skips.
  std::size_t index = 1;
  for (const elfsection& sec : s.sections) {
    Elf64_Shdr sh{};
    // The offset is taken before the name is appended. The table starts with one NUL, so .rodata
    // is at 1 and .data at 1 + 7 + 1 = 9.
    sh.sh_name = static_cast<Elf64_Word>(names.size());
    names += sec.name + '\0';
    sh.sh_type = SHT_PROGBITS;
    sh.sh_addr = sec.addr;
    sh.sh_size = sec.size;
    sh.sh_flags = sec.flags;
    put(f, shoff + index++ * sizeof sh, sh);
  }
  Elf64_Shdr strtab{};
  strtab.sh_type = SHT_STRTAB;
  strtab.sh_offset = 0x2000;
  strtab.sh_size = names.size();
  // The names' own header follows the sections: with two of them it is number 3, so e_shstrndx is
  // 3 and e_shnum is 4.
  put(f, shoff + index * sizeof strtab, strtab);
  f.resize(std::max<std::size_t>(f.size(), 0x2000 + names.size()));
  std::memcpy(f.data() + 0x2000, names.data(), names.size());

  // Read back, not built anew, so that the identification bytes set at the top, with the shape's
  // class, survive the last put.
  Elf64_Ehdr eh;
  std::memcpy(&eh, f.data(), sizeof eh);
  eh.e_type = s.type;
  eh.e_machine = EM_X86_64;
  eh.e_phoff = phoff;
  eh.e_phentsize = sizeof(Elf64_Phdr);
  eh.e_phnum = static_cast<Elf64_Half>(segments.size());
  eh.e_shoff = shoff;
  eh.e_shentsize = sizeof(Elf64_Shdr);
  eh.e_shnum = static_cast<Elf64_Half>(index + 1);
  eh.e_shstrndx = static_cast<Elf64_Half>(index);
  put(f, 0, eh);
  return f;
}

TEST(steadyimage, elfLaidOutAsOursIsSteady) {
  const verdict v = check(buildelf(steadyelf()), range);
  EXPECT_EQ(v.format, "ELF");
  EXPECT_TRUE(v.problems.empty()) << all(v);
  EXPECT_EQ(v.base, 0x400000u);
  EXPECT_EQ(v.writablefrom, 0x4c000u);  // the page of the data segment's first byte
}

TEST(steadyimage, elfFaultsAreEachFound) {
  struct fault {
    const char* what;
    std::function<void(elfshape&)> make;
    const char* says;
  };
  // Segment offsets are expected rounded down to a page: 0x442a98 gives +0x42000. At 0x44b800 the
  // data starts in the last page before the range's end, so that whole page, +0x4b000, counts as
  // writable.
  const fault faults[] = {
      {"a position-independent program at base 0",
       [](elfshape& s) {
         s.type = ET_DYN;
         for (auto& seg : s.segments) seg.vaddr -= 0x400000;
       },
       "position-independent"},
      {"the data segment where the linker puts it by default",
       [](elfshape& s) { s.segments[3].vaddr = 0x442a98; }, "writable segment +0x42000"},
      {"the data segment's first page reaching into the dumped bytes",
       [](elfshape& s) { s.segments[3].vaddr = 0x44b800; }, "writable segment +0x4b000"},
      {"a writable data section inside the dump",
       [](elfshape& s) { s.sections[1].addr = 0x440000; }, "writable section .data +0x40000"},
      {"text relocations by tag",
       [](elfshape& s) {
         // The tag's presence is the fault, whatever its value. buildelf sizes the segment and
         // places the terminator from the vector, so the extra entry needs nothing else.
         s.dynamic.push_back({DT_TEXTREL, 0});
       },
       "text relocations"},
      {"text relocations by flag", [](elfshape& s) { s.dynamic[1].second |= DF_TEXTREL; },
       "text relocations"},
      {"an object file", [](elfshape& s) { s.type = ET_REL; }, "not an executable"},
      {"a 32-bit file", [](elfshape& s) { s.elfclass = ELFCLASS32; }, "not a 64-bit"},
  };
  for (const fault& f : faults) {
    // A fresh shape for each row keeps faults from adding up. A row passes when one problem has
    // its text; others may be reported beside it.
    elfshape s = steadyelf();
    f.make(s);
    const verdict v = check(buildelf(s), range);
    EXPECT_TRUE(says(v, f.says)) << f.what << ": " << all(v);
  }
}

// ---- PE ----------------------------------------------------------------------

struct pesection {
  std::string name;
  std::uint32_t va, vsize, flags;
  // Keys count from the image base, not from the section, and must not be below va: buildpe
  // subtracts va in unsigned arithmetic. A value takes eight bytes in PE32+ and four in PE32.
  std::map<std::uint32_t, std::uint64_t> words;  // image offset -> pointer-sized value
  std::map<std::uint32_t, std::uint32_t> dwords;
};
struct peshape {
  bool plus = true;
  std::uint16_t characteristics = 0x022F;  // relocations stripped among them
  std::uint16_t dllcharacteristics = 0x0100;
  std::map<int, std::pair<std::uint32_t, std::uint32_t>> dirs;  // index -> rva, size
  std::vector<pesection> sections;
};

// The top bit, 0x80000000, marks a section writable; of these three only data has it.
constexpr std::uint32_t code = 0x60000020, constants = 0x40000040, data = 0xC0000040;

// The Windows program's shape: code, constants padded to the dump's end, data,
// then the import tables.
peshape steadype(bool plus = true) {
  peshape s;
  s.plus = plus;
  const std::uint32_t p = plus ? 8 : 4;
  pesection idata{".idata", 0x54000, 0x200, data, {}, {}};
  // One import descriptor (then a zero one) whose thunks are at 0x54100.
  idata.dwords[0x54000 + 16] = 0x54100;
  idata.words[0x54100] = 0x54180;
  // The constants run from 0x5000 for 0x47000 bytes, so they end at 0x4c000, the range's end,
  // where .data begins.
  s.sections = {{".text", 0x1000, 0x3830, code, {}, {}},
                {".rdata", 0x5000, 0x47000, constants, {}, {}},
                {".data", 0x4c000, 0x140, data, {}, {}},
                {".bss", 0x4f000, 0x43f0, 0xC0000080, {}, {}},
                idata};
  // Forty bytes are two 20-byte descriptors, the second zero. The address table likewise holds one
  // thunk and a zero one, so its size follows the pointer size.
  s.dirs[1] = {0x54000, 40};
  s.dirs[12] = {0x54100, 2 * p};
  return s;
}

std::vector<std::uint8_t> buildpe(const peshape& s) {
  std::vector<std::uint8_t> f(0x400, 0);
  f[0] = 'M';
  f[1] = 'Z';
  put<std::uint32_t>(f, 0x3C, 0x40);
  put<std::uint32_t>(f, 0x40, 0x00004550);
  const std::size_t coff = 0x44, opt = coff + 20;
  // Sixteen directories of 8 bytes make 128, after 112 bytes of fixed fields in PE32+ or 96 in
  // PE32.
  const std::size_t optsize = s.plus ? 240 : 224;
  put<std::uint16_t>(f, coff, s.plus ? 0x8664 : 0x14C);
  put<std::uint16_t>(f, coff + 2, static_cast<std::uint16_t>(s.sections.size()));
  put<std::uint16_t>(f, coff + 16, static_cast<std::uint16_t>(optsize));
  put<std::uint16_t>(f, coff + 18, s.characteristics);
  put<std::uint16_t>(f, opt, s.plus ? 0x20B : 0x10B);
  const std::uint64_t base = s.plus ? 0x140000000 : 0x400000;
  if (s.plus)
    put<std::uint64_t>(f, opt + 24, base);
  else
    put<std::uint32_t>(f, opt + 28, static_cast<std::uint32_t>(base));
  put<std::uint32_t>(f, opt + 32, 0x1000);
  put<std::uint16_t>(f, opt + 70, s.dllcharacteristics);
  const std::size_t dirs = opt + (s.plus ? 112 : 96);
  put<std::uint32_t>(f, opt + (s.plus ? 108 : 92), 16);
  for (const auto& [index, dir] : s.dirs) {
    put<std::uint32_t>(f, dirs + 8 * index, dir.first);
    put<std::uint32_t>(f, dirs + 8 * index + 4, dir.second);
  }
  // Each section's file bytes: only as far as its highest value, 512-aligned.
  std::size_t raw = 0x400;
  for (std::size_t i = 0; i < s.sections.size(); ++i) {
    const pesection& sec = s.sections[i];
    std::uint32_t rawsize = 0;
    // For .idata the thunk at 0x54100 needs 0x100 + 8 = 264 bytes, rounded up to 512. A section
    // without values keeps 0 and gets no file bytes.
    for (const auto& [at, value] : sec.words) rawsize = std::max(rawsize, at - sec.va + 8);
    for (const auto& [at, value] : sec.dwords) rawsize = std::max(rawsize, at - sec.va + 4);
    rawsize = (rawsize + 511) / 512 * 512;
    // The headers must end before 0x400, where the first section's bytes go; that leaves room for
    // 17.
    const std::size_t header = opt + optsize + 40 * i;
    f.resize(std::max(f.size(), header + 40));
    std::memcpy(f.data() + header, sec.name.data(), std::min<std::size_t>(8, sec.name.size()));
    put<std::uint32_t>(f, header + 8, sec.vsize);
    put<std::uint32_t>(f, header + 12, sec.va);
    put<std::uint32_t>(f, header + 16, rawsize);
    put<std::uint32_t>(f, header + 20, rawsize ? static_cast<std::uint32_t>(raw) : 0);
    put<std::uint32_t>(f, header + 36, sec.flags);
    f.resize(std::max(f.size(), raw + rawsize));
    for (const auto& [at, value] : sec.words) {
      if (s.plus)
        put<std::uint64_t>(f, raw + at - sec.va, value);
      else
        put<std::uint32_t>(f, raw + at - sec.va, static_cast<std::uint32_t>(value));
    }
    for (const auto& [at, value] : sec.dwords) put<std::uint32_t>(f, raw + at - sec.va, value);
    raw += rawsize;
  }
  return f;
}

TEST(steadyimage, peLaidOutAsOursIsSteadyIn32And64Bits) {
  for (bool plus : {true, false}) {
    const verdict v = check(buildpe(steadype(plus)), range);
    EXPECT_EQ(v.format, plus ? "PE32+" : "PE32");
    EXPECT_TRUE(v.problems.empty()) << v.format << ": " << all(v);
    EXPECT_EQ(v.base, plus ? 0x140000000u : 0x400000u);
    EXPECT_EQ(v.writablefrom, 0x4c000u);
  }
}

TEST(steadyimage, peFaultsAreEachFound) {
  struct fault {
    const char* what;
    std::function<void(peshape&)> make;
    const char* says;
  };
  // Section ends round up to a page: 0x1000 + 0x1001 is 0x2001, so the pages reach +0x3000, past
  // the dump's start at 0x2000.
  const fault faults[] = {
      {"address randomisation", [](peshape& s) { s.dllcharacteristics |= 0x40; }, "DYNAMIC_BASE"},
      {"high-entropy randomisation", [](peshape& s) { s.dllcharacteristics |= 0x20; },
       "HIGH_ENTROPY_VA"},
      {"relocations not stripped", [](peshape& s) { s.characteristics &= ~1; }, "base relocations"},
      {"a relocation table",
       [](peshape& s) {
         // The stripped flag stays set, so the directory entry alone must be enough.
         s.dirs[5] = {0x56000, 12};
       },
       "base relocations"},
      {".data where the linker puts it by default", [](peshape& s) { s.sections[2].va = 0x5000; },
       "writable section .data +0x5000"},
      {"writable pages below the dump that reach into it",
       [](peshape& s) { s.sections[2] = {".data", 0x1000, 0x1001, data, {}, {}}; },
       "writable section .data +0x1000..+0x3000"},
      {"an import address table in read-only constants",
       [](peshape& s) {
         // Only the directory moves; the descriptor's thunks stay in .idata.
         s.dirs[12] = {0x6000, 16};
       },
       "import address table"},
      {"import thunks in read-only constants",
       [](peshape& s) {
         // The reverse case: directory 12 still points into .idata, so only the descriptor's own
         // thunk address leads to the constants.
         s.sections[4].dwords[0x54000 + 16] = 0x6000;
         s.sections[1].words[0x6000] = 0x54180;
       },
       "import thunks +0x6000"},
      {"a TLS index in read-only constants",
       [](peshape& s) {
         // This field holds an absolute address, not an offset: less the base 0x140000000 it is
         // +0x8000. Offset 16 is right for 8-byte pointers, which steadype uses by default.
         s.sections[1].words[0x7000 + 16] = 0x140008000;  // AddressOfIndex
         s.dirs[9] = {0x7000, 40};
       },
       "TLS index +0x8000"},
      {"delay-load imports",
       [](peshape& s) {
         // The address lies past the dump and no descriptor is written there: having the directory
         // is itself the fault.
         s.dirs[13] = {0x54200, 32};
       },
       "delay-load"},
  };
  for (const fault& f : faults) {
    peshape s = steadype();
    f.make(s);
    const verdict v = check(buildpe(s), range);
    EXPECT_TRUE(says(v, f.says)) << f.what << ": " << all(v);
  }
  // A 32-bit program with the default layout.
  peshape old = steadype(false);
  // Two faults at once: both must be reported, so the check may not stop at the first.
  old.sections[2].va = 0x5000;
  old.dllcharacteristics |= 0x40;
  const verdict v = check(buildpe(old), range);
  EXPECT_TRUE(says(v, "DYNAMIC_BASE") && says(v, "writable section .data")) << all(v);
}

TEST(steadyimage, writablePagesWhollyBelowTheDumpAreAllowed) {
  // The dump starts at 8192: a page of data at 4096 is never read.
  peshape s = steadype();
  // This page ends at 0x2000, exactly the dump's first byte; one byte more would take in the next
  // page.
  s.sections.insert(s.sections.begin() + 1, {".data", 0x1000, 0x1000, data, {}, {}});
  s.sections[0].va = 0x2000;
  const verdict v = check(buildpe(s), range);
  EXPECT_TRUE(v.problems.empty()) << all(v);
  // The lowest writable offset is reported even when it lies outside the dump.
  EXPECT_EQ(v.writablefrom, 0x1000u);
}

TEST(steadyimage, otherFilesAreRefused) {
  std::vector<std::uint8_t> truncated = buildpe(steadype());
  // The cut falls inside the optional header, which runs from 0x58 to 0x148. Both signatures are
  // still whole, so the file must be called truncated, not unknown.
  truncated.resize(0x100);
  const std::vector<std::uint8_t> text = {'#', '!', '/', 'b', 'i', 'n'};
  EXPECT_TRUE(says(check(truncated, range), "truncated"));
  EXPECT_TRUE(says(check(text, range), "neither"));
  EXPECT_TRUE(says(check({}, range), "neither"));
}

}  // namespace
