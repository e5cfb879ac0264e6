// One path of an image's root filesystem, as listed under the manifest's "files" member.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

namespace tessaline::shared {

// The members of an entry, each named once here; the entry, its view in the file table, the
// table's row, equality, the JSON field tables of both forms of "files", and emptying and filling
// scratch entries while reading are all made from this list, in its order (which is the order the
// members are written in). X(type, name, key, written, place):
//   type     std::string, int64_t, uint32_t or bool
//   name     the C++ member; key: its JSON key
//   written  always, or omit (left out when empty)
//   place    row: in every row of the file table; extra: rarely given, kept apart in the rows of
//            the entries that give any such member (a new member goes there)
#define TESSALINE_FILE_ENTRY_MEMBERS(X)                                              \
  /* "file", "directory", "symlink" or "device" */                                   \
  X(std::string, Type, "type", always, row)                                          \
  /* "sha256:<64 hex>" or the bare 64 digits; files only */                          \
  X(std::string, Hash, "hash", omit, row)                                            \
  /* content length in bytes */                                                      \
  X(int64_t, Size, "size", omit, row)                                                \
  /* link text of a symlink, or the hard-link source of a file */                    \
  X(std::string, Target, "target", omit, row)                                        \
  /* permission bits as a number; 0 means not given (octal text in the list form) */ \
  X(uint32_t, Mode, "mode", omit, row)                                               \
  X(std::string, DeviceType, "device_type", omit, extra)                             \
  X(int64_t, DeviceMajor, "major", omit, extra)                                      \
  X(int64_t, DeviceMinor, "minor", omit, extra)                                      \
  X(std::string, Visibility, "visibility", omit, extra)                              \
  X(std::string, OrgID, "org_id", omit, extra)                                       \
  X(std::string, Region, "region", omit, extra)                                      \
  X(std::string, CDNURL, "cdn_url", always, row)                                     \
  X(bool, Encrypted, "encrypted", omit, extra)                                       \
  X(std::string, EncryptionScheme, "encryption_scheme", omit, extra)                 \
  X(int64_t, KeyVersion, "key_version", omit, extra)

// The value of one member of "files"; the member's key is the path inside the root filesystem,
// with or without a leading "/".
struct FileEntry {
#define TESSALINE_FILE_ENTRY_DECLARE(T, name, key, written, place) T name{};
  TESSALINE_FILE_ENTRY_MEMBERS(TESSALINE_FILE_ENTRY_DECLARE)
#undef TESSALINE_FILE_ENTRY_DECLARE

  bool operator==(const FileEntry&) const = default;
};

// Empties a member of a scratch entry for the next entry, keeping the room a text had.
template <class T>
void ClearMember(T& member) {
  if constexpr (std::is_same_v<T, std::string>) {
    member.clear();
  } else {
    member = T{};
  }
}

}  // namespace tessaline::shared
