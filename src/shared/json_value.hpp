// An arbitrary JSON value kept as its compact JSON text, for members that may hold anything.
#pragma once

#include <string>

namespace tessaline::shared {

struct JSONValue {
  // Compact JSON text of the value ("null", "1.5", "{\"a\":[1,2]}"); written back as it is. An
  // empty text is written as null.
  std::string text;

  bool operator==(const JSONValue&) const = default;
};

}  // namespace tessaline::shared
