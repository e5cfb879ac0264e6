/*
 * Keeps a file list as compact rows sorted by path. Each row holds fixed-width references into two
 * buffers of length-prefixed texts, one for paths and one for all other texts, and an index into a
 * side array for the rarely given members. A key made of a path's first eight bytes settles
 * comparisons without reading the path unless the keys tie. Rows are either appended in any order
 * and put in order once by finish_appending, which keeps the last row of each path, or placed one
 * at a time by insert_or_assign. item() rebuilds an entry view from a row on demand.
 */
#include "shared/file_table.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "json/byte_order.hpp"
#include "util/huge_pages.hpp"

namespace tessaline::shared {
namespace {

// Whether `value` is its type's value-initialized one (an empty text, zero, false, absent).
template <class T>
bool is_default(const T& value) {
  // Decides whether an extra member counts as given; an entry whose extra members all equal their
  // defaults gets no Extra.
  return value == T{};
}

// The texts every table starts with: the empty text at offset 0, then the usual entry types,
// which rows share instead of storing them again.
constexpr char k_common_texts[] = "\0\4file\11directory\7symlink\6device";
// The literal's terminating zero is not part of the table's texts.
constexpr size_t k_common_size = sizeof(k_common_texts) - 1;
// Offsets in k_common_texts at which add_text's shared type texts start, each at its length byte,
// as read_text expects.
constexpr uint32_t k_file_ref = 1;
constexpr uint32_t k_directory_ref = 6;
constexpr uint32_t k_symlink_ref = 16;
constexpr uint32_t k_device_ref = 24;

}  // namespace

// Builds an owning FileEntry member by member from the list, so a member added to the list needs
// no change here.
FileEntry FileEntryRef::entry() const {
  FileEntry e;
#define TESSALINE_FILE_ENTRY_COPY(T, name, key, written, place) e.name = name;
  TESSALINE_FILE_ENTRY_MEMBERS(TESSALINE_FILE_ENTRY_COPY)
#undef TESSALINE_FILE_ENTRY_COPY
  return e;
}

// Compares member by member in list order and stops at the first difference.
bool operator==(const FileEntryRef& a, const FileEntry& b) {
#define TESSALINE_FILE_ENTRY_SAME(T, name, key, written, place) \
  if (!(a.name == b.name)) return false;
  TESSALINE_FILE_ENTRY_MEMBERS(TESSALINE_FILE_ENTRY_SAME)
#undef TESSALINE_FILE_ENTRY_SAME
  return true;
}

// Every table, also an empty one, starts with the common texts, so the shared refs add_text
// returns are valid at once.
FileTable::FileTable() : m_text(k_common_texts, k_common_size) {}

// A std::map is ordered by byte-wise path comparison with unique keys, so rows are pushed already
// in order and need no finish_appending.
FileTable::FileTable(const std::map<std::string, FileEntry>& entries) : FileTable() {
  m_rows.reserve(entries.size());
  for (const auto& [path, entry] : entries) m_rows.push_back(make_row(path, entry));
}

void FileTable::clear() {
  m_rows.clear();
  m_paths.clear();
  m_extras.clear();
  // Restoring the common texts keeps the shared type refs valid after clearing.
  m_text.assign(k_common_texts, k_common_size);
}

FileTable::TextRef FileTable::add_text(std::string_view text) {
  // Switching on the length means each text is compared with at most one candidate; a match
  // returns the shared copy and adds nothing to the buffer.
  switch (text.size()) {
    case 0:
      return 0;
    case 4:
      if (text == "file") return k_file_ref;
      break;
    case 6:
      if (text == "device") return k_device_ref;
      break;
    case 7:
      if (text == "symlink") return k_symlink_ref;
      break;
    case 9:
      if (text == "directory") return k_directory_ref;
      break;
    default:
      break;
  }
  return append_text(m_text, text);
}

// Paths never share the common texts, and an equal path already stored is stored again.
FileTable::TextRef FileTable::add_path(std::string_view path) { return append_text(m_paths, path); }

FileTable::TextRef FileTable::append_text(std::string& buffer, std::string_view text) {
  const size_t offset = buffer.size();
  // Ten bytes bound the length prefix of a 64-bit size at seven bits per byte, so an accepted text
  // ends within what a TextRef can address.
  if (offset + text.size() + 10 > std::numeric_limits<TextRef>::max()) {
    throw std::length_error("file table: more than 4 GiB of texts");
  }
  // The length is written low seven bits first, with the top bit set on each byte but the last:
  // 300 becomes 0xAC 0x02, and a length under 128 takes one byte.
  char length[10];
  size_t n = 0;
  size_t rest = text.size();
  // A do loop, so an empty text still gets its single zero length byte.
  do {
    const auto low = static_cast<unsigned char>(rest & 0x7F);
    rest >>= 7;
    length[n++] = static_cast<char>(rest != 0 ? (low | 0x80) : low);
  } while (rest != 0);
  buffer.append(length, n);
  buffer.append(text);
  return static_cast<TextRef>(offset);
}

// ref must be an offset that append_text returned for this buffer, or one of the common-text refs
// for the text buffer.
std::string_view FileTable::read_text(const std::string& buffer, TextRef ref) {
  const auto* p = reinterpret_cast<const unsigned char*>(buffer.data()) + ref;
  size_t length = *p & 0x7F;
  unsigned shift = 7;
  // Reverses append_text: while a byte has its top bit set, the next byte adds seven more bits
  // above those read so far.
  while (*p++ & 0x80) {
    length |= static_cast<size_t>(*p & 0x7F) << shift;
    shift += 7;
  }
  return {reinterpret_cast<const char*>(p), length};
}

// Adds the entry's texts to the buffers and returns its row without placing it among the other
// rows.
FileTable::Row FileTable::make_row(std::string_view path, const FileEntry& entry) {
  Row row{};
  row.path = add_path(path);
  // The prefix key is stored as two 32-bit halves.
  const uint64_t key = key_of(path);
  row.key_high = static_cast<uint32_t>(key >> 32);
  row.key_low = static_cast<uint32_t>(key);
// Each row member goes through store here; the extra members are stored below only when any of
// them is given.
#define TESSALINE_FILE_ENTRY_STORE_row(name) row.name = store(entry.name);
#define TESSALINE_FILE_ENTRY_STORE_extra(name)
#define TESSALINE_FILE_ENTRY_STORE(T, name, key, written, place) \
  TESSALINE_FILE_ENTRY_STORE_##place(name)
  TESSALINE_FILE_ENTRY_MEMBERS(TESSALINE_FILE_ENTRY_STORE)
#undef TESSALINE_FILE_ENTRY_STORE
#undef TESSALINE_FILE_ENTRY_STORE_extra
#undef TESSALINE_FILE_ENTRY_STORE_row
  row.extra = 0;
  bool any_extra = false;
#define TESSALINE_FILE_ENTRY_GIVEN_row(T, name)
#define TESSALINE_FILE_ENTRY_GIVEN_extra(T, name) any_extra = any_extra || !is_default(entry.name);
#define TESSALINE_FILE_ENTRY_GIVEN(T, name, key, written, place) \
  TESSALINE_FILE_ENTRY_GIVEN_##place(T, name)
  TESSALINE_FILE_ENTRY_MEMBERS(TESSALINE_FILE_ENTRY_GIVEN)
#undef TESSALINE_FILE_ENTRY_GIVEN
#undef TESSALINE_FILE_ENTRY_GIVEN_extra
#undef TESSALINE_FILE_ENTRY_GIVEN_row
  if (any_extra) {
    // row.extra holds the Extra's 1-based index, so the count must stay below the uint32_t maximum
    // for the new index to fit.
    if (m_extras.size() >= std::numeric_limits<uint32_t>::max()) {
      throw std::length_error("file table: too many entries");
    }
    Extra& x = m_extras.emplace_back();
#define TESSALINE_FILE_ENTRY_STORE_row(name)
#define TESSALINE_FILE_ENTRY_STORE_extra(name) x.name = store(entry.name);
#define TESSALINE_FILE_ENTRY_STORE(T, name, key, written, place) \
  TESSALINE_FILE_ENTRY_STORE_##place(name)
    TESSALINE_FILE_ENTRY_MEMBERS(TESSALINE_FILE_ENTRY_STORE)
#undef TESSALINE_FILE_ENTRY_STORE
#undef TESSALINE_FILE_ENTRY_STORE_extra
#undef TESSALINE_FILE_ENTRY_STORE_row
    row.extra = static_cast<uint32_t>(m_extras.size());
  }
  return row;
}

FileTable::Item FileTable::item(size_t index) const {
  // Rows are read in order of their paths, their texts are where they were added: those of a
  // row some ahead are asked for early, so that going through the table does not wait for each.
  constexpr size_t k_ahead = 8;
  // Near the end of the table nothing is asked for ahead; only the path and the hash are.
  if (index + k_ahead < m_rows.size()) {
    const Row& ahead = m_rows[index + k_ahead];
    __builtin_prefetch(m_paths.data() + ahead.path);
    __builtin_prefetch(m_text.data() + ahead.Hash);
  }
  const Row& row = m_rows[index];
  Item item;
  item.first = path_of(row);
  FileEntryRef& e = item.second;
#define TESSALINE_FILE_ENTRY_LOAD_row(T, name) e.name = load<T>(row.name);
#define TESSALINE_FILE_ENTRY_LOAD_extra(T, name)
#define TESSALINE_FILE_ENTRY_LOAD(T, name, key, written, place) \
  TESSALINE_FILE_ENTRY_LOAD_##place(T, name)
  TESSALINE_FILE_ENTRY_MEMBERS(TESSALINE_FILE_ENTRY_LOAD)
#undef TESSALINE_FILE_ENTRY_LOAD
#undef TESSALINE_FILE_ENTRY_LOAD_extra
#undef TESSALINE_FILE_ENTRY_LOAD_row
  if (row.extra != 0) {
    // row.extra is 1-based so that 0 can mean the row has no extra members.
    const Extra& x = m_extras[row.extra - 1];
#define TESSALINE_FILE_ENTRY_LOAD_row(T, name)
#define TESSALINE_FILE_ENTRY_LOAD_extra(T, name) e.name = load<T>(x.name);
#define TESSALINE_FILE_ENTRY_LOAD(T, name, key, written, place) \
  TESSALINE_FILE_ENTRY_LOAD_##place(T, name)
    TESSALINE_FILE_ENTRY_MEMBERS(TESSALINE_FILE_ENTRY_LOAD)
#undef TESSALINE_FILE_ENTRY_LOAD
#undef TESSALINE_FILE_ENTRY_LOAD_extra
#undef TESSALINE_FILE_ENTRY_LOAD_row
  }
  return item;
}

// Packs the first eight bytes big-endian, zero-padded: "/usr" gives 0x2F75737200000000. Comparing
// keys as unsigned numbers thus agrees with comparing those bytes, and paths that tie on them need
// the full comparison.
uint64_t FileTable::key_of(std::string_view path) {
  uint64_t key = 0;
  for (size_t i = 0; i < 8; ++i) {
    key = key << 8 | (i < path.size() ? static_cast<unsigned char>(path[i]) : 0);
  }
  return key;
}

bool FileTable::path_less(const Row& a, const Row& b) const {
  // The texts are read only when the keys tie.
  if (a.key() != b.key()) return a.key() < b.key();
  return path_of(a) < path_of(b);
}

// Binary search on full paths; it holds only while rows are sorted with unique paths, as after
// finish_appending.
FileTable::const_iterator FileTable::find(std::string_view path) const {
  const auto found =
      std::lower_bound(m_rows.begin(), m_rows.end(), path,
                       [&](const Row& row, std::string_view key) { return path_of(row) < key; });
  if (found == m_rows.end() || path_of(*found) != path) return end();
  return const_iterator(this, static_cast<size_t>(found - m_rows.begin()));
}

// A missing path gives a default FileEntry, the same as an entry with every member at its default;
// find tells the two apart.
FileEntry FileTable::at(std::string_view path) const {
  const auto found = find(path);
  if (found == end()) return FileEntry{};
  return (*found).second.entry();
}

void FileTable::insert_or_assign(std::string_view path, const FileEntry& entry) {
  const Row row = make_row(path, entry);
  // A path after the last one is pushed without a search.
  if (m_rows.empty() || path_of(m_rows.back()) < path) {
    m_rows.push_back(row);
    return;
  }
  const auto at =
      std::lower_bound(m_rows.begin(), m_rows.end(), path,
                       [&](const Row& r, std::string_view key) { return path_of(r) < key; });
  // An existing path has its row replaced, which keeps paths unique; otherwise the row is inserted
  // at its place and the later rows shift.
  if (at != m_rows.end() && path_of(*at) == path) {
    *at = row;  // the texts of the old entry stay unused in the buffer
  } else {
    m_rows.insert(at, row);
  }
}

std::map<std::string, FileEntry> FileTable::to_map() const {
  std::map<std::string, FileEntry> out;
  for (size_t i = 0; i < m_rows.size(); ++i) {
    const Item it = item(i);
    // Rows come in increasing path order, so each entry goes at the map's end.
    out.emplace_hint(out.end(), std::string(it.first), it.second.entry());
  }
  return out;
}

// Compares rebuilt entries row by row, so tables with equal entries match even when their buffers
// are laid out differently or hold unused texts.
bool FileTable::operator==(const FileTable& other) const {
  if (size() != other.size()) return false;
  for (size_t i = 0; i < m_rows.size(); ++i) {
    const Item a = item(i);
    const Item b = other.item(i);
    if (a.first != b.first || !(a.second == b.second)) return false;
  }
  return true;
}

// For 6,000,000 input bytes, room for 1,000,000 more rows is asked for.
void FileTable::reserve_for_text(size_t bytes) {
  // The shortest entry ("":{} and a comma) takes six bytes; texts never take more room than
  // their JSON form.
  // Large tables are filled on huge pages.
  m_rows.reserve(util::HugeBufferCapacity((m_rows.size() + bytes / 6) * sizeof(Row)) / sizeof(Row));
  // Paths and other texts each get the input size on top of what they hold, since neither can
  // exceed it.
  m_paths.reserve(util::HugeBufferCapacity(m_paths.size() + bytes));
  m_text.reserve(util::HugeBufferCapacity(m_text.size() + bytes));
  // The advice follows the reserving and covers the whole capacity, because reserving may move the
  // buffers.
  util::AdviseHugePages(m_rows.data(), m_rows.capacity() * sizeof(Row));
  util::AdviseHugePages(m_paths.data(), m_paths.capacity());
  util::AdviseHugePages(m_text.data(), m_text.capacity());
}

// Rows may arrive in any order and with repeated paths; find and insert_or_assign need
// finish_appending to have run first.
void FileTable::append(std::string_view path, const FileEntry& entry) {
  m_rows.push_back(make_row(path, entry));
}

// Computes an order of the rows by their path bytes into `order`, each path given by the callback
// for a row index, then moves the rows once.
void FileTable::order_rows_by_paths() {
  json::Indices order;
  json::OrderByBytes(
      order, m_rows.size(),
      [](const void* context, uint32_t index) {
        const auto* table = static_cast<const FileTable*>(context);
        return table->path_of(table->m_rows[index]);
      },
      this);
  permute_rows(order);
}

// order[i] names the row that goes to position i: [2,0,1] turns r0 r1 r2 into r2 r0 r1. Each slot
// filled is marked by setting order[at] = at, so `order` is left as the identity.
void FileTable::permute_rows(json::Indices& order) {
  // One cycle of the permutation at a time.
  for (size_t start = 0; start < order.size(); ++start) {
    if (order[start] == start) continue;
    const Row held = m_rows[start];
    size_t at = start;
    for (;;) {
      const size_t from = order[at];
      order[at] = static_cast<uint32_t>(at);
      // The cycle closes at the row first lifted out, which fills the last hole.
      if (from == start) {
        m_rows[at] = held;
        break;
      }
      m_rows[at] = m_rows[from];
      at = from;
    }
  }
}

bool FileTable::rows_in_order() const {
  // A later row of a path has the larger path offset.
  for (size_t i = 1; i < m_rows.size(); ++i) {
    const Row& a = m_rows[i - 1];
    const Row& b = m_rows[i];
    if (path_less(a, b)) continue;
    // Equal neighbours pass only with the earlier-added row first, as sort_rows would leave them;
    // any other pair fails.
    if (a.key() != b.key() || path_of(a) != path_of(b) || a.path > b.path) return false;
  }
  return true;
}

// std::sort is not stable, so the path offset breaks ties and leaves equal paths in the order they
// were added.
void FileTable::sort_rows() {
  // Sorted in place from any order: of equal paths, the larger path offset is the later row.
  std::sort(m_rows.begin(), m_rows.end(), [&](const Row& a, const Row& b) {
    if (a.key() != b.key()) return a.key() < b.key();
    const std::string_view pa = path_of(a);
    const std::string_view pb = path_of(b);
    if (pa != pb) return pa < pb;
    return a.path < b.path;
  });
}

// Puts appended rows in path order and keeps only the last-added row of each path. A hint, when
// given, is a proposed order read as permute_rows reads `order`.
void FileTable::finish_appending(const json::Indices* hint) {
  const auto in_order = [&](const Row& a, const Row& b) { return path_less(a, b); };
  // An empty table or one of a single row returns here, so the division below never sees zero
  // rows.
  if (std::adjacent_find(m_rows.begin(), m_rows.end(), [&](const Row& a, const Row& b) {
        return !in_order(a, b);
      }) == m_rows.end()) {
    return;  // strictly increasing already, the usual case
  }
  // Ordered by path and then by when they were added, the last of equal paths is the one to
  // keep.
  if (hint != nullptr && hint->size() == m_rows.size()) {
    // Only a permutation of the rows is applied, and only an order that is checked is kept.
    json::Indices order(*hint);
    // A hint that repeats an index or names one out of range is dropped for a full sort, since
    // permute_rows needs a true permutation.
    std::vector<bool> seen(m_rows.size());
    bool permutation = true;
    for (const uint32_t index : order) {
      if (index >= seen.size() || seen[index]) {
        permutation = false;
        break;
      }
      seen[index] = true;
    }
    if (permutation) {
      permute_rows(order);
      // A permutation that leaves rows out of order has still moved them; sort_rows then orders
      // them from there.
      if (!rows_in_order()) sort_rows();
    } else {
      sort_rows();
    }
  } else if ((m_paths.size() + m_text.size()) / m_rows.size() >=
             4 * json::k_order_bytes_per_string) {
    // The byte ordering is used when the path and text bytes per row reach four times
    // json::k_order_bytes_per_string.
    order_rows_by_paths();
  } else {
    // Rows with hardly any text (a hostile list of empty entries): sorted in place, without
    // memory of more than their own size.
    sort_rows();
  }
  // Equal paths are adjacent now, earliest added first, so skipping each row followed by one of
  // the same path keeps the last: added as a, b, a' and sorted to a, a', b, they become a', b.
  size_t kept = 0;
  for (size_t i = 0; i < m_rows.size(); ++i) {
    if (i + 1 < m_rows.size() && m_rows[i].key() == m_rows[i + 1].key() &&
        path_of(m_rows[i]) == path_of(m_rows[i + 1])) {
      continue;
    }
    m_rows[kept++] = m_rows[i];
  }
  // The texts of dropped rows stay in the buffers.
  m_rows.resize(kept);
}

}  // namespace tessaline::shared
