/*
 * Pulls an image in a fixed order: parse the reference, resolve the token, fetch the manifest,
 * cache it on disk, parse and validate it, enforce its signature, store it under the manifest ID,
 * then download every file blob into the content store. Each step returns at its first error, so
 * later steps never run on an earlier failure. The cache file written before the checks is the
 * file that the store step reads. ResolveManifestBase and ResolveBlobBase replace empty or legacy
 * configured addresses with built-in ones. BlobProgress shares the PullIO streams with the rest of
 * the pull.
 */
#include "cli/pull_image.hpp"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <chrono>
#include <ostream>
#include <utility>

#include "cli/image_ref.hpp"
#include "cli/manifest_fetch.hpp"
#include "config/config.hpp"
#include "fetch/blob_fetcher.hpp"
#include "manifest/read.hpp"
#include "manifest/store.hpp"
#include "manifest/validate.hpp"
#include "util/fs.hpp"
#include "util/quote.hpp"
#include "verify/enforcer.hpp"
#include "verify/enforcer_config.hpp"

namespace tessaline::cli {
namespace {

// One MB here is 2^20 bytes.
constexpr double k_bytes_per_mb = 1048576.0;
// Without a terminal, a progress line is printed only at every tenth blob.
constexpr int k_progress_every = 10;
// Hashes are shown as their first 16 characters.
constexpr size_t k_shown_hash_chars = 16;

std::string hash_prefix(std::string_view hash) {
  // substr clamps, so a shorter hash is returned whole.
  return std::string(hash.substr(0, k_shown_hash_chars));
}

// Progress of the blob downloads: a plain line every tenth blob, or on a terminal one line
// rewritten after every blob with the volume done and the rate.
class BlobProgress {
 public:
  // The clock starts at construction, so the rate counts time from here rather than from the first
  // download.
  BlobProgress(const PullIO& io, bool quiet, size_t total, double total_bytes)
      : m_io(io),
        m_quiet(quiet),
        m_total(total),
        m_total_bytes(total_bytes),
        m_start(std::chrono::steady_clock::now()) {}

  void blob_done(int64_t size) {
    ++m_done;
    m_done_bytes += static_cast<double>(size);
    // The counters are updated even when quiet; only the output is suppressed.
    if (m_quiet) return;
    if (!m_io.out_is_terminal) {
      // With 25 blobs, lines appear at 10 and 20 only; there is no line for the last five.
      if (m_done % k_progress_every == 0) {
        fmt::print(m_io.out, "  Progress: {}/{} blobs\n", m_done, m_total);
      }
      return;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
    const double done_mb = m_done_bytes / k_bytes_per_mb;
    // Avoids dividing by zero when no time has measurably passed.
    const double rate = seconds > 0 ? done_mb / seconds : 0.0;
    // "\r" returns to the line start and "\x1b[K" erases the rest of the line, so a shorter update
    // leaves no leftover characters.
    fmt::print(m_io.out, "\r  Progress: {}/{} blobs, {:.2f}/{:.2f} MB, {:.1f} MB/s\x1b[K", m_done,
               m_total, done_mb, m_total_bytes / k_bytes_per_mb, rate);
    m_io.out.flush();
    m_line_open = true;
  }

  // Ends the rewritten line, if one was started.
  void finish() {
    // Quiet or non-terminal output never opens the line, so no newline is added then.
    if (m_line_open) m_io.out << "\n";
    m_line_open = false;
  }

 private:
  // A reference, so the PullIO must outlive this object.
  const PullIO& m_io;
  bool m_quiet;
  size_t m_total;
  double m_total_bytes;
  std::chrono::steady_clock::time_point m_start;
  size_t m_done = 0;
  double m_done_bytes = 0;
  bool m_line_open = false;
};

util::Result<std::string> resolve_token(const PullOptions& options, const PullIO& io) {
  // An explicit token wins; a public pull without one proceeds with an empty token; only private
  // pulls fall back to the environment.
  if (!options.token.empty() || !options.is_private) return options.token;
  std::string token;
  // Without an environment function the token stays empty and the pull fails below.
  if (io.environment) token = io.environment("TESSALINE_AUTH_TOKEN").value_or("");
  if (token.empty()) {
    return util::Failf("--token required for private repositories (or set TESSALINE_AUTH_TOKEN)");
  }
  return token;
}

// Runs the node's signature enforcement; success means the manifest may be stored.
util::Result<void> check_signature(const shared::TessalineManifest& manifest,
                                   const manifest::SignedPayload* payload,
                                   const PullOptions& options, const ProcessState& state,
                                   const PullIO& io) {
  // With --insecure the enforcer is never built and the manifest is accepted without any check.
  if (options.insecure) {
    io.err << "⚠️  WARNING: Skipping signature verification (--insecure). This bypasses the "
              "entire security model.\n";
    io.err << "⚠️  DO NOT use --insecure in production. Manifests may be tampered with.\n";
    return {};
  }
  if (!options.quiet) io.out << "Verifying signature...\n";
  // Policy comes from the process's trust policy; the verifier's diagnostics go to the error
  // stream.
  verify::EnforcerConfig enforcer_config = verify::AdmissionEnforcerConfig(state.trust_policy);
  enforcer_config.VerifierOptions.diagnostics = &io.err;
  const verify::SignatureEnforcer enforcer =
      verify::NewSignatureEnforcer(std::move(enforcer_config));
  auto result =
      enforcer.EnforceSignature(verify::EnforcementContext::background(), manifest, payload);
  // Separates a failure of the enforcer itself from a refusal, which arrives as Allowed being
  // false.
  if (!result) return util::Fail(util::Wrap(result.error(), "signature enforcement error"));
  if (!result->Allowed) return util::Failf("signature verification failed: {}", result->Error);
  if (!result->Warning.empty() && !options.quiet) {
    fmt::print(io.out, "⚠️  Warning: {}\n", result->Warning);
  }
  // An allowed manifest without a valid verify result prints no confirmation line.
  if (result->VerifyResult && result->VerifyResult->Valid && !options.quiet) {
    fmt::print(io.out, "✓ Signature verified: type={}, identity={}\n", result->VerifyResult->Type,
               util::QuoteIfNeeded(result->VerifyResult->Identity));
  }
  return {};
}

util::Result<void> fetch_blobs(const std::map<std::string, int64_t>& blobs,
                               const std::string& token, const PullOptions& options,
                               const ProcessState& state, const PullIO& io) {
  // Summed as floating point: manifest sizes are the server's word, and a few near 2^63 would
  // overflow a 64-bit sum (and print as a negative figure).
  double total_bytes = 0;
  for (const auto& [hash, size] : blobs) total_bytes += static_cast<double>(size);
  if (!options.quiet) {
    fmt::print(io.out, "Downloading {} blobs ({:.2f} MB)...\n", blobs.size(),
               total_bytes / k_bytes_per_mb);
  }
  // One fetcher for all blobs, so its connection to the blob server is reused.
  fetch::BlobFetcher fetcher =
      fetch::NewBlobFetcher(ResolveBlobBase(state.config), state.config.CASDirectory, token);
  BlobProgress progress(io, options.quiet, blobs.size(), total_bytes);
  // The map gives one download per distinct hash, in hash order.
  for (const auto& [hash, size] : blobs) {
    auto fetched = fetcher.FetchBlob(hash, size);
    if (!fetched) {
      // Ends any open progress line first, so the error does not print onto it.
      progress.finish();
      return util::Fail(
          util::Wrap(fetched.error(), fmt::format("failed to fetch blob {}", hash_prefix(hash))));
    }
    progress.blob_done(size);
  }
  progress.finish();
  return {};
}

}  // namespace

std::string ResolveManifestBase(const config::Config& config) {
  // The legacy address is treated like an unset one.
  if (config.ManifestURL.empty() || config.ManifestURL == k_legacy_manifest_url) {
    return config::k_default_manifest_url;
  }
  return config.ManifestURL;
}

std::string ResolveBlobBase(const config::Config& config) {
  // As with the manifest address, both the empty and the legacy address map to the built-in one.
  if (config.CDNURL.empty() || config.CDNURL == k_legacy_cdn_url) return config::k_default_cdn_url;
  return config.CDNURL;
}

std::string ManifestCachePath(const std::string& cache_dir, const std::string& manifest_id) {
  std::string name = manifest_id;
  for (char& c : name) {
    // Makes a namespaced ID one file name: "myorg/myapp-v1" becomes "myorg_myapp-v1.json".
    if (c == '/') c = '_';
  }
  return cache_dir + "/" + name + ".json";
}

std::map<std::string, int64_t> ManifestBlobs(const shared::TessalineManifest& manifest) {
  std::map<std::string, int64_t> blobs;
  for (const auto& [path, entry] : manifest.Files) {
    // Only "file" entries with a hash; emplace keeps the first size seen, so two paths with one
    // hash give one download, sized by the entry that comes first in Files.
    if (entry.Type == "file" && !entry.Hash.empty()) blobs.emplace(entry.Hash, entry.Size);
  }
  return blobs;
}

void reportPullFIPS(const shared::TessalineManifest& manifest, bool quiet, std::ostream& out) {
  const shared::SecurityInfo& security = manifest.Security;
  // Prints nothing unless the manifest declares FIPS mode and output is not quiet.
  if (!security.FIPSMode || quiet) return;
  out << "FIPS-140-3 mode detected in manifest\n";
  if (!security.CMVPCertificate.empty()) {
    fmt::print(out, "  CMVP Certificate: #{}\n", util::QuoteIfNeeded(security.CMVPCertificate));
  }
  if (!security.CryptoPolicy.empty()) {
    fmt::print(out, "  Crypto Policy:    {}\n", util::QuoteIfNeeded(security.CryptoPolicy));
  }
  const std::string provider =
      security.FIPSProviderPath.empty() ? k_default_fips_provider : security.FIPSProviderPath;
  auto entry = manifest.Files.find(provider);
  if (entry != manifest.Files.end()) {
    fmt::print(out, "  FIPS Provider:    {} (hash: {}...)\n", util::QuoteIfNeeded(provider),
               util::QuoteIfNeeded(hash_prefix(entry->second.Hash)));
  } else {
    fmt::print(out, "  WARNING: FIPS provider {} not in manifest file list\n",
               util::QuoteIfNeeded(provider));
    out << "  Container may fail to enable FIPS mode at runtime\n";
  }
}

util::Result<void> runPullImage(const std::string& reference, const PullOptions& options,
                                const ProcessState& state, const PullIO& io) {
  const bool quiet = options.quiet;
  auto parsed = parseImageRef(reference);
  if (!parsed) return util::Fail(util::Wrap(parsed.error(), "invalid image reference"));
  const ImageRef& ref = *parsed;
  if (!quiet) {
    fmt::print(io.out, "Pulling {}:{}\n", ref.Name, ref.Tag);
    if (!ref.Namespace.empty()) fmt::print(io.out, "  Namespace: {}\n", ref.Namespace);
  }

  // Resolved before any network use, so a private pull without a token fails before the manifest
  // request.
  TRY_ASSIGN(const std::string token, resolve_token(options, io));

  const config::Config& config = state.config;
  const std::string manifest_base = ResolveManifestBase(config);
  const std::string url = buildManifestURL(ref, manifest_base, options.is_private);
  if (!quiet) fmt::print(io.out, "Fetching manifest from: {}\n", url);
  auto body = fetchManifest(url, token);
  if (!body) return util::Fail(util::Wrap(body.error(), "failed to fetch manifest"));

  // The manifest is cached before parsing, validation and the signature check, so a manifest
  // rejected later still leaves its cache file.
  TRY_WRAP(util::MakeDirs(config.CacheDirectory, 0755), "failed to create cache directory");
  const std::string cache_path = ManifestCachePath(config.CacheDirectory, ref.ManifestID);
  TRY_WRAP(util::WriteFileAtomic(cache_path, *body, 0644), "failed to cache manifest");

  // The signed payload is kept alongside the record for the signature check.
  auto reading = manifest::Read(std::move(*body), {.signed_payload = true});
  if (!reading) return util::Fail(util::Wrap(reading.error(), "failed to parse manifest"));
  const shared::TessalineManifest& manifest = reading->record;
  TRY_WRAP(manifest::ValidateManifest(manifest), "invalid manifest");
  // Shown before the signature is checked: whatever the server sent must not reach the terminal
  // as control sequences.
  if (!quiet) {
    fmt::print(io.out, "Manifest: {} (format v{})\n", util::QuoteIfNeeded(manifest.ID),
               util::QuoteIfNeeded(manifest.FormatVersion));
    fmt::print(io.out, "Source: {}\n", util::QuoteIfNeeded(manifest.SourceImage));
  }

  TRY(check_signature(manifest, &*reading->payload, options, state, io));
  // A manifest may be served under an alias, so another ID is accepted; but a server answering
  // one image with another's signed manifest must not go unnoticed.
  if (manifest.ID != ref.ManifestID) {
    fmt::print(io.err,
               "⚠️  Warning: manifest ID {} differs from the requested manifest ID {}\n",
               util::Quote(manifest.ID), util::Quote(ref.ManifestID));
  }
  // Reported only after the signature passed.
  reportPullFIPS(manifest, quiet, io.out);

  const manifest::Store store =
      manifest::NewStore(manifest_base, config.ManifestStore, config.CacheDirectory);
  // Stored under the requested ID, not manifest.ID, from the file written to the cache above.
  TRY_WRAP(store.store_manifest(ref.ManifestID, cache_path), "failed to store manifest");

  const std::map<std::string, int64_t> blobs = ManifestBlobs(manifest);
  // Blobs come after the store step, so a failed blob download leaves the manifest already stored.
  TRY(fetch_blobs(blobs, token, options, state, io));

  if (!quiet) {
    fmt::print(io.out, "\n✓ Successfully pulled {}:{}\n", ref.Name, ref.Tag);
    fmt::print(io.out, "  Manifest ID: {}\n", ref.ManifestID);
    fmt::print(io.out, "  Blobs: {}\n", blobs.size());
    io.out << "\nNext steps:\n";
    // The suggested commands name the requested manifest ID, the same ID the manifest was stored
    // under.
    fmt::print(io.out, "  tessaline create {}\n", ref.ManifestID);
    fmt::print(io.out, "  tessaline start {}\n", ref.ManifestID);
  }
  return {};
}

}  // namespace tessaline::cli
