// The "files" of a manifest: one entry per path, in byte order of the paths. An image lists
// hundreds of thousands of paths, so the table is compact: one small row per path, every text of
// every entry in one shared buffer. Entries are read through views into the table and written
// whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "json/byte_order.hpp"
#include "shared/file_entry.hpp"

namespace tessaline::shared {

namespace file_table {

// How the table holds a member of each type: texts as offsets in its buffer, 64-bit numbers as
// two halves so that rows need no 8-byte alignment, the others as they are.
using TextRef = uint32_t;
struct Halves {
  uint32_t low;
  uint32_t high;
};
template <class T>
struct Stored {
  using type = T;
};
template <>
struct Stored<std::string> {
  using type = TextRef;
};
template <>
struct Stored<int64_t> {
  using type = Halves;
};
// How a view shows a member: texts as views into the table, the others as they are.
template <class T>
struct Viewed {
  using type = T;
};
template <>
struct Viewed<std::string> {
  using type = std::string_view;
};

}  // namespace file_table

// One entry as the table holds it: the members of FileEntry, texts as views into the table (valid
// until the table changes).
struct FileEntryRef {
#define TESSALINE_FILE_ENTRY_VIEW(T, name, key, written, place) file_table::Viewed<T>::type name{};
  TESSALINE_FILE_ENTRY_MEMBERS(TESSALINE_FILE_ENTRY_VIEW)
#undef TESSALINE_FILE_ENTRY_VIEW

  // A copy that owns its texts.
  FileEntry entry() const;
  operator FileEntry() const { return entry(); }  // NOLINT: reads like the entry it shows
  bool operator==(const FileEntryRef&) const = default;
  friend bool operator==(const FileEntryRef& a, const FileEntry& b);
};

class FileTable {
 public:
  // What iteration gives: the path and its entry.
  struct Item {
    std::string_view first;
    FileEntryRef second;
  };

  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = Item;
    using difference_type = std::ptrdiff_t;
    using reference = Item;
    struct pointer {
      Item item;
      const Item* operator->() const { return &item; }
    };

    const_iterator() = default;
    Item operator*() const { return m_table->item(m_index); }
    pointer operator->() const { return pointer{**this}; }
    const_iterator& operator++() {
      ++m_index;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++m_index;
      return before;
    }
    const_iterator& operator--() {
      --m_index;
      return *this;
    }
    const_iterator& operator+=(difference_type n) {
      m_index = static_cast<size_t>(static_cast<difference_type>(m_index) + n);
      return *this;
    }
    const_iterator operator+(difference_type n) const {
      const_iterator moved = *this;
      return moved += n;
    }
    difference_type operator-(const_iterator other) const {
      return static_cast<difference_type>(m_index) - static_cast<difference_type>(other.m_index);
    }
    bool operator==(const const_iterator& other) const { return m_index == other.m_index; }

   private:
    friend class FileTable;
    const_iterator(const FileTable* table, size_t index) : m_table(table), m_index(index) {}
    const FileTable* m_table = nullptr;
    size_t m_index = 0;
  };
  using iterator = const_iterator;
  using key_type = std::string;
  using mapped_type = FileEntry;
  using value_type = Item;
  using size_type = size_t;

  FileTable();
  // From entries keyed by path (already in order, one per path).
  FileTable(const std::map<std::string, FileEntry>& entries);  // NOLINT: a table of the same

  size_t size() const { return m_rows.size(); }
  bool empty() const { return m_rows.empty(); }
  void clear();

  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, m_rows.size()); }
  const_iterator find(std::string_view path) const;
  size_t count(std::string_view path) const { return find(path) != end() ? 1 : 0; }
  bool contains(std::string_view path) const { return find(path) != end(); }
  // A copy of the entry of `path`, or a zero entry when there is none.
  FileEntry at(std::string_view path) const;

  // Sets the entry of `path`, replacing any earlier one whole.
  void insert_or_assign(std::string_view path, const FileEntry& entry);

  std::map<std::string, FileEntry> to_map() const;

  bool operator==(const FileTable& other) const;

  // ---- Filling a table from a reader --------------------------------------------------------

  // Room for the entries of a text of `bytes` bytes (address space only; nothing is touched).
  void reserve_for_text(size_t bytes);
  // Adds the entry of `path` after the others, in any order of paths; a path given again
  // replaces its earlier entry once finish_appending() has run, which puts the table in order.
  void append(std::string_view path, const FileEntry& entry);
  // `hint`: the rows' order by path as worked out elsewhere from the same paths (rows by the
  // order they were added, equal paths likewise), used when it checks out.
  void finish_appending(const json::Indices* hint = nullptr);

 private:
  // Texts are stored in m_paths (paths) and m_text (the others), each a length (7 bits a byte, low
  // bits first) followed by its bytes, and named by the offset of the length; offset 0 is the empty
  // text.
  using TextRef = file_table::TextRef;
  // The members placed "extra", for the entries that give any of them.
  struct Extra {
#define TESSALINE_FILE_ENTRY_EXTRA_row(T, name)
#define TESSALINE_FILE_ENTRY_EXTRA_extra(T, name) file_table::Stored<T>::type name;
#define TESSALINE_FILE_ENTRY_EXTRA(T, name, key, written, place) \
  TESSALINE_FILE_ENTRY_EXTRA_##place(T, name)
    TESSALINE_FILE_ENTRY_MEMBERS(TESSALINE_FILE_ENTRY_EXTRA)
#undef TESSALINE_FILE_ENTRY_EXTRA
#undef TESSALINE_FILE_ENTRY_EXTRA_extra
#undef TESSALINE_FILE_ENTRY_EXTRA_row
  };
  struct Row {
    TextRef path;
    uint32_t extra;  // index + 1 in m_extras; 0 when every member placed "extra" is zero
    // The first eight bytes of the path, big-endian and padded with zeros: most comparisons of
    // two paths are decided here, without reading the paths.
    uint32_t key_high;
    uint32_t key_low;
    // The members placed "row".
#define TESSALINE_FILE_ENTRY_ROW_row(T, name) file_table::Stored<T>::type name;
#define TESSALINE_FILE_ENTRY_ROW_extra(T, name)
#define TESSALINE_FILE_ENTRY_ROW(T, name, key, written, place) \
  TESSALINE_FILE_ENTRY_ROW_##place(T, name)
    TESSALINE_FILE_ENTRY_MEMBERS(TESSALINE_FILE_ENTRY_ROW)
#undef TESSALINE_FILE_ENTRY_ROW
#undef TESSALINE_FILE_ENTRY_ROW_extra
#undef TESSALINE_FILE_ENTRY_ROW_row
    uint64_t key() const { return uint64_t{key_high} << 32 | key_low; }
  };

  // A member as the table holds it, and back.
  template <class T>
  typename file_table::Stored<T>::type store(const T& value) {
    if constexpr (std::is_same_v<T, std::string>) {
      return add_text(value);
    } else if constexpr (std::is_same_v<T, int64_t>) {
      const auto bits = static_cast<uint64_t>(value);
      return file_table::Halves{static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32)};
    } else {
      return value;
    }
  }
  template <class T>
  typename file_table::Viewed<T>::type load(
      const typename file_table::Stored<T>::type& held) const {
    if constexpr (std::is_same_v<T, std::string>) {
      return text(held);
    } else if constexpr (std::is_same_v<T, int64_t>) {
      return static_cast<int64_t>(uint64_t{held.high} << 32 | held.low);
    } else {
      return held;
    }
  }

  // A text, shared with an equal one where the table keeps a single copy.
  TextRef add_text(std::string_view text);
  // A path, kept apart from the other texts so that sorting and searching touch little memory;
  // each row's at a larger offset than those of the rows added before it.
  TextRef add_path(std::string_view path);
  // Puts the rows in order of their paths, those of equal paths in the order they were added.
  void order_rows_by_paths();
  // Moves row order[i] to position i, in place; `order` is used up.
  void permute_rows(json::Indices& order);
  // Whether the rows are in order of their paths, those of equal paths by when they were added.
  bool rows_in_order() const;
  void sort_rows();
  static TextRef append_text(std::string& buffer, std::string_view text);
  static std::string_view read_text(const std::string& buffer, TextRef ref);
  std::string_view text(TextRef ref) const { return read_text(m_text, ref); }
  std::string_view path_of(const Row& row) const { return read_text(m_paths, row.path); }
  Row make_row(std::string_view path, const FileEntry& entry);
  Item item(size_t index) const;
  bool path_less(const Row& a, const Row& b) const;
  static uint64_t key_of(std::string_view path);

  std::vector<Row> m_rows;
  std::vector<Extra> m_extras;
  std::string m_paths;
  std::string m_text;
};

}  // namespace tessaline::shared
