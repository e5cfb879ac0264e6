#include <string>
#include <utility>

#include "shared/manifest.hpp"
#include "shared/record_schemas.hpp"

namespace tessaline::shared {
namespace codec {
namespace {

// Empties an entry for the next one, keeping the room its texts had.
void reset(FileEntry& e) {
#define TESSALINE_FILE_ENTRY_CLEAR(T, name, key, written, place) ClearMember(e.name);
  TESSALINE_FILE_ENTRY_MEMBERS(TESSALINE_FILE_ENTRY_CLEAR)
#undef TESSALINE_FILE_ENTRY_CLEAR
}

void reset(FileArrayEntry& e) {
  e.Path.clear();
  e.ModeStr.clear();
  e.Ownership.clear();
  e.Target2.clear();
  reset(e.Entry);
}

void fill(FileEntry& entry, const FileArrayEntry& e) {
  entry = e.Entry;
  if (entry.Target.empty()) entry.Target = e.Target2;
  entry.Mode = parseOctalMode(e.ModeStr);
}

// The map form: each entry is read into one scratch entry and added to the table when it ends;
// the table is put in order, the last entry of a path kept, when the map ends.
class FilesMapFrame final : public Frame {
 public:
  explicit FilesMapFrame(FileTable& files) : m_files(files) {}
  bool key(Decoder&, std::string_view key) override {
    m_path.assign(key);
    m_has_key = true;
    return true;
  }
  bool value(Decoder& d, const Value& v) override {
    switch (v.kind) {
      case JSONKind::Object:
        reset(m_entry);
        d.push<RecordFrame<FileEntry>>(m_entry);
        return true;
      case JSONKind::Null:
        m_files.append(m_path, FileEntry{});
        return true;
      default:
        return d.fail_type(v.kind, RecordTraits<FileEntry>::schema().name());
    }
  }
  void value_done(Decoder&) override { m_files.append(m_path, m_entry); }
  bool end(Decoder& d) override {
    // Each member added one row, so the members' order is the rows' order.
    m_files.finish_appending(d.order_hint());
    return true;
  }
  void path(std::string& out) const override {
    if (m_has_key) AppendKeyPath(out, &m_path);
  }

 private:
  FileTable& m_files;
  FileEntry m_entry;
  std::string m_path;
  bool m_has_key = false;
};

// The list form: each element is read into one scratch entry first, as its path is known only
// when the element ends. Elements without a path are skipped; of several for one path the last
// one wins.
class FilesListFrame final : public Frame {
 public:
  explicit FilesListFrame(FileTable& files) : m_files(files) {}
  bool value(Decoder& d, const Value& v) override {
    ++m_index;
    switch (v.kind) {
      case JSONKind::Null:
        return true;
      case JSONKind::Object:
        reset(m_scratch);
        d.push<RecordFrame<FileArrayEntry>>(m_scratch);
        return true;
      default:
        return d.fail_type(v.kind, RecordTraits<FileArrayEntry>::schema().name());
    }
  }
  void value_done(Decoder&) override {
    if (m_scratch.Path.empty()) return;
    fill(m_entry, m_scratch);
    m_files.append(m_scratch.Path, m_entry);
  }
  bool end(Decoder&) override {
    m_files.finish_appending();
    return true;
  }
  void path(std::string& out) const override { AppendIndexPath(out, m_index); }

 private:
  FileTable& m_files;
  FileArrayEntry m_scratch;
  FileEntry m_entry;
  size_t m_index = 0;
};

}  // namespace

bool CreatedCodec::read(Decoder& d, util::Timestamp& t, const Value& v) {
  t = util::Timestamp{};
  if (v.kind == JSONKind::String) {
    if (auto parsed = util::ParseRFC3339Timestamp(v.text)) t = *parsed;
  }
  return d.skip(v);
}

bool FilesCodec::read(Decoder& d, FileTable& t, const Value& v) {
  t.clear();
  d.clear_recovered();  // only the last "files" member counts
  switch (v.kind) {
    case JSONKind::Object:
      t.reserve_for_text(d.text_size());
      d.push<FilesMapFrame>(t);
      d.begin_recoverable(k_files_map_error);
      return true;
    case JSONKind::Array:
      t.reserve_for_text(d.text_size());
      d.push<FilesListFrame>(t);
      d.begin_recoverable(k_files_array_error);
      return true;
    default:
      return true;
  }
}

void FilesCodec::write(std::string& out, const FileTable& t) {
  out += '{';
  bool first = true;
  for (const auto& [path, entry] : t) {
    if (!first) out += ',';
    first = false;
    WriteKey(out, path);
    WriteRecord(out, entry.entry());
  }
  out += '}';
}

}  // namespace codec

namespace {

util::Result<void> unmarshal(TessalineManifest& m, std::string_view data, json::Handler* also) {
  TessalineManifest decoded;
  codec::Decoder decoder(decoded);
  auto read = codec::DecodeText(data, decoder, also);
  if (!read) {
    return util::Fail(util::Wrap(read.error(), "manifest wire decode"));
  }
  // After the whole document was read: an error kept apart inside "files" counts now.
  if (const auto& files_error = decoder.recovered()) {
    return util::Fail(util::Wrap(files_error->error, files_error->tag == codec::k_files_array_error
                                                         ? "manifest files (array form) decode"
                                                         : "manifest files (map form) decode"));
  }
  decoded.RawJSON = std::move(m.RawJSON);
  m = std::move(decoded);
  return {};
}

}  // namespace

util::Result<void> TessalineManifest::UnmarshalJSON(std::string_view data) {
  return unmarshal(*this, data, nullptr);
}

util::Result<void> TessalineManifest::UnmarshalJSON(std::string_view data, json::Handler& also) {
  return unmarshal(*this, data, &also);
}

}  // namespace tessaline::shared
