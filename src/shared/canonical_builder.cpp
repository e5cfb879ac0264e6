#include "shared/canonical_builder.hpp"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "shared/huge_pages.hpp"
#include "util/utf8.hpp"

namespace tessaline::shared {
namespace {

// The first UTF-16 code unit of a code point, which decides the order of two code points that
// differ: a supplementary character begins with a high surrogate (0xD800-0xDBFF).
uint32_t first_utf16_unit(char32_t cp) {
  if (cp < 0x10000) return cp;
  return 0xD800 + ((cp - 0x10000) >> 10);
}

}  // namespace

bool utf16_less(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  size_t i = 0;
  while (i < n && a[i] == b[i]) ++i;
  if (i == n) return a.size() < b.size();
  // Back up to the start of the code point in which the two differ; the bytes before i are equal,
  // so the boundary is the same in both.
  while (i > 0 && (static_cast<unsigned char>(a[i]) & 0xC0) == 0x80) --i;
  const char32_t ca = util::DecodeRune(a, i).rune;
  const char32_t cb = util::DecodeRune(b, i).rune;
  const uint32_t ua = first_utf16_unit(ca);
  const uint32_t ub = first_utf16_unit(cb);
  if (ua != ub) return ua < ub;
  // Same high surrogate: the low surrogates follow code point order.
  return ca < cb;
}

char* write_canonical_string(char* out, std::string_view text) {
  static constexpr char k_hex[] = "0123456789abcdef";
  *out++ = '"';
  size_t run = 0;  // start of the pending run of characters that need no escape
  for (size_t i = json::find_json_special(text, 0, false); i < text.size();
       i = json::find_json_special(text, i + 1, false)) {
    std::memcpy(out, text.data() + run, i - run);
    out += i - run;
    run = i + 1;
    const auto c = static_cast<unsigned char>(text[i]);
    *out++ = '\\';
    switch (c) {
      case '"':
        *out++ = '"';
        break;
      case '\\':
        *out++ = '\\';
        break;
      case '\b':
        *out++ = 'b';
        break;
      case '\t':
        *out++ = 't';
        break;
      case '\n':
        *out++ = 'n';
        break;
      case '\f':
        *out++ = 'f';
        break;
      case '\r':
        *out++ = 'r';
        break;
      default:
        *out++ = 'u';
        *out++ = '0';
        *out++ = '0';
        *out++ = k_hex[c >> 4];
        *out++ = k_hex[c & 0xF];
    }
  }
  std::memcpy(out, text.data() + run, text.size() - run);
  out += text.size() - run;
  *out++ = '"';
  return out;
}

CanonicalBuilder::CanonicalBuilder(size_t expected_size, std::optional<std::string_view> omit) {
  if (omit) m_omit.emplace(*omit);
  reserve_on_huge_pages(m_out, expected_size + 64);
  m_frames.reserve(64);
  // One entry per member of each object still open; a file list has one per file.
  reserve_on_huge_pages(m_members, expected_size / 64 + 16);
}

std::string CanonicalBuilder::take() && {
  m_out.resize(m_length);
  return std::move(m_out);
}

char* CanonicalBuilder::grow(size_t bytes) {
  // The reserved capacity is taken a step at a time: a string's bytes up to its size are all
  // written once (zeroed) before they are used, and what the output never needs stays untouched.
  constexpr size_t k_step = size_t{1} << 20;
  const size_t needed = m_length + bytes;
  size_t size = std::max(needed, std::min(m_out.capacity(), m_out.size() + k_step));
  if (size > m_out.capacity()) size = std::max(needed, m_out.capacity() * 2);
  m_out.resize(size);
  return m_out.data() + m_length;
}

void CanonicalBuilder::put(std::string_view text) {
  std::memcpy(room(text.size()), text.data(), text.size());
  m_length += text.size();
}

void CanonicalBuilder::put_string(const json::StringToken& token) {
  if (token.verbatim) {
    // The input's own quotes stand around the text.
    put(std::string_view(token.text.data() - 1, token.text.size() + 2));
    return;
  }
  char* start = room(token.text.size() * 6 + 2);
  m_length += static_cast<size_t>(write_canonical_string(start, token.text) - start);
}

bool CanonicalBuilder::before_value() {
  if (m_frames.empty()) return true;
  Frame& frame = m_frames.back();
  if (!frame.object) {
    if (!frame.empty) put(',');
    frame.empty = false;
  }
  return true;
}

bool CanonicalBuilder::skip_muted_scalar() {
  if (m_muted == 0) return false;
  if (m_muted == 1) m_muted = 0;
  return true;
}

bool CanonicalBuilder::value_literal(std::string_view text) {
  if (skip_muted_scalar()) return true;
  before_value();
  put(text);
  return true;
}

bool CanonicalBuilder::string(const json::StringToken& token) {
  if (skip_muted_scalar()) return true;
  before_value();
  put_string(token);
  return true;
}

bool CanonicalBuilder::start(bool object) {
  if (m_muted != 0) {
    ++m_muted;
    return true;
  }
  before_value();
  if (m_frames.empty()) m_root_object = object;
  put(object ? '{' : '[');
  Frame frame;
  frame.object = object;
  frame.start = m_length;
  frame.members = m_members.size();
  m_frames.push_back(frame);
  return true;
}

bool CanonicalBuilder::key(const json::StringToken& token) {
  if (m_muted != 0) return true;
  if (m_frames.size() == 1 && m_omit && token.text == *m_omit) {
    m_muted = 1;
    return true;
  }
  Frame& frame = m_frames.back();
  const bool has_members = m_members.size() > frame.members;
  if (has_members) m_members.back().end = m_length;
  if (!frame.empty) put(',');
  frame.empty = false;
  Member member{token.text, m_length, m_length, token.utf16_sensitive};
  if (!token.verbatim) member.key = m_decoded_keys.emplace_back(token.text);
  if (has_members && frame.in_order) frame.in_order = key_less(m_members.back(), member);
  m_members.push_back(member);
  put_string(token);
  put(':');
  return true;
}

bool CanonicalBuilder::end(bool object) {
  if (m_muted != 0) {
    if (--m_muted == 1) m_muted = 0;
    return true;
  }
  const Frame frame = m_frames.back();
  m_frames.pop_back();
  if (object && m_members.size() > frame.members) {
    m_members.back().end = m_length;
    if (!frame.in_order) put_in_order(frame);
    m_members.resize(frame.members);
  }
  put(object ? '}' : ']');
  return true;
}

bool CanonicalBuilder::key_less(const Member& a, const Member& b) {
  if (a.sensitive || b.sensitive) return utf16_less(a.key, b.key);
  // Most keys of one object differ in their first byte.
  if (!a.key.empty() && !b.key.empty() && a.key[0] != b.key[0]) {
    return static_cast<unsigned char>(a.key[0]) < static_cast<unsigned char>(b.key[0]);
  }
  return a.key < b.key;
}

// A small object (a file entry): a stable insertion sort on the stack, the object's text copied
// aside at once and its members written back in order.
void CanonicalBuilder::put_small_in_order(const Frame& frame, const Member* members, size_t count) {
  uint8_t order[k_small_object];
  for (size_t i = 0; i < count; ++i) {
    size_t hole = i;
    for (; hole > 0 && key_less(members[i], members[order[hole - 1]]); --hole) {
      order[hole] = order[hole - 1];
    }
    order[hole] = static_cast<uint8_t>(i);
  }
  m_scratch.assign(m_out, frame.start, m_length - frame.start);
  char* out = m_out.data() + frame.start;
  bool first = true;
  for (size_t i = 0; i < count; ++i) {
    const Member& member = members[order[i]];
    // Of equal keys (adjacent now, in input order) the last one stays.
    if (i + 1 < count && member.key == members[order[i + 1]].key) continue;
    if (!first) *out++ = ',';
    first = false;
    const size_t length = member.end - member.begin;
    std::memcpy(out, m_scratch.data() + (member.begin - frame.start), length);
    out += length;
  }
  m_length = static_cast<size_t>(out - m_out.data());
}

// Rewrites the members of the object that just ended in canonical order, the later of equal keys
// kept. Members are moved through a scratch buffer, except a member larger than all others
// together (the file list of a manifest), which is moved once within the output.
void CanonicalBuilder::put_in_order(const Frame& frame) {
  const Member* members = m_members.data() + frame.members;
  const size_t count = m_members.size() - frame.members;
  if (count <= k_small_object && m_length - frame.start <= k_small_object_text) {
    put_small_in_order(frame, members, count);
    return;
  }
  m_order.resize(count);
  std::iota(m_order.begin(), m_order.end(), size_t{0});
  std::stable_sort(m_order.begin(), m_order.end(),
                   [&](size_t a, size_t b) { return key_less(members[a], members[b]); });
  // Of equal keys (adjacent now, in input order) the last one stays.
  size_t kept = 0;
  for (size_t i = 0; i < count; ++i) {
    if (i + 1 < count && members[m_order[i]].key == members[m_order[i + 1]].key) continue;
    m_order[kept++] = m_order[i];
  }
  m_order.resize(kept);

  size_t total = kept - 1;  // the commas
  size_t largest = m_order[0];
  for (size_t index : m_order) {
    const size_t length = members[index].end - members[index].begin;
    total += length;
    if (length > members[largest].end - members[largest].begin) largest = index;
  }
  const size_t largest_length = members[largest].end - members[largest].begin;
  const bool keep_largest = largest_length > total / 2;

  m_scratch.clear();
  for (size_t index : m_order) {
    if (keep_largest && index == largest) continue;
    m_scratch.append(m_out, members[index].begin, members[index].end - members[index].begin);
  }
  char* const out = m_out.data();
  if (keep_largest) {
    size_t target = frame.start;
    for (size_t index : m_order) {
      if (index == largest) break;
      target += members[index].end - members[index].begin + 1;
    }
    std::memmove(out + target, out + members[largest].begin, largest_length);
  }
  size_t at = frame.start;
  size_t from = 0;
  for (size_t i = 0; i < kept; ++i) {
    if (i > 0) out[at++] = ',';
    const size_t index = m_order[i];
    const size_t length = members[index].end - members[index].begin;
    if (!(keep_largest && index == largest)) {
      std::memcpy(out + at, m_scratch.data() + from, length);
      from += length;
    }
    at += length;
  }
  m_length = at;
}

}  // namespace tessaline::shared
