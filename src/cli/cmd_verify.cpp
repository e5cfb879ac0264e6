/*
 * Resolves the single argument to a manifest path, either directly or through an instance's spec
 * file, loads the manifest together with its signed payload and checks it against the trust policy
 * held in the process state. A signature that is checked and rejected is reported on standard
 * output with exit status 1, while failures to resolve, load or run the verifier come back as
 * command errors.
 */
#include "cli/cmd_verify.hpp"

#include <sys/stat.h>

#include <memory>
#include <ostream>
#include <string>
#include <utility>

#include "cli/process_state.hpp"
#include "manifest/read.hpp"
#include "util/quote.hpp"
#include "verify/verifier.hpp"

namespace tessaline::cli {
namespace {

// A bare word (no path separator) that names nothing on disk is an instance name; its spec file
// says which manifest it runs.
util::Result<std::string> manifest_path_of(const std::string& target,
                                           const VerifyCommandPaths& paths) {
  struct stat info {};
  // "./web" or "a/b.json" counts as a path even when it does not exist, and then fails later while
  // loading; a bare "web" counts as a path only if stat finds it relative to the current
  // directory.
  const bool bare_word = target.find_first_of("/\\") == std::string::npos;
  if (!bare_word || ::stat(target.c_str(), &info) == 0) return target;
  const std::string spec_path = instance::InstanceSpecPath(target, paths.spec_dir);
  auto spec = instance::loadInstanceSpec(spec_path);
  if (!spec) {
    return util::Fail(util::WrapAs(
        spec.error(), fmt::format("verify: neither a file path nor a known instance ({}): {}",
                                  target, spec.error().message())));
  }
  // The value is looked up by key; a missing or empty CONTAINER_MANIFEST is an error, with no
  // fallback path.
  auto manifest = spec->find("CONTAINER_MANIFEST");
  if (manifest == spec->end() || manifest->second.empty()) {
    return util::Failf("verify: instance {} has no CONTAINER_MANIFEST in {}", util::Quote(target),
                       spec_path);
  }
  return manifest->second;
}

util::Result<void> verify_manifest(const Invocation& invocation, const VerifyCommandPaths& paths) {
  TRY_ASSIGN(const std::string manifest_path, manifest_path_of(invocation.args[0], paths));
  TRY_ASSIGN(
      const manifest::Reading reading,
      manifest::Load(manifest_path, {.signed_payload = true}).map_error([](const util::Error& e) {
        return Wrap(e, "failed to load manifest");
      }));
  const shared::TessalineManifest& manifest = reading.record;
  verify::VerifierOptions options;
  options.diagnostics = &invocation.err;
  const verify::Verifier verifier = verify::NewVerifier(invocation.state->trust_policy, options);
  // Errors from VerifyV2 itself propagate as command failures; a signature that is checked and
  // rejected instead comes back as a result whose Valid is false.
  TRY_ASSIGN(const verify::VerifyResult result, verifier.VerifyV2(manifest, *reading.payload));
  std::ostream& out = invocation.out;
  if (!result.Valid) {
    out << "INVALID: "
        << (result.Error ? util::EscapeLine(result.Error->message()) : "verification failed")
        << "\n";
    // Returning success keeps the error report from printing, while exit_with still makes the
    // process end with status 1.
    invocation.exit_with(1);
    return {};
  }
  out << "VALID\n";
  out << "  Type: " << result.Type << "\n";
  // Claimed by the signature itself (a keyless subject and issuer): shown with controls visible.
  out << "  Identity: " << util::QuoteIfNeeded(result.Identity) << "\n";
  if (!result.Issuer.empty()) out << "  Issuer: " << util::QuoteIfNeeded(result.Issuer) << "\n";
  // Only the fact that a timestamp was verified is shown, never its value.
  if (result.Timestamp) out << "  Timestamp: Verified\n";
  return {};
}

}  // namespace

Command VerifyCommand(VerifyCommandPaths paths) {
  return Command{.use = "verify <manifest-file|instance-name>",
                 .short_help = "Verify manifest signature",
                 .args = ArgRule::exactly(1),
                 .handler = [paths = std::move(paths)](const Invocation& invocation) {
                   return verify_manifest(invocation, paths);
                 }};
}

}  // namespace tessaline::cli
