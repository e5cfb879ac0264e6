/*
 * Decides from a file's bytes whether it is a static ELF program. The header is read through
 * Image, whose reads fail instead of running past the end, at offsets taken from a Layout for the
 * 32- or 64-bit class. The file is refused when any program header has the interpreter type or any
 * section is named ".dynamic". Any field that cannot be read also refuses it.
 */
#include <cstdint>
#include <optional>

#include "idmap/probe.hpp"
#include "util/fs.hpp"

namespace tessaline::idmap {
namespace {

// Larger files are not taken for a program to copy into a probe root.
constexpr size_t k_max_program_size = size_t{256} << 20;

constexpr uint32_t k_pt_interp = 3;
constexpr uint16_t k_pn_xnum = 0xffff;
constexpr uint16_t k_shn_xindex = 0xffff;

// Bounds-checked reads of little- or big-endian fields.
class Image {
 public:
  Image(std::string_view bytes, bool big_endian) : m_bytes(bytes), m_big(big_endian) {}

  std::optional<uint64_t> read(uint64_t offset, int width) const {
    // Written as a subtraction so that offset plus width cannot overflow; an offset past the end
    // fails the first test.
    if (offset > m_bytes.size() || m_bytes.size() - offset < static_cast<uint64_t>(width)) {
      return std::nullopt;
    }
    uint64_t value = 0;
    for (int i = 0; i < width; ++i) {
      // Big-endian takes the bytes in order, little-endian from the last one: bytes 01 02 read as
      // 0x0102 or 0x0201.
      const int index = m_big ? i : width - 1 - i;
      value = (value << 8) | static_cast<unsigned char>(m_bytes[offset + index]);
    }
    return value;
  }

  // Whether `count` entries of `size` bytes from `offset` lie inside the image.
  bool holds(uint64_t offset, uint64_t count, uint64_t size) const {
    if (offset > m_bytes.size()) return false;
    // Dividing avoids overflowing count times size: with 40 bytes left and entries of 56, any
    // count above 0 fails. A size of 0 always fits.
    if (size != 0 && count > (m_bytes.size() - offset) / size) return false;
    return true;
  }

  // The NUL-terminated text at `offset`, which must end inside [offset, limit).
  std::optional<std::string_view> text(uint64_t offset, uint64_t limit) const {
    if (limit > m_bytes.size() || offset >= limit) return std::nullopt;
    std::string_view rest = m_bytes.substr(offset, limit - offset);
    const size_t end = rest.find('\0');
    // The NUL must come before `limit`, so a name cannot run out of its table.
    if (end == std::string_view::npos) return std::nullopt;
    return rest.substr(0, end);
  }

 private:
  std::string_view m_bytes;
  bool m_big;
};

struct Layout {
  // The remaining fields are byte offsets of header fields, given in the same order in k_elf32 and
  // k_elf64.
  int word;  // 4 or 8
  uint64_t phoff_at, shoff_at, phentsize_at;
  uint64_t ph_min, sh_min;
  uint64_t sh_offset_at, sh_size_at, sh_link_at, sh_info_at;
};

constexpr Layout k_elf32{4, 28, 32, 42, 32, 40, 16, 20, 24, 28};
constexpr Layout k_elf64{8, 32, 40, 54, 56, 64, 24, 32, 40, 44};

}  // namespace

bool IsStaticELFImage(std::string_view bytes) {
  if (bytes.size() < 16 || bytes.substr(0, 4) !=
                               "\x7f"
                               "ELF") {
    return false;
  }
  const unsigned char elf_class = static_cast<unsigned char>(bytes[4]);
  const unsigned char data = static_cast<unsigned char>(bytes[5]);
  // Class 1 selects the 32-bit layout and 2 the 64-bit one; data 2 selects big-endian reads; byte
  // 6 must be 1.
  if ((elf_class != 1 && elf_class != 2) || (data != 1 && data != 2) || bytes[6] != 1) return false;
  const Layout& layout = elf_class == 1 ? k_elf32 : k_elf64;
  const Image image(bytes, data == 2);

  auto phoff = image.read(layout.phoff_at, layout.word);
  auto shoff = image.read(layout.shoff_at, layout.word);
  auto phentsize = image.read(layout.phentsize_at, 2);
  // phnum, shentsize, shnum and shstrndx follow phentsize as consecutive two-byte fields.
  auto phnum = image.read(layout.phentsize_at + 2, 2);
  auto shentsize = image.read(layout.phentsize_at + 4, 2);
  auto shnum = image.read(layout.phentsize_at + 6, 2);
  auto shstrndx = image.read(layout.phentsize_at + 8, 2);
  if (!phoff || !shoff || !phentsize || !phnum || !shentsize || !shnum || !shstrndx) return false;

  // Extended numbering: the real counts live in the first section header.
  uint64_t sections = *shnum;
  uint64_t programs = *phnum;
  uint64_t names_index = *shstrndx;
  if (*shoff != 0) {
    if (*shentsize < layout.sh_min || !image.holds(*shoff, 1, *shentsize)) return false;
    // With section headers present, a count of 0 means the count is the size field of section
    // header 0.
    if (sections == 0) {
      auto size = image.read(*shoff + layout.sh_size_at, layout.word);
      if (!size) return false;
      sections = *size;
    }
    if (names_index == k_shn_xindex) {
      auto link = image.read(*shoff + layout.sh_link_at, 4);
      if (!link) return false;
      names_index = *link;
    }
    if (programs == k_pn_xnum) {
      auto info = image.read(*shoff + layout.sh_info_at, 4);
      if (!info) return false;
      programs = *info;
    }
  } else {
    // Without section headers, no section is examined, whatever shnum says.
    sections = 0;
  }

  if (programs > 0) {
    // The minimum entry size keeps each four-byte type read inside its own entry.
    if (*phentsize < layout.ph_min || !image.holds(*phoff, programs, *phentsize)) return false;
    for (uint64_t i = 0; i < programs; ++i) {
      auto type = image.read(*phoff + i * *phentsize, 4);
      if (!type) return false;
      if (*type == k_pt_interp) return false;
    }
  }

  if (sections > 0) {
    // The name-table index must name one of the sections.
    if (!image.holds(*shoff, sections, *shentsize) || names_index >= sections) return false;
    const uint64_t names_header = *shoff + names_index * *shentsize;
    auto names_offset = image.read(names_header + layout.sh_offset_at, layout.word);
    auto names_size = image.read(names_header + layout.sh_size_at, layout.word);
    // The whole name table must lie inside the file, and names_end limits each name below.
    if (!names_offset || !names_size || !image.holds(*names_offset, 1, *names_size)) return false;
    const uint64_t names_end = *names_offset + *names_size;
    for (uint64_t i = 0; i < sections; ++i) {
      // Each name is a four-byte offset at the start of its section header.
      auto name_at = image.read(*shoff + i * *shentsize, 4);
      if (!name_at) return false;
      // A name outside the name table makes the file unreadable as ELF.
      auto name = image.text(*names_offset + *name_at, names_end);
      if (!name || *name == ".dynamic") return false;
    }
  }
  // A file with neither program headers nor section headers reaches this line too.
  return true;
}

bool isStaticELF(const std::string& path) {
  // Only a regular file is examined: a FIFO is never waited on, a device never read.
  auto bytes = util::ReadFile(path, k_max_program_size);
  // A read failure, such as a missing file or one above the size limit, gives false.
  return bytes && IsStaticELFImage(*bytes);
}

}  // namespace tessaline::idmap
