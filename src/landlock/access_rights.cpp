/*
 * Translates right names to Landlock bits through two fixed tables searched in order. It also maps
 * an ABI version to the rights and the attribute size that kernel accepts, by thresholds.
 * Validation uses the name lookups to refuse unknown names, and Apply combines the masks with a
 * policy's bits before creating a ruleset.
 */
#include "landlock/access_rights.hpp"

#include <array>
#include <utility>

namespace tessaline::landlock {
namespace {

using Entry = std::pair<std::string_view, uint64_t>;

// The kernel's LANDLOCK_ACCESS_FS_* values.
constexpr std::array<Entry, 16> k_fs_rights{{
    {"execute", 0x1},
    {"write_file", 0x2},
    {"read_file", 0x4},
    {"read_dir", 0x8},
    {"remove_dir", 0x10},
    {"remove_file", 0x20},
    {"make_char", 0x40},
    {"make_dir", 0x80},
    {"make_reg", 0x100},
    {"make_sock", 0x200},
    {"make_fifo", 0x400},
    {"make_block", 0x800},
    {"make_sym", 0x1000},
    {"refer", 0x2000},
    {"truncate", 0x4000},
    {"ioctl_dev", 0x8000},
}};

// The kernel's LANDLOCK_ACCESS_NET_* values.
constexpr std::array<Entry, 2> k_net_rights{{{"bind_tcp", 0x1}, {"connect_tcp", 0x2}}};

// Linear scan with an exact, case-sensitive comparison; each table holds every name once, so the
// first hit is the only one.
template <size_t N>
std::optional<uint64_t> find_bit(const std::array<Entry, N>& table, std::string_view name) {
  for (const auto& [entry_name, bit] : table) {
    if (entry_name == name) return bit;
  }
  return std::nullopt;
}

}  // namespace

std::optional<uint64_t> FSAccessBit(std::string_view name) { return find_bit(k_fs_rights, name); }

std::optional<uint64_t> NetAccessBit(std::string_view name) { return find_bit(k_net_rights, name); }

// Each mask sets every bit up to the newest right of that ABI: ABI 2 gives 0x3FFF, keeping execute
// (0x1) through refer (0x2000) and clearing truncate and ioctl_dev.
uint64_t FSMaskForABI(int abi) {
  if (abi <= 0) return 0;
  if (abi == 1) return 0x1FFF;  // up to make_sym
  if (abi == 2) return 0x3FFF;  // + refer
  if (abi <= 4) return 0x7FFF;  // + truncate
  return 0xFFFF;                // + ioctl_dev
}

uint64_t NetMaskForABI(int abi) { return abi >= 4 ? 0x3 : 0; }

size_t RulesetAttrSize(int abi) {
  if (abi <= 3) return 8;
  if (abi <= 5) return 16;
  return 24;
}

}  // namespace tessaline::landlock
