// Volume specification text: any bytes give volumes or an error, never a crash. A parsed source
// or target never holds the separators it was cut at, and a volume that passes the path rules
// gives a bind argument whose paths are neither below a blocked prefix nor "/".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "mount/volume_spec.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessaline::mount;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto volumes = ParseVolumeSpecs(text);
  if (!volumes) return 0;
  for (const Volume& volume : *volumes) {
    for (const std::string& path : {volume.Source, volume.Target}) {
      if (path.find(':') != std::string::npos || path.find(';') != std::string::npos) std::abort();
    }
    const std::string arg = volume.NspawnArg();
    if (!arg.starts_with("--bind")) std::abort();
    if (volume.Validate()) {
      const std::string_view paths = std::string_view(arg).substr(arg.find('=') + 1);
      if (paths.starts_with("/:") || paths.ends_with(":/")) std::abort();
      for (const char* prefix : k_blocked_source_prefixes) {
        if (IsUnderPrefix(paths.substr(0, paths.find(':')), prefix)) std::abort();
      }
    }
  }
  (void)ValidateAll(*volumes);
  return 0;
}
