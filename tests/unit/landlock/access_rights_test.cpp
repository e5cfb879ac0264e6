/*
 * Pins each Landlock access-right name to its kernel bit, and each ABI version to its masks and
 * ruleset attribute size. File-system names resolve only through FSAccessBit and the two TCP names
 * only through NetAccessBit. A name given to the wrong lookup, or spelled in any other case or
 * form, gives no bit.
 */
#include "landlock/access_rights.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tessaline::landlock {
namespace {

TEST(AccessRights, EveryNameHasTheKernelBit) {
  const std::pair<const char*, uint64_t> fs[] = {
      {"execute", 0x1},     {"write_file", 0x2},   {"read_file", 0x4},   {"read_dir", 0x8},
      {"remove_dir", 0x10}, {"remove_file", 0x20}, {"make_char", 0x40},  {"make_dir", 0x80},
      {"make_reg", 0x100},  {"make_sock", 0x200},  {"make_fifo", 0x400}, {"make_block", 0x800},
      {"make_sym", 0x1000}, {"refer", 0x2000},     {"truncate", 0x4000}, {"ioctl_dev", 0x8000},
  };
  for (const auto& [name, bit] : fs) {
    EXPECT_EQ(FSAccessBit(name), bit) << name;
    EXPECT_FALSE(NetAccessBit(name)) << name;
  }
  EXPECT_EQ(NetAccessBit("bind_tcp"), 0x1u);
  EXPECT_EQ(NetAccessBit("connect_tcp"), 0x2u);
  EXPECT_FALSE(FSAccessBit("bind_tcp"));
  EXPECT_FALSE(FSAccessBit("connect_tcp"));
}

TEST(AccessRights, NamesAreCaseSensitiveAndExact) {
  for (const char* name : {"Read_File", "READ_FILE", "read_file ", "", "readfile", "all"}) {
    EXPECT_FALSE(FSAccessBit(name)) << '"' << name << '"';
  }
  EXPECT_FALSE(NetAccessBit("Bind_TCP"));
}

TEST(AccessRights, MasksAndAttributeSizesFollowTheABI) {
  struct Case {
    int abi;
    uint64_t fs;
    uint64_t net;
    size_t size;
  };
  const Case cases[] = {
      {-1, 0, 0, 8},        {0, 0, 0, 8},          {1, 0x1FFF, 0, 8},    {2, 0x3FFF, 0, 8},
      {3, 0x7FFF, 0, 8},    {4, 0x7FFF, 0x3, 16},  {5, 0xFFFF, 0x3, 16}, {6, 0xFFFF, 0x3, 24},
      {7, 0xFFFF, 0x3, 24}, {42, 0xFFFF, 0x3, 24},
  };
  // The file-system mask grows with the ABI: ABI 1 holds the thirteen bits up to make_sym
  // (0x1FFF), ABI 2 adds refer, ABI 3 truncate and ABI 5 ioctl_dev. Network rights and a 16-byte
  // attribute start at ABI 4, and a 24-byte attribute at ABI 6. An ABI of zero or below gets empty
  // masks.
  for (const Case& c : cases) {
    EXPECT_EQ(FSMaskForABI(c.abi), c.fs) << "ABI " << c.abi;
    EXPECT_EQ(NetMaskForABI(c.abi), c.net) << "ABI " << c.abi;
    // RulesetAttrSize is only asked about ABIs above zero.
    if (c.abi > 0) {
      EXPECT_EQ(RulesetAttrSize(c.abi), c.size) << "ABI " << c.abi;
    }
  }
}

}  // namespace
}  // namespace tessaline::landlock
