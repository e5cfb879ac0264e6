// Any bytes given to the manifest parser end in an error or a manifest, never a crash; a manifest
// that was read is validated, and writing it and reading the result gives the same manifest.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "manifest/read.hpp"
#include "manifest/validate.hpp"
#include "shared/manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  auto reading = tessaline::manifest::Read(input);
  if (!reading) return 0;
  const tessaline::shared::TessalineManifest* m = &reading->record;
  if (m->RawJSON != input) {
    std::fprintf(stderr, "RawJSON differs from the input\n");
    std::abort();
  }
  (void)tessaline::manifest::ValidateManifest(*m);

  std::string written = m->marshal_json();
  tessaline::shared::TessalineManifest again;
  if (auto reread = again.UnmarshalJSON(written); !reread) {
    std::fprintf(stderr, "written manifest does not read back: %s\n%s\n",
                 reread.error().message().c_str(), written.c_str());
    std::abort();
  }
  again.RawJSON = m->RawJSON;
  if (!(again == *m)) {
    std::fprintf(stderr, "manifest changed in a write and read:\n%s\n%s\n", written.c_str(),
                 again.marshal_json().c_str());
    std::abort();
  }
  return 0;
}
