#include "cli/cmd_manifest.hpp"

namespace tessaline::cli {

Command ManifestCommand() {
  Command group{.use = "manifest",
                .short_help = "Manifest utilities",
                .long_help =
                    "Manifest utilities.\n\n"
                    "These commands operate on manifest files directly, without going\n"
                    "through the runtime (no manifest store, CAS or systemd involved)."};
  // A failed verification is a verdict, not a usage mistake: no usage text.
  group.children = {
      Command{.use = "verify <manifest.json>",
              .short_help = "Verify a manifest signature against the trust policy (diagnostic)",
              .args = ArgRule::Exactly(1),
              .silence_usage = true,
              .handler = NotImplemented},
  };
  return group;
}

}  // namespace tessaline::cli
