// Telling a static program from one that needs a dynamic loader, on small hand-made ELF images
// of both classes and byte orders and on the host's own programs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "idmap/probe.hpp"
#include "support/temp_dir.hpp"

namespace tessaline::idmap {
namespace {

using tessaline::testing::TempDir;

// One test image for make_elf: its class, byte order, the type word of each program header, and
// the section names. An empty shape gives a bare 64-bit little-endian header with no program or
// section headers.
struct ElfShape {
  bool wide = true;  // ELF64, else ELF32
  bool big_endian = false;
  std::vector<uint32_t> program_types{};
  std::vector<std::string> section_names{};  // a name table is added as the last section
};

// Appends integers to bytes in the image's byte order. For example, put(0x0102, 2) appends 02 01
// when little-endian and 01 02 when big-endian, and bits above width bytes are dropped.
class Writer {
 public:
  explicit Writer(bool big) : m_big(big) {}
  void put(uint64_t value, int width) {
    for (int i = 0; i < width; ++i) {
      const int shift = 8 * (m_big ? width - 1 - i : i);
      bytes.push_back(static_cast<char>((value >> shift) & 0xff));
    }
  }
  // Zero-fills up to size, which completes a fixed-size header record after only its leading
  // fields have been written.
  void pad_to(size_t size) { bytes.resize(size, '\0'); }
  std::string bytes;

 private:
  bool m_big;
};

// Header, program headers, section name table, section headers, in that order.
std::string make_elf(const ElfShape& shape) {
  // Offsets and addresses take one word. The three sizes are the ELF header, program header and
  // section header sizes of the chosen class.
  const int word = shape.wide ? 8 : 4;
  const size_t header = shape.wide ? 64 : 52;
  const size_t ph_size = shape.wide ? 56 : 32;
  const size_t sh_size = shape.wide ? 64 : 40;

  // The name table starts with a zero byte, so offset 0 names the empty string, and each offset is
  // recorded before its name is appended. For {".text"} the table is "\0.text\0.shstrtab\0", with
  // .text at 1, .shstrtab at 7, and 17 bytes in all.
  std::string names(1, '\0');
  std::vector<uint32_t> name_offsets;
  for (const std::string& name : shape.section_names) {
    name_offsets.push_back(static_cast<uint32_t>(names.size()));
    names += name + '\0';
  }
  const uint32_t names_name = static_cast<uint32_t>(names.size());
  names += std::string(".shstrtab") + '\0';
  // With no section names the image gets no section headers at all, not even one for the name
  // table.
  const size_t sections = shape.section_names.empty() ? 0 : shape.section_names.size() + 1;

  const size_t phoff = shape.program_types.empty() ? 0 : header;
  const size_t names_at = header + ph_size * shape.program_types.size();
  // For {true, false, {1}, {".text"}} the layout is: program headers at 64, name table at 120,
  // section headers at 137, and a file size of 265.
  const size_t shoff = sections == 0 ? 0 : names_at + names.size();

  Writer w(shape.big_endian);
  w.bytes = std::string(
      "\x7f"
      "ELF",
      4);
  // Identification bytes: class, byte order and ident version. The unreadable-image test corrupts
  // bytes 4 and 6, which are exactly these class and version bytes.
  w.put(shape.wide ? 2 : 1, 1);
  w.put(shape.big_endian ? 2 : 1, 1);
  w.put(1, 1);
  w.pad_to(16);
  w.put(2, 2);   // ET_EXEC
  w.put(62, 2);  // machine
  w.put(1, 4);   // version
  w.put(0, word);
  w.put(phoff, word);
  w.put(shoff, word);
  w.put(0, 4);
  w.put(header, 2);
  w.put(ph_size, 2);
  w.put(shape.program_types.size(), 2);
  w.put(sh_size, 2);
  w.put(sections, 2);
  // The name table is always the last section, so its index is sections - 1.
  w.put(sections == 0 ? 0 : sections - 1, 2);
  // Only the type word of each program header is written; every other field stays zero.
  for (uint32_t type : shape.program_types) {
    const size_t start = w.bytes.size();
    w.put(type, 4);
    w.pad_to(start + ph_size);
  }
  w.bytes += names;
  for (size_t i = 0; i < sections; ++i) {
    const size_t start = w.bytes.size();
    const bool is_names = i + 1 == sections;
    // Only the name table's own header gets a file offset and size; every other section is empty.
    w.put(is_names ? names_name : name_offsets[i], 4);
    w.put(is_names ? 3 : 1, 4);  // SHT_STRTAB or SHT_PROGBITS
    w.put(0, word);              // flags
    w.put(0, word);              // address
    w.put(is_names ? names_at : 0, word);
    w.put(is_names ? names.size() : 0, word);
    w.pad_to(start + sh_size);
  }
  return w.bytes;
}

TEST(StaticElf, HandMadeImagesOfEveryClassAndByteOrder) {
  struct Case {
    const char* name;
    ElfShape shape;
    bool is_static;
  };
  // Type 3 is PT_INTERP in the ELF standard. The cases expect an interpreter, or a section named
  // exactly .dynamic, to make an image dynamic, while a .dynsym section alone or a longer name
  // such as .dynamic2 leaves it static.
  const Case cases[] = {
      {"bare 64-bit header", {}, true},
      {"load segments and ordinary sections", {true, false, {1, 1, 4}, {".text", ".data"}}, true},
      {"program interpreter", {true, false, {6, 3, 1}, {".text"}}, false},
      {"dynamic section", {true, false, {1}, {".text", ".dynamic"}}, false},
      {"dynamic section, 32-bit big-endian", {false, true, {1}, {".dynamic"}}, false},
      {"interpreter, 32-bit little-endian", {false, false, {3}, {}}, false},
      {"static, 32-bit big-endian", {false, true, {1}, {".text", ".dynsym"}}, true},
      {"a section named like .dynamic but longer", {true, false, {1}, {".dynamic2"}}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsStaticELFImage(make_elf(c.shape)), c.is_static) << c.name;
  }
}

TEST(StaticElf, ImagesThatAreNotReadableElfAreNotStatic) {
  const std::string good = make_elf({true, false, {1}, {".text"}});
  ASSERT_TRUE(IsStaticELFImage(good));

  // Each corruption breaks one check: the magic, a class byte that is neither 1 nor 2, and an
  // ident version of 0.
  std::string bad_magic = good;
  bad_magic[1] = 'X';
  std::string bad_class = good;
  bad_class[4] = 3;
  std::string bad_version = good;
  bad_version[6] = 0;
  // The section headers point past the end of the file.
  std::string truncated = good.substr(0, good.size() - 10);
  // A section name offset outside the name table.
  std::string bad_name = good;
  // For this 265-byte image, size - 64 is the first byte of the last section header, which is the
  // low byte of the name table's name offset. Setting it to 0x7f points past the 17-byte table.
  bad_name[good.size() - 64] = '\x7f';

  // Also tried: empty text, a script, and the first 40 bytes, which are shorter than the 64-byte
  // header.
  for (const std::string& image : {std::string(), std::string("#!/bin/sh\n"), bad_magic, bad_class,
                                   bad_version, truncated, bad_name, good.substr(0, 40)}) {
    EXPECT_FALSE(IsStaticELFImage(image)) << ::testing::PrintToString(image.substr(0, 8));
  }
}

TEST(StaticElf, FilesOnDisk) {
  TempDir dir;
  // write returns the path of the file it created.
  const std::string static_file = dir.write("static", make_elf({true, false, {1}, {".text"}}));
  const std::string dynamic_file =
      dir.write("dynamic", make_elf({true, false, {3, 1}, {".dynamic"}}));
  EXPECT_TRUE(isStaticELF(static_file));
  EXPECT_FALSE(isStaticELF(dynamic_file));
  EXPECT_FALSE(isStaticELF(dir / "missing"));
  // A missing path and a directory both give false rather than an error.
  EXPECT_FALSE(isStaticELF(dir.path().string()));
  // A FIFO is refused without blocking on it.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  EXPECT_FALSE(isStaticELF(dir / "fifo"));

  // The host's own: busybox-static is static, coreutils' true is not.
  EXPECT_TRUE(isStaticELF("/bin/busybox")) << "busybox-static is expected at /bin/busybox";
  // These two checks depend on the host having a static program at /bin/busybox and a dynamically
  // linked /bin/true.
  EXPECT_FALSE(isStaticELF("/bin/true"));
}

}  // namespace
}  // namespace tessaline::idmap
