// The Landlock access-right names a policy may use, their kernel bits, and what each Landlock ABI
// version of the kernel understands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tessaline::landlock {

// The bit of a file-system right name ("read_file" -> 0x4); nullopt for an unknown name. Names are
// case-sensitive.
std::optional<uint64_t> FSAccessBit(std::string_view name);
// The bit of a network right name ("bind_tcp" -> 0x1, "connect_tcp" -> 0x2).
std::optional<uint64_t> NetAccessBit(std::string_view name);

// The file-system rights a kernel of this ABI version can handle (0 for ABI 0 or less).
uint64_t FSMaskForABI(int abi);
// The network rights a kernel of this ABI version can handle (0 below ABI 4).
uint64_t NetMaskForABI(int abi);
// The size of the ruleset attribute record a kernel of this ABI version expects: handled_access_fs
// only (8 bytes) up to ABI 3, plus handled_access_net (16) for ABI 4 and 5, plus scoped (24) from
// ABI 6.
size_t RulesetAttrSize(int abi);

}  // namespace tessaline::landlock
