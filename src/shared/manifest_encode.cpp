/*
 * Writes the manifest as compact JSON by passing the whole record to its field-table writer.
 */
#include <string>

#include "shared/manifest.hpp"
#include "shared/record_schemas.hpp"

namespace tessaline::shared {

std::string TessalineManifest::marshal_json() const {
  std::string out;
  out.reserve(1024 + Files.size() * 192);
  codec::WriteRecord(out, *this);
  return out;
}

}  // namespace tessaline::shared
