// Verifying a large signed manifest, as whole processes timed by run.sh.
//
//   verify_bench sign <in.json> <out.json> <public-key.pem>
//       signs the manifest with a new Ed25519 key over its canonical payload, writes it with the
//       signature record added, and writes the public key
//   verify_bench verify <manifest.json> <public-key.pem>
//       what the node does: read, decode and canonicalize in one reading, validate, hash and verify
//       the signature against a trust policy naming the key; exits 1 unless the manifest verifies
//   verify_bench phases <manifest.json> <public-key.pem>
//       the same in one process, printing the wall and CPU time of each step
//   verify_bench setup <dir> <public-key.pem>
//       writes <dir>/config.yaml (its directories under <dir>) and a trust policy naming the key,
//       so that `tessaline --config <dir>/config.yaml verify <manifest.json>` verifies it
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "config/trust_policy.hpp"
#include "config/trust_policy_file.hpp"
#include "json/canonical.hpp"
#include "manifest/read.hpp"
#include "manifest/validate.hpp"
#include "util/fs.hpp"
#include "util/hex.hpp"
#include "verify/manifest_payload.hpp"
#include "verify/signature_check.hpp"
#include "verify/verifier.hpp"

namespace {

namespace verify = tessaline::verify;
constexpr const char* k_key_id = "bench-release-key";

int fail(const std::string& what) {
  std::fprintf(stderr, "verify_bench: %s\n", what.c_str());
  return 1;
}

int sign(const std::string& in, const std::string& out, const std::string& key_path) {
  auto raw = tessaline::util::ReadFile(in);
  if (!raw) return fail(raw.error().message());
  auto payload = tessaline::json::canonicalManifestPayload(*raw, "signatures");
  if (!payload) return fail(payload.error().message());
  const std::string digest = verify::hashForAlgorithm("ed25519", *payload);

  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned char signature[64];
  size_t length = sizeof signature;
  if (key == nullptr || ctx == nullptr ||
      EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key) != 1 ||
      EVP_DigestSign(ctx, signature, &length, reinterpret_cast<const unsigned char*>(digest.data()),
                     digest.size()) != 1) {
    return fail("Ed25519 signing failed");
  }
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PUBKEY(bio, key);
  char* pem = nullptr;
  const long pem_length = BIO_get_mem_data(bio, &pem);
  const std::string public_pem(pem, static_cast<size_t>(pem_length));
  BIO_free(bio);
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);

  // The record goes in as one more top-level member; the signed payload leaves it out.
  const size_t end = raw->rfind('}');
  if (end == std::string::npos) return fail("manifest is not a JSON object");
  const std::string record =
      std::string(",\n  \"signatures\": [{\"keyid\": \"") + k_key_id +
      "\", \"algorithm\": \"ed25519\", \"sig\": \"" +
      tessaline::util::Base64Encode(std::string_view(reinterpret_cast<char*>(signature), length)) +
      "\", \"timestamp\": \"2024-05-01T12:00:00Z\"}]\n";
  std::string signed_manifest = raw->substr(0, end);
  while (!signed_manifest.empty() &&
         (signed_manifest.back() == '\n' || signed_manifest.back() == ' ')) {
    signed_manifest.pop_back();
  }
  signed_manifest += record + "}\n";
  if (auto written = tessaline::util::WriteFileAtomic(out, signed_manifest, 0644); !written) {
    return fail(written.error().message());
  }
  if (auto written = tessaline::util::WriteFileAtomic(key_path, public_pem, 0644); !written) {
    return fail(written.error().message());
  }
  std::printf("signed %s (%zu canonical bytes) -> %s\n", in.c_str(), payload->size(), out.c_str());
  return 0;
}

tessaline::config::TrustPolicy policy_for(const std::string& key_path) {
  tessaline::config::TrustPolicy policy = tessaline::config::DefaultTrustPolicy();
  policy.TrustRoots.LocalKeys.push_back({key_path, k_key_id, "", "bench key"});
  return policy;
}

int setup(const std::string& dir, const std::string& key_path) {
  const std::string policy_path = dir + "/trust-policy.yaml";
  if (auto saved = tessaline::config::SaveTrustPolicy(policy_for(key_path), policy_path); !saved) {
    return fail(saved.error().message());
  }
  std::string config;
  for (const char* key : {"cas_directory", "manifest_store", "vorivev_directory", "cache_directory",
                          "zarududo_root"}) {
    config += std::string(key) + ": " + dir + "/" + key + "\n";
  }
  config += "trust_policy_path: " + policy_path + "\n";
  config += "logging:\n  output_path: " + dir + "/log\n";
  if (auto written = tessaline::util::WriteFileAtomic(dir + "/config.yaml", config, 0644);
      !written) {
    return fail(written.error().message());
  }
  return 0;
}

int verify_manifest(const std::string& path, const std::string& key_path) {
  auto m = tessaline::manifest::Load(path, {.signed_payload = true});
  if (!m) return fail(m.error().message());
  const auto policy = policy_for(key_path);
  auto result = verify::NewVerifier(policy).VerifyV2(m->record, *m->payload);
  if (!result->Valid) return fail("not valid: " + result->Error->message());
  std::printf("valid: %s signature by %s over %zu files\n", result->Algorithm.c_str(),
              result->Identity.c_str(), m->record.Files.size());
  return 0;
}

// Process CPU time (user and system) in milliseconds.
double cpu_ms() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

int phases(const std::string& path, const std::string& key_path) {
  using clock = std::chrono::steady_clock;
  struct Lap {
    const char* name;
    double wall_ms;
    double cpu_ms;
  };
  std::vector<Lap> laps;
  auto mark = clock::now();
  double cpu_mark = cpu_ms();
  const auto lap = [&](const char* name) {
    const auto now = clock::now();
    const double cpu_now = cpu_ms();
    laps.push_back(
        {name, std::chrono::duration<double, std::milli>(now - mark).count(), cpu_now - cpu_mark});
    mark = now;
    cpu_mark = cpu_now;
  };
  // The steps of Load and VerifyV2, one by one.
  auto raw = tessaline::util::ReadFile(path);
  if (!raw) return fail(raw.error().message());
  lap("read");
  auto m = tessaline::manifest::Read(std::move(*raw), {.signed_payload = true});
  if (!m) return fail(m.error().message());
  lap("decode, payload, hash");  // the payload and its SHA-256 on a second thread
  if (auto valid = tessaline::manifest::ValidateManifest(m->record); !valid) {
    return fail(valid.error().message());
  }
  lap("validate");
  auto payload = verify::PayloadCanonicalBytes(*m->payload);
  if (!payload) return fail(payload.error().message());
  lap("canonical bytes");
  const std::string digest = payload->digest("ed25519");
  lap("hash");
  const auto policy = policy_for(key_path);
  const verify::VerifyResult one =
      verify::NewVerifier(policy).verifySignature(m->record.Signatures.at(0), digest);
  if (!one.Valid) return fail("not valid: " + one.Error->message());
  lap("verify signature");
  const size_t payload_size = payload->size();
  m = tessaline::util::Fail(tessaline::util::Error("released"));
  payload = tessaline::util::Fail(tessaline::util::Error("released"));
  lap("free");
  std::printf("%-22s %10s %10s\n", "", "wall ms", "cpu ms");
  double wall_total = 0;
  double cpu_total = 0;
  for (const Lap& l : laps) {
    std::printf("%-22s %10.1f %10.1f\n", l.name, l.wall_ms, l.cpu_ms);
    wall_total += l.wall_ms;
    cpu_total += l.cpu_ms;
  }
  std::printf("%-22s %10.1f %10.1f (canonical payload %zu bytes)\n", "total", wall_total, cpu_total,
              payload_size);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 4 && args[0] == "sign") return sign(args[1], args[2], args[3]);
  if (args.size() == 3 && args[0] == "verify") return verify_manifest(args[1], args[2]);
  if (args.size() == 3 && args[0] == "phases") return phases(args[1], args[2]);
  if (args.size() == 3 && args[0] == "setup") return setup(args[1], args[2]);
  std::fprintf(stderr,
               "usage: verify_bench sign <in.json> <out.json> <public-key.pem>\n"
               "       verify_bench verify|phases <manifest.json> <public-key.pem>\n"
               "       verify_bench setup <dir> <public-key.pem>\n");
  return 2;
}
