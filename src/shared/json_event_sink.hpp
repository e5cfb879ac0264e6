// A second handler of one JSON reading: it is given the same events as the decoder, in the same
// order, so that what it works out (such as the signed payload) comes from exactly the bytes the
// record was decoded from, without a second reading.
#pragma once

#include <cstddef>
#include <string_view>

#include "util/byte_order.hpp"

namespace tessaline::shared::json {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Before the first event: the size of the text that is read.
  virtual void begin(size_t text_size) = 0;
  // Each returns false to stop receiving events (the decoder goes on without it).
  virtual bool Null() = 0;
  virtual bool Bool(bool value) = 0;
  virtual bool RawNumber(std::string_view literal) = 0;
  virtual bool String(std::string_view text) = 0;
  virtual bool Key(std::string_view name) = 0;
  virtual bool StartObject() = 0;
  virtual bool EndObject() = 0;
  virtual bool StartArray() = 0;
  virtual bool EndArray() = 0;
  // Right after EndObject: the positions of the object's members (0 for the first read) in the
  // order of their keys' bytes, equal keys by position, if the handler worked that out; else
  // null. The decoder may use it to order the same keys, after checking it.
  virtual const util::Indices* ended_object_order() const { return nullptr; }
};

}  // namespace tessaline::shared::json
