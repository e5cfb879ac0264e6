#include <string>
#include <utility>

#include "shared/manifest.hpp"
#include "shared/record_schemas.hpp"

namespace tessaline::shared {
namespace codec {
namespace {

using Files = std::map<std::string, FileEntry>;

FileEntry entry_of(FileArrayEntry& e) {
  FileEntry entry;
  entry.Type = std::move(e.Type);
  entry.Hash = std::move(e.Hash);
  entry.Size = e.Size;
  entry.Target = !e.Target.empty() ? std::move(e.Target) : std::move(e.Target2);
  entry.Mode = parseOctalMode(e.ModeStr);
  entry.DeviceType = std::move(e.DeviceType);
  entry.DeviceMajor = e.DeviceMajor;
  entry.DeviceMinor = e.DeviceMinor;
  entry.Visibility = std::move(e.Visibility);
  entry.OrgID = std::move(e.OrgID);
  entry.Region = std::move(e.Region);
  entry.CDNURL = std::move(e.CDNURL);
  entry.Encrypted = e.Encrypted;
  entry.EncryptionScheme = std::move(e.EncryptionScheme);
  entry.KeyVersion = e.KeyVersion;
  return entry;
}

// The list form: each element is read into one scratch entry first, as its path is known only
// when the element ends. Elements without a path are skipped; of several for one path the last
// one wins.
class FilesListFrame final : public Frame {
 public:
  explicit FilesListFrame(Files& files) : m_files(files) {}
  bool value(Decoder& d, const Value& v) override {
    ++m_index;
    switch (v.kind) {
      case JSONKind::Null:
        return true;
      case JSONKind::Object:
        m_scratch = FileArrayEntry{};
        d.push<RecordFrame<FileArrayEntry>>(m_scratch);
        return true;
      default:
        return d.fail_type(v.kind, RecordTraits<FileArrayEntry>::schema().name());
    }
  }
  void value_done(Decoder&) override {
    if (m_scratch.Path.empty()) return;
    fresh_entry(m_files, m_scratch.Path)->second = entry_of(m_scratch);
  }
  void path(std::string& out) const override { append_index_path(out, m_index); }

 private:
  Files& m_files;
  FileArrayEntry m_scratch;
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

bool FilesCodec::read(Decoder& d, Files& t, const Value& v) {
  t.clear();
  d.clear_recovered();  // only the last "files" member counts
  switch (v.kind) {
    case JSONKind::Object:
      d.push<MapFrame<FileEntry>>(t);
      d.begin_recoverable(k_files_map_error);
      return true;
    case JSONKind::Array:
      d.push<FilesListFrame>(t);
      d.begin_recoverable(k_files_array_error);
      return true;
    default:
      return true;
  }
}

}  // namespace codec

util::Result<void> TessalineManifest::UnmarshalJSON(std::string_view data) {
  TessalineManifest decoded;
  codec::Decoder decoder(decoded);
  if (auto read = codec::decode_text(data, decoder); !read) {
    return util::Fail(util::Wrap(read.error(), "manifest wire decode"));
  }
  // After the whole document was read: an error kept apart inside "files" counts now.
  if (const auto& files_error = decoder.recovered()) {
    return util::Fail(util::Wrap(files_error->error, files_error->tag == codec::k_files_array_error
                                                         ? "manifest files (array form) decode"
                                                         : "manifest files (map form) decode"));
  }
  decoded.RawJSON = std::move(RawJSON);
  *this = std::move(decoded);
  return {};
}

}  // namespace tessaline::shared
