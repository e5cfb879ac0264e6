#include "json/canonical_writer.hpp"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "json/string_scan.hpp"
#include "util/huge_pages.hpp"
#include "util/utf8.hpp"

namespace tessaline::json {
namespace {

// The first UTF-16 code unit of a code point, which decides the order of two code points that
// differ: a supplementary character begins with a high surrogate (0xD800-0xDBFF).
uint32_t first_utf16_unit(char32_t cp) {
  if (cp < 0x10000) return cp;
  return 0xD800 + ((cp - 0x10000) >> 10);
}

// Writes `text` at `out` as a canonical JSON string and returns the end. `out` must have room
// for text.size() * 6 + 2 bytes.
char* write_canonical_string(char* out, std::string_view text) {
  static constexpr char k_hex[] = "0123456789abcdef";
  *out++ = '"';
  size_t run = 0;  // start of the pending run of characters that need no escape
  for (size_t i = FindStringSpecial(text, 0); i < text.size(); i = FindStringSpecial(text, i + 1)) {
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

// Characters from U+E000 up (lead bytes 0xEE and above) are the only ones whose UTF-16 order
// differs from their byte order.
bool utf16_sensitive(std::string_view key) {
  return std::any_of(key.begin(), key.end(),
                     [](char c) { return static_cast<unsigned char>(c) >= 0xEE; });
}

}  // namespace

bool UTF16Less(std::string_view a, std::string_view b) {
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

CanonicalWriter::CanonicalWriter(size_t expected_size, std::optional<std::string_view> omit)
    : CanonicalWriter(expected_size, omit, InPlace{}) {}

CanonicalWriter::CanonicalWriter(size_t expected_size, std::optional<std::string_view> omit,
                                 InPlace in_place)
    : m_in_place(in_place) {
  if (omit) m_omit.emplace(*omit);
  m_out.reserve(util::HugeBufferCapacity(expected_size + 64));
  util::AdviseHugePages(m_out.data(), m_out.capacity());
  m_frames.reserve(64);
  // Room for the members of a typical document's open objects (they take 16 bytes or more each);
  // only what is used is touched.
  m_members.reserve(expected_size / 16);
}

char* CanonicalWriter::grow(size_t bytes) {
  // The reserved capacity is taken a step at a time: a string's bytes up to its size are all
  // written once (zeroed) before they are used, and what the output never needs stays untouched.
  constexpr size_t k_step = size_t{1} << 20;
  const size_t needed = m_length + bytes;
  size_t size = std::max(needed, std::min(m_out.capacity(), m_out.size() + k_step));
  if (size > m_out.capacity()) size = std::max(needed, m_out.capacity() * 2);
  m_out.resize(size);
  return m_out.data() + m_length;
}

void CanonicalWriter::put(std::string_view text) {
  std::memcpy(room(text.size()), text.data(), text.size());
  m_length += text.size();
}

void CanonicalWriter::put_string(std::string_view text) {
  char* start = room(text.size() * 6 + 2);
  m_length += static_cast<size_t>(write_canonical_string(start, text) - start);
}

void CanonicalWriter::before_value() {
  if (m_frames.empty()) return;
  Frame& frame = m_frames.back();
  if (!frame.object) {
    if (!frame.empty) put(',');
    frame.empty = false;
  }
}

bool CanonicalWriter::skip_muted_scalar() {
  if (m_muted == 0) return false;
  if (m_muted == 1) m_muted = 0;
  return true;
}

bool CanonicalWriter::literal(std::string_view text) {
  if (skip_muted_scalar()) return true;
  before_value();
  put(text);
  return true;
}

bool CanonicalWriter::String(std::string_view text) {
  if (skip_muted_scalar()) return true;
  before_value();
  put_string(text);
  return true;
}

bool CanonicalWriter::start(bool object) {
  if (++m_depth > k_max_depth) {
    m_error = util::Error("exceeded max depth");
    return false;
  }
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
  frame.keys = m_keys.size();
  m_frames.push_back(frame);
  return true;
}

bool CanonicalWriter::Key(std::string_view key) {
  if (m_muted != 0) return true;
  if (m_frames.size() == 1 && m_omit && key == *m_omit) {
    m_muted = 1;
    return true;
  }
  if (m_length + key.size() * 6 + 3 >= k_max_output || m_keys.size() + key.size() >= k_max_output) {
    m_error = util::Error("document too large");
    return false;
  }
  Frame& frame = m_frames.back();
  const bool has_members = m_members.size() > frame.members;
  if (has_members) m_members.back().end = static_cast<uint32_t>(m_length);
  if (!frame.empty) put(',');
  frame.empty = false;
  Member member{static_cast<uint32_t>(m_length + 1),
                static_cast<uint32_t>(m_length),
                static_cast<uint32_t>(m_length),
                static_cast<uint32_t>(key.size()),
                utf16_sensitive(key),
                false};
  put_string(key);
  if (m_length - member.begin != key.size() + 2) {
    member.key = static_cast<uint32_t>(m_keys.size());
    member.escaped = true;
    m_keys.append(key);
  }
  put(':');
  if (has_members && frame.in_order) frame.in_order = key_less(m_members.back(), member);
  frame.sensitive = frame.sensitive || member.sensitive;
  m_members.push_back(member);
  return true;
}

bool CanonicalWriter::end(bool object) {
  --m_depth;
  if (m_muted != 0) {
    if (--m_muted == 1) m_muted = 0;
    return true;
  }
  const Frame frame = m_frames.back();
  m_frames.pop_back();
  m_has_ended_order = false;
  if (object && m_members.size() > frame.members) {
    if (m_length >= k_max_output) {
      m_error = util::Error("document too large");
      return false;
    }
    m_members.back().end = static_cast<uint32_t>(m_length);
    if (!frame.in_order) put_in_order(frame);
    m_members.resize(frame.members);
    m_keys.resize(frame.keys);
  }
  put(object ? '}' : ']');
  return true;
}

bool CanonicalWriter::key_less(const Member& a, const Member& b) const {
  const std::string_view ka = key_of(a);
  const std::string_view kb = key_of(b);
  if (a.sensitive || b.sensitive) return UTF16Less(ka, kb);
  // Most keys of one object differ in their first byte.
  if (!ka.empty() && !kb.empty() && ka[0] != kb[0]) {
    return static_cast<unsigned char>(ka[0]) < static_cast<unsigned char>(kb[0]);
  }
  return ka < kb;
}

// A small object (a file entry): a stable insertion sort on the stack, the object's text copied
// aside at once and its members written back in order.
void CanonicalWriter::put_small_in_order(const Frame& frame, const Member* members, size_t count) {
  uint8_t order[k_small_object];
  for (size_t i = 0; i < count; ++i) {
    size_t hole = i;
    for (; hole > 0 && key_less(members[i], members[order[hole - 1]]); --hole) {
      order[hole] = order[hole - 1];
    }
    order[hole] = static_cast<uint8_t>(i);
  }
  // Of equal keys (adjacent now, in input order) the last one stays; decided before the output
  // is rewritten, as it holds the keys.
  size_t kept = 0;
  for (size_t i = 0; i < count; ++i) {
    if (i + 1 < count && key_of(members[order[i]]) == key_of(members[order[i + 1]])) continue;
    order[kept++] = order[i];
  }
  rewrite_in_order(frame, members, order, kept);
}

// The object's text copied aside, and its members `order[0..kept)` written back in that order.
template <typename Index>
void CanonicalWriter::rewrite_in_order(const Frame& frame, const Member* members,
                                       const Index* order, size_t kept) {
  m_scratch.assign(m_out, frame.start, m_length - frame.start);
  char* out = m_out.data() + frame.start;
  for (size_t i = 0; i < kept; ++i) {
    const Member& member = members[order[i]];
    if (i > 0) *out++ = ',';
    const size_t length = member.end - member.begin;
    std::memcpy(out, m_scratch.data() + (member.begin - frame.start), length);
    out += length;
  }
  m_length = static_cast<size_t>(out - m_out.data());
}

// Puts the members of the object that just ended in canonical order, the later of equal keys
// kept: a small object is rewritten in order, a large one is left where it is and read in order.
void CanonicalWriter::put_in_order(const Frame& frame) {
  const Member* members = m_members.data() + frame.members;
  const size_t count = m_members.size() - frame.members;
  const size_t text = m_length - frame.start;
  const bool in_place =
      (text > m_in_place.from_bytes && text >= count * m_in_place.member_bytes) ||
      (!m_outermost.empty() && m_regions[m_outermost.back()].begin >= frame.start);
  if (!in_place && count <= k_small_object) {
    put_small_in_order(frame, members, count);
    return;
  }
  // Without keys from U+E000 up the UTF-16 order is the order of the bytes. The ordering by bytes
  // is used where its memory is small beside the object's text; a hostile object of tiny members
  // is sorted by comparison, with four bytes for each and a buffer of half as many.
  if (frame.sensitive || m_length - frame.start < count * 4 * k_order_bytes_per_string) {
    m_order.resize(count);
    std::iota(m_order.begin(), m_order.end(), uint32_t{0});
    std::stable_sort(m_order.begin(), m_order.end(),
                     [&](uint32_t a, uint32_t b) { return key_less(members[a], members[b]); });
  } else {
    struct Keys {
      const CanonicalWriter* writer;
      const Member* members;
    } keys{this, members};
    OrderByBytes(
        m_order, count,
        [](const void* context, uint32_t index) {
          const auto* k = static_cast<const Keys*>(context);
          return k->writer->key_of(k->members[index]);
        },
        &keys);
    // The reader of the same text may use it for the same keys.
    m_ended_order = m_order;
    m_has_ended_order = true;
  }
  // Of equal keys (adjacent now, in input order) the last one stays.
  size_t kept = 0;
  for (size_t i = 0; i < count; ++i) {
    if (i + 1 < count && key_of(members[m_order[i]]) == key_of(members[m_order[i + 1]])) continue;
    m_order[kept++] = m_order[i];
  }
  m_order.resize(kept);
  if (in_place) {
    order_in_place(frame, members);
    return;
  }
  rewrite_in_order(frame, members, m_order.data(), kept);
}

void CanonicalWriter::order_in_place(const Frame& frame, const Member* members) {
  Region region{};
  region.begin = static_cast<uint32_t>(frame.start);
  region.end = static_cast<uint32_t>(m_length);
  region.first_span = static_cast<uint32_t>(m_spans.size());
  region.first_inner = static_cast<uint32_t>(m_inner.size());
  // The regions written since the object began are inside it.
  auto inner = std::lower_bound(
      m_outermost.begin(), m_outermost.end(), region.begin,
      [&](uint32_t index, uint32_t position) { return m_regions[index].begin < position; });
  m_inner.insert(m_inner.end(), inner, m_outermost.end());
  region.inner = static_cast<uint32_t>(m_inner.size() - region.first_inner);
  m_outermost.erase(inner, m_outermost.end());
  // Every member written after the first has a comma before it; a member that was written first
  // and is not first in order borrows the one before the second.
  const uint32_t comma = m_order.size() > 1 ? members[1].begin - 1 : 0;
  for (size_t i = 0; i < m_order.size(); ++i) {
    const uint32_t index = m_order[i];
    const Member& member = members[index];
    if (i == 0) {
      m_spans.push_back({member.begin, member.end});
    } else if (index > 0) {
      m_spans.push_back({member.begin - 1, member.end});
    } else {
      m_spans.push_back({comma, comma + 1});
      m_spans.push_back({member.begin, member.end});
    }
  }
  region.spans = static_cast<uint32_t>(m_spans.size() - region.first_span);
  m_outermost.push_back(static_cast<uint32_t>(m_regions.size()));
  m_regions.push_back(region);
}

PiecedText CanonicalWriter::take() && {
  m_out.resize(m_length);
  if (m_regions.empty()) return PiecedText(std::move(m_out));
  return std::move(*this).pieces();
}

// The text in reading order: the output from start to end, each region on the way read span by
// span. The walk is kept on a list of its own, as regions nest as deep as the document.
PiecedText CanonicalWriter::pieces() && {
  struct Step {
    bool region;
    uint32_t index;  // region: which one
    uint32_t next;   // region: its next span
    uint32_t position;
    uint32_t end;
    const uint32_t* inner;  // the regions still ahead within [position, end), by position
    const uint32_t* inner_end;
  };
  std::vector<PiecedText::Piece> pieces;
  pieces.reserve(m_spans.size() + 2 * m_regions.size() + 1);
  const auto read = [&](uint32_t begin, uint32_t end) { pieces.push_back({begin, end - begin}); };
  std::vector<Step> steps;
  steps.push_back({false, 0, 0, 0, static_cast<uint32_t>(m_length), m_outermost.data(),
                   m_outermost.data() + m_outermost.size()});
  while (!steps.empty()) {
    Step& step = steps.back();
    if (!step.region) {
      if (step.inner != step.inner_end && m_regions[*step.inner].begin < step.end) {
        const uint32_t index = *step.inner++;
        read(step.position, m_regions[index].begin);
        step.position = m_regions[index].end;
        steps.push_back({true, index, 0, 0, 0, nullptr, nullptr});
      } else {
        read(step.position, step.end);
        steps.pop_back();
      }
      continue;
    }
    const Region& region = m_regions[step.index];
    if (step.next == region.spans) {
      steps.pop_back();
      continue;
    }
    const Span span = m_spans[region.first_span + step.next++];
    if (region.inner == 0) {
      read(span.begin, span.end);
      continue;
    }
    const uint32_t* first = m_inner.data() + region.first_inner;
    const uint32_t* last = first + region.inner;
    first = std::lower_bound(first, last, span.begin, [&](uint32_t index, uint32_t position) {
      return m_regions[index].begin < position;
    });
    steps.push_back({false, 0, 0, span.begin, span.end, first, last});
  }
  return PiecedText(std::move(m_out), std::move(pieces));
}

}  // namespace tessaline::json
