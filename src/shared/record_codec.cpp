/*
 * Implements the decoding side of the table-driven JSON codec and the scalar codecs. The Decoder
 * takes the reader's events and hands each value to the frame on top of its stack. Frames are
 * pushed for containers that must be read and popped when the matching end arrives. Errors carry a
 * field path gathered from every open frame. Inside a region opened with begin_recoverable, an
 * error is stored instead, and the region is replaced by a skip over the rest of its container.
 */
#include "shared/record_codec.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "util/json_output.hpp"
#include "util/quote.hpp"

namespace tessaline::shared::codec {
namespace {

const char* kind_name(JSONKind kind) {
  switch (kind) {
    case JSONKind::Null:
      return "null";
    case JSONKind::Bool:
      return "bool";
    case JSONKind::Number:
      return "number";
    case JSONKind::String:
      return "string";
    case JSONKind::Object:
      return "object";
    case JSONKind::Array:
      return "array";
  }
  return "value";
}

// Type names for error messages, defined only for the two integer types whose codecs are
// instantiated below.
template <class Int>
const char* integer_name();
template <>
const char* integer_name<int64_t>() {
  return "int64";
}
template <>
const char* integer_name<uint32_t>() {
  return "uint32";
}

}  // namespace

// ---- Decoder ------------------------------------------------------------------------------------

Decoder::~Decoder() {
  // Frames were built by placement new in slot storage, so each is destroyed by hand, innermost
  // first, while the unique_ptrs free the slots.
  while (!m_frames.empty()) {
    m_frames.back()->~Frame();
    m_frames.pop_back();
  }
}

bool Decoder::Key(std::string_view name) { return settle(top().key(*this, name)); }

bool Decoder::EndObject(const json::Indices* known_order) {
  // The hint is set only while the closing frame's end runs, so FilesMapFrame::end can read it and
  // no later object sees a stale pointer.
  m_order_hint = known_order;
  const bool ok = close();
  m_order_hint = nullptr;
  return ok;
}

void Decoder::pop() {
  // Popping the frame that began a recoverable region ends that region, so later errors stop the
  // reading again.
  if (m_frames.size() - 1 == m_recover_frame) m_recover_frame = SIZE_MAX;
  m_frames.back()->~Frame();
  m_frames.pop_back();
}

bool Decoder::close() {
  --m_depth;
  // A frame that counts nested containers stays open and only absorbs this end.
  if (!top().end(*this)) return true;
  pop();
  // The closed container was a value of the frame below.
  top().value_done(*this);
  return settle(true);
}

bool Decoder::skip(const Value& v) {
  // A scalar is already consumed by its own event; only a container needs a frame to swallow what
  // it contains.
  if (v.opens_container()) push<SkipFrame>();
  return true;
}

bool Decoder::settle(bool ok) {
  if (!m_unwind) return ok;
  m_unwind = false;
  // Drop the frames of the region and skip what is left of its container.
  const size_t inner = m_depth - m_recover_depth;
  while (m_frames.size() > m_recover_frame) pop();
  // The loop also pops the region's own frame. Example: a region begun at depth 3 for "files" with
  // an error inside one entry object at depth 4 gives inner 1. The skip frame then absorbs the
  // entry's end and closes on the end of "files".
  push<SkipFrame>(inner);
  return true;
}

void Decoder::begin_recoverable(int tag) {
  // Must be called right after the region's frame is pushed, while its container's start is being
  // delivered, so the top frame and the depth already counted belong to the region.
  m_recover_frame = m_frames.size() - 1;
  m_recover_depth = m_depth;
  m_recover_tag = tag;
}

std::string Decoder::path() const {
  std::string out;
  for (const Frame* f : m_frames) f->path(out);
  return out;
}

bool Decoder::fail(std::string_view reason) {
  const std::string where = path();
  util::Error err(where.empty() ? fmt::format("json: {}", reason)
                                : fmt::format("json: field {}: {}", where, reason));
  if (m_recover_frame != SIZE_MAX && m_frames.size() > m_recover_frame) {
    // Kept apart; the frames are unwound once the failing frame has returned.
    m_recovered = Recovered{m_recover_tag, std::move(err)};
    // The failing frame's code is still running from its slot, so settle unwinds only after it
    // returns. Returning true keeps the reader going.
    m_unwind = true;
    return true;
  }
  m_error = std::move(err);
  return false;
}

bool Decoder::fail_type(JSONKind got, std::string_view type_name) {
  return fail(fmt::format("cannot unmarshal {} into value of type {}", kind_name(got), type_name));
}

bool Decoder::fail_number(std::string_view literal, std::string_view type_name) {
  return fail(fmt::format("cannot unmarshal number {} into value of type {}", literal, type_name));
}

void AppendIndexPath(std::string& out, size_t elements_begun) {
  // elements_begun counts value calls, so the third element reads as [2]; before the first one
  // nothing is written.
  if (elements_begun > 0) out += fmt::format("[{}]", elements_begun - 1);
}

void AppendKeyPath(std::string& out, const std::string* key) {
  if (key != nullptr) out += fmt::format("[{}]", util::Quote(*key));
}

util::Result<void> DecodeText(std::string_view text, Decoder& decoder, json::Handler* also) {
  decoder.set_text_size(text.size());
  const auto failed = also != nullptr
                          ? json::Read(text, decoder, *also, json::ReadExtent::whole_text)
                          : json::Read(text, decoder, json::ReadExtent::whole_text);
  if (failed) {
    // The decoder's own error comes first, since it carries the field path; the reader's brief
    // covers failures raised by the reader itself.
    if (decoder.error()) return util::Fail(*decoder.error());
    return util::Fail(util::Error("json: " + failed->brief));
  }
  return {};
}

// ---- Raw values ---------------------------------------------------------------------------------

RawFrame::RawFrame(std::string& out, bool object) : m_out(out) {
  // assign, not append, so a member that occurs again replaces the text the earlier copy wrote.
  m_out.assign(1, object ? '{' : '[');
  m_open.push_back(object ? k_object : 0);
}

bool RawFrame::key(Decoder&, std::string_view key) {
  uint8_t& state = m_open.back();
  if (state & k_has_element) m_out += ',';
  state |= k_has_element;
  util::AppendJSONString(m_out, key, true);
  m_out += ':';
  return true;
}

bool RawFrame::value(Decoder&, const Value& v) {
  uint8_t& state = m_open.back();
  if (!(state & k_object)) {  // in an object the key wrote the separator
    if (state & k_has_element) m_out += ',';
    state |= k_has_element;
  }
  switch (v.kind) {
    case JSONKind::Null:
      m_out += "null";
      break;
    case JSONKind::Bool:
      m_out += v.boolean ? "true" : "false";
      break;
    case JSONKind::Number:
      m_out += v.text;
      break;
    case JSONKind::String:
      util::AppendJSONString(m_out, v.text, true);
      break;
    case JSONKind::Object:
      m_out += '{';
      m_open.push_back(k_object);
      break;
    case JSONKind::Array:
      m_out += '[';
      m_open.push_back(0);
      break;
  }
  return true;
}

bool RawFrame::end(Decoder&) {
  m_out += (m_open.back() & k_object) ? '}' : ']';
  m_open.pop_back();
  // This is true only when the outermost container closes, so the Decoder keeps this one frame for
  // every nested end.
  return m_open.empty();
}

// ---- Scalars ------------------------------------------------------------------------------------

void WriteString(std::string& out, std::string_view text) {
  util::AppendJSONString(out, text, true);
}

void WriteKey(std::string& out, std::string_view key) {
  util::AppendJSONString(out, key, true);
  out += ':';
}

bool Codec<std::string>::read(Decoder& d, std::string& t, const Value& v) {
  switch (v.kind) {
    case JSONKind::Null:
      t.clear();
      return true;
    case JSONKind::String:
      t.assign(v.text);
      return true;
    default:
      return d.fail_type(v.kind, "string");
  }
}

template <class Int>
bool IntegerCodec<Int>::read(Decoder& d, Int& t, const Value& v) {
  if (v.kind == JSONKind::Null) {
    t = 0;
    return true;
  }
  if (v.kind != JSONKind::Number) return d.fail_type(v.kind, integer_name<Int>());
  const char* end = v.text.data() + v.text.size();
  Int value{};
  auto [ptr, ec] = std::from_chars(v.text.data(), end, value);
  // A ptr short of the end rejects a fraction or exponent such as 1.5 or 1e3. from_chars also
  // reports values outside the type, such as -1 or 4294967296 for uint32.
  if (ec != std::errc() || ptr != end) return d.fail_number(v.text, integer_name<Int>());
  t = value;
  return true;
}

template <class Int>
void IntegerCodec<Int>::write(std::string& out, Int t) {
  out += fmt::format_int(t).str();
}

template struct IntegerCodec<int64_t>;
template struct IntegerCodec<uint32_t>;

bool Codec<bool>::read(Decoder& d, bool& t, const Value& v) {
  switch (v.kind) {
    case JSONKind::Null:
      t = false;
      return true;
    case JSONKind::Bool:
      t = v.boolean;
      return true;
    default:
      return d.fail_type(v.kind, "bool");
  }
}

bool Codec<double>::read(Decoder& d, double& t, const Value& v) {
  if (v.kind == JSONKind::Null) {
    t = 0;
    return true;
  }
  if (v.kind != JSONKind::Number) return d.fail_type(v.kind, "float64");
  // strtod reads the full precision and rounds correctly; it needs a terminated copy.
  const std::string text(v.text);
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size()) return d.fail_number(v.text, "float64");
  // An overflow is an error; an underflow reads as the nearest representable value.
  if (errno == ERANGE && std::isinf(value)) return d.fail_number(v.text, "float64");
  t = value;
  return true;
}

void Codec<double>::write(std::string& out, double t) { out += util::FormatJSONFloat(t); }

bool Codec<util::Timestamp>::read(Decoder& d, util::Timestamp& t, const Value& v) {
  if (v.kind == JSONKind::Null) {
    t = util::Timestamp{};
    return true;
  }
  if (v.kind != JSONKind::String) return d.fail_type(v.kind, "time");
  auto parsed = util::ParseRFC3339Timestamp(v.text);
  // The parser's message becomes the reason, and fail prefixes the field path.
  if (!parsed) return d.fail(parsed.error().message());
  t = *parsed;
  return true;
}

void Codec<util::Timestamp>::write(std::string& out, const util::Timestamp& t) {
  out += '"';
  out += util::FormatRFC3339Nano(t);
  out += '"';
}

bool Codec<JSONValue>::read(Decoder& d, JSONValue& t, const Value& v) {
  switch (v.kind) {
    case JSONKind::Null:
      t.text = "null";
      return true;
    case JSONKind::Bool:
      t.text = v.boolean ? "true" : "false";
      return true;
    case JSONKind::Number:
      t.text.assign(v.text);
      return true;
    case JSONKind::String:
      t.text = util::EscapeJSONString(v.text, true);
      return true;
    case JSONKind::Object:
    case JSONKind::Array:
      // RawFrame writes the whole container into text, replacing what it held.
      d.push<RawFrame>(t.text, v.kind == JSONKind::Object);
      return true;
  }
  return true;
}

}  // namespace tessaline::shared::codec
