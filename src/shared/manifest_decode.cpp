#include <fmt/format.h>
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <iterator>
#include <optional>
#include <string>
#include <utility>

#include "shared/json_text_repair.hpp"
#include "shared/manifest.hpp"
#include "shared/record_schemas.hpp"

namespace tessaline::shared {
namespace {

using Files = std::map<std::string, FileEntry>;

// While the list form of "files" is read, each element goes into one scratch entry that is turned
// into a FileEntry when the element ends.
struct FilesArrayState {
  Files* files = nullptr;
  FileArrayEntry scratch;
};

void* next_array_entry(void* target) {
  auto* state = static_cast<FilesArrayState*>(target);
  state->scratch = FileArrayEntry{};
  return &state->scratch;
}

void finish_array_entry(codec::Decoder&, void* target) {
  auto* state = static_cast<FilesArrayState*>(target);
  FileArrayEntry& e = state->scratch;
  if (e.Path.empty()) return;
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
  Files& files = *state->files;
  // A later element with the same path replaces the earlier one; paths in order are appended.
  if (files.empty() || std::prev(files.end())->first < e.Path) {
    files.emplace_hint(files.end(), std::move(e.Path), std::move(entry));
  } else {
    files.insert_or_assign(std::move(e.Path), std::move(entry));
  }
}

bool reset_files(codec::Decoder& d, void* target) {
  static_cast<Files*>(target)->clear();
  d.clear_recovered();  // only the last "files" member counts
  return true;
}

}  // namespace

namespace codec {

const ValueOps& created_ops() {
  static const ValueOps ops = [] {
    ValueOps o = ops_of<util::Timestamp>();
    o.type_name = "any";
    o.on_null = [](Decoder&, void* t) {
      *static_cast<util::Timestamp*>(t) = util::Timestamp{};
      return true;
    };
    o.on_bool = [](Decoder&, void* t, bool) {
      *static_cast<util::Timestamp*>(t) = util::Timestamp{};
      return true;
    };
    o.on_number = [](Decoder&, void* t, std::string_view) {
      *static_cast<util::Timestamp*>(t) = util::Timestamp{};
      return true;
    };
    o.on_string = [](Decoder&, void* t, std::string_view text) {
      auto parsed = util::ParseRFC3339Timestamp(text);
      *static_cast<util::Timestamp*>(t) = parsed ? *parsed : util::Timestamp{};
      return true;
    };
    o.on_object = [](Decoder& d, void* t) {
      *static_cast<util::Timestamp*>(t) = util::Timestamp{};
      d.push_skip();
      return true;
    };
    o.on_array = o.on_object;
    return o;
  }();
  return ops;
}

const ValueOps& files_ops() {
  static const ValueOps ops = [] {
    ValueOps o = ops_of<Files>();
    o.type_name = "any";
    o.on_null = reset_files;
    o.on_bool = [](Decoder& d, void* t, bool) { return reset_files(d, t); };
    o.on_number = [](Decoder& d, void* t, std::string_view) { return reset_files(d, t); };
    o.on_string = [](Decoder& d, void* t, std::string_view) { return reset_files(d, t); };
    o.on_object = [](Decoder& d, void* t) {
      reset_files(d, t);
      d.push_map(t, ops_of<FileEntry>(), &map_slot<FileEntry>);
      d.begin_recoverable(k_files_map_error);
      return true;
    };
    o.on_array = [](Decoder& d, void* t) {
      reset_files(d, t);
      auto* state = static_cast<FilesArrayState*>(d.user());
      state->files = static_cast<Files*>(t);
      d.push_list(state, ops_of<FileArrayEntry>(), &next_array_entry, &finish_array_entry);
      d.begin_recoverable(k_files_array_error);
      return true;
    };
    return o;
  }();
  return ops;
}

}  // namespace codec

util::Result<void> TessalineManifest::UnmarshalJSON(std::string_view data) {
  std::optional<std::string> repaired = RepairJSONText(data);
  std::string_view text = repaired ? std::string_view(*repaired) : data;

  TessalineManifest decoded;
  FilesArrayState files_state;
  codec::Decoder decoder(codec::ops_of<TessalineManifest>(), &decoded, &files_state);
  rapidjson::Reader reader;
  rapidjson::MemoryStream stream(text.data(), text.size());
  // Numbers arrive as their literal text so that integers are read exactly; the iterative
  // parser keeps deep nesting off the call stack.
  constexpr unsigned k_flags =
      rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseIterativeFlag;
  rapidjson::ParseResult parsed = reader.Parse<k_flags>(stream, decoder);
  if (!parsed) {
    if (decoder.error()) return util::Fail(util::Wrap(*decoder.error(), "manifest wire decode"));
    return util::Fail(
        util::Wrap(util::Errorf("json: {} (at byte {})", rapidjson::GetParseError_En(parsed.Code()),
                                parsed.Offset()),
                   "manifest wire decode"));
  }
  // The reader stops at a NUL byte as if the text ended there.
  if (stream.Tell() != text.size()) {
    return util::Fail(util::Wrap(
        util::Errorf("json: invalid character after top-level value (at byte {})", stream.Tell()),
        "manifest wire decode"));
  }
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
