#include <fmt/format.h>
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <iterator>
#include <optional>
#include <string>
#include <utility>

#include "shared/canonical_builder.hpp"
#include "shared/complete_decode.hpp"
#include "shared/huge_pages.hpp"
#include "shared/json_reader.hpp"
#include "shared/json_text_repair.hpp"
#include "shared/manifest.hpp"
#include "shared/record_schemas.hpp"

namespace tessaline::shared {
namespace {

using Files = std::map<std::string, FileEntry>;

// Entries go straight into the map; paths that arrive in order (as writers of the map form emit
// them) are appended without a search. The list form reads each element into one scratch entry
// first, as its path is only known when the element ends.
struct FilesState {
  Files* files = nullptr;
  FileArrayEntry scratch;

  void reset(Files* target) {
    files = target;
    files->clear();
  }

  // Adds or replaces the entry for `path`: of several entries for one path the last one wins.
  FileEntry& slot(std::string_view path, const std::string** key_out) {
    Files& map = *files;
    Files::iterator it;
    if (map.empty() || std::string_view(std::prev(map.end())->first) < path) {
      it = map.emplace_hint(map.end(), std::string(path), FileEntry{});
    } else {
      auto [found, inserted] = map.try_emplace(std::string(path));
      if (!inserted) found->second = FileEntry{};
      it = found;
    }
    if (key_out) *key_out = &it->first;
    return it->second;
  }
};

void* next_map_entry(void* target, std::string_view key, const std::string** key_out) {
  return &static_cast<FilesState*>(target)->slot(key, key_out);
}

void* next_array_entry(void* target) {
  auto* state = static_cast<FilesState*>(target);
  state->scratch = FileArrayEntry{};
  return &state->scratch;
}

void finish_array_entry(codec::Decoder&, void* target) {
  auto* state = static_cast<FilesState*>(target);
  FileArrayEntry& e = state->scratch;
  if (e.Path.empty()) return;
  FileEntry& entry = state->slot(e.Path, nullptr);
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
}

bool reset_files(codec::Decoder& d, void* target) {
  static_cast<FilesState*>(d.user())->reset(static_cast<Files*>(target));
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
      d.push_map(d.user(), ops_of<FileEntry>(), &next_map_entry);
      d.begin_recoverable(k_files_map_error);
      return true;
    };
    o.on_array = [](Decoder& d, void* t) {
      reset_files(d, t);
      d.push_list(d.user(), ops_of<FileArrayEntry>(), &next_array_entry, &finish_array_entry);
      d.begin_recoverable(k_files_array_error);
      return true;
    };
    return o;
  }();
  return ops;
}

}  // namespace codec

namespace {

// From this size on the heap is prepared for the many small blocks of the file entries.
constexpr size_t k_large_manifest = size_t{4} << 20;

// Hands the fast reader's values to the record decoder as the RapidJSON reader does.
struct DecoderEvents {
  codec::Decoder& decoder;

  static rapidjson::SizeType length(std::string_view text) {
    return static_cast<rapidjson::SizeType>(text.size());
  }
  bool null() { return decoder.Null(); }
  bool boolean(bool value) { return decoder.Bool(value); }
  bool number(std::string_view text) { return decoder.RawNumber(text.data(), length(text), false); }
  bool string(const json::StringToken& t) {
    return decoder.String(t.text.data(), length(t.text), false);
  }
  bool key(const json::StringToken& t) { return decoder.Key(t.text.data(), length(t.text), false); }
  bool start_object() { return decoder.StartObject(); }
  bool end_object() { return decoder.EndObject(0); }
  bool start_array() { return decoder.StartArray(); }
  bool end_array() { return decoder.EndArray(0); }
};

// Both at once: the record, and the signed payload (see looks_signed).
struct DecodeAndCanonicalize {
  DecoderEvents decode;
  CanonicalBuilder& canonical;

  bool null() { return decode.null() && canonical.null(); }
  bool boolean(bool value) { return decode.boolean(value) && canonical.boolean(value); }
  bool number(std::string_view text) { return decode.number(text) && canonical.number(text); }
  bool string(const json::StringToken& t) { return decode.string(t) && canonical.string(t); }
  bool key(const json::StringToken& t) { return decode.key(t) && canonical.key(t); }
  bool start_object() { return decode.start_object() && canonical.start_object(); }
  bool end_object() { return decode.end_object() && canonical.end_object(); }
  bool start_array() { return decode.start_array() && canonical.start_array(); }
  bool end_array() { return decode.end_array() && canonical.end_array(); }
};

// Whether the manifest seems to carry signatures, in which case it is going to be verified and
// its signed payload is worked out in the decoding pass. Writers put "signatures" last, as the
// record orders its members, so only the end of the text is looked at. A wrong guess costs time
// (a payload worked out for nothing, or in a pass of its own later), never a different result.
bool looks_signed(std::string_view data) {
  constexpr size_t k_tail = 64 * 1024;
  const std::string_view tail = data.size() > k_tail ? data.substr(data.size() - k_tail) : data;
  return tail.find("\"signatures\"") != std::string_view::npos;
}

util::Error wire_error(const util::Error& cause) {
  return util::Wrap(cause, "manifest wire decode");
}

// After the whole document was read: an error kept apart inside "files" counts now.
util::Result<void> files_outcome(const codec::Decoder& decoder) {
  if (const auto& files_error = decoder.recovered()) {
    return util::Fail(util::Wrap(files_error->error, files_error->tag == codec::k_files_array_error
                                                         ? "manifest files (array form) decode"
                                                         : "manifest files (map form) decode"));
  }
  return {};
}

// The fast reader, for well-formed input, with the signed payload when `canonical` is given.
// Empty when it gave up on the input.
std::optional<util::Result<void>> decode_fast(std::string_view data, TessalineManifest& out,
                                              std::optional<CanonicalBuilder>& canonical) {
  FilesState files_state;
  codec::Decoder decoder(codec::ops_of<TessalineManifest>(), &out, &files_state);
  DecoderEvents events{decoder};
  json::ScanOutcome outcome;
  if (canonical) {
    DecodeAndCanonicalize both{events, *canonical};
    outcome = json::scan(data, both);
  } else {
    outcome = json::scan(data, events);
  }
  switch (outcome) {
    case json::ScanOutcome::done: {
      util::Result<void> decoded = files_outcome(decoder);
      if (decoded && canonical && canonical->root_is_object()) {
        out.m_signed_payload.set(data, std::move(*canonical).take());
      }
      return decoded;
    }
    case json::ScanOutcome::stopped:
      return util::Fail(wire_error(*decoder.error()));
    case json::ScanOutcome::unsupported:
      break;
  }
  return std::nullopt;
}

// RapidJSON, for everything: its outcome and messages are the reference.
util::Result<void> decode_complete(std::string_view data, TessalineManifest& out) {
  // The caller's bytes are read as they are, unless they hold bytes that are not UTF-8 or
  // unpaired surrogate escapes; then a repaired copy is read instead.
  std::optional<std::string> repaired = RepairJSONText(data);
  std::string_view text = repaired ? std::string_view(*repaired) : data;

  FilesState files_state;
  codec::Decoder decoder(codec::ops_of<TessalineManifest>(), &out, &files_state);
  rapidjson::Reader reader;
  rapidjson::MemoryStream stream(text.data(), text.size());
  // Numbers arrive as their literal text so that integers are read exactly; the iterative
  // parser keeps deep nesting off the call stack.
  constexpr unsigned k_flags =
      rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseIterativeFlag;
  rapidjson::ParseResult parsed = reader.Parse<k_flags>(stream, decoder);
  if (!parsed) {
    if (decoder.error()) return util::Fail(wire_error(*decoder.error()));
    return util::Fail(wire_error(util::Errorf(
        "json: {} (at byte {})", rapidjson::GetParseError_En(parsed.Code()), parsed.Offset())));
  }
  // The reader stops at a NUL byte as if the text ended there.
  if (stream.Tell() != text.size()) {
    return util::Fail(wire_error(
        util::Errorf("json: invalid character after top-level value (at byte {})", stream.Tell())));
  }
  return files_outcome(decoder);
}

}  // namespace

util::Result<void> UnmarshalWithCompleteReader(TessalineManifest& manifest, std::string_view data) {
  TessalineManifest decoded;
  TRY(decode_complete(data, decoded));
  decoded.RawJSON = std::move(manifest.RawJSON);
  manifest = std::move(decoded);
  return {};
}

util::Result<void> TessalineManifest::UnmarshalJSON(std::string_view data) {
  // The payload's buffers are taken first, so that they are mappings of their own rather than
  // part of the heap reserved next.
  std::optional<CanonicalBuilder> canonical;
  if (looks_signed(data)) canonical.emplace(data.size(), "signatures");
  // The entries of a large manifest take about twice its size in small heap blocks.
  std::optional<HugePageHeap> heap;
  if (data.size() >= k_large_manifest) {
    heap.emplace(data.size() * 3);
    merge_small_blocks_when_freed();
  }
  TessalineManifest decoded;
  std::optional<util::Result<void>> outcome = decode_fast(data, decoded, canonical);
  if (!outcome) {
    decoded = TessalineManifest{};
    outcome = decode_complete(data, decoded);
  }
  if (!*outcome) return std::move(*outcome);
  decoded.RawJSON = std::move(RawJSON);
  *this = std::move(decoded);
  return {};
}

}  // namespace tessaline::shared
