/*
 * Verifies and fetches transparency-log (Rekor) entries. verifyRekorBundle first checks the signed
 * entry timestamp with the log's ECDSA key, over canonical JSON of the entry's body, integrated
 * time, log ID and log index. It then checks the Merkle inclusion proof when one is present, and
 * then that the decoded body contains the hex of the expected digest. FetchRekorEntry gets an
 * entry over HTTP and DecodeRekorResponse turns the JSON into a RekorBundle. Its helpers throw
 * std::invalid_argument on mistyped members, and these throws are reported as decode errors.
 */
#include "verify/rekor.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "http/client.hpp"
#include "util/hex.hpp"
#include "util/json_output.hpp"
#include "util/sha256.hpp"
#include "verify/merkle.hpp"
#include "verify/signature_check.hpp"

namespace tessaline::verify {

namespace {

// Responses larger than this are not log entries.
constexpr size_t k_max_rekor_response = 16 * 1024 * 1024;

using json = nlohmann::json;

// Reads an optional member: absent and null leave `out` unchanged, the wrong type is an error.
template <typename T>
void read_member(const json& object, const char* name, T& out) {
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) return;
  if constexpr (std::is_same_v<T, std::string>) {
    if (!it->is_string()) {
      throw std::invalid_argument(
          fmt::format("member {} is {}, want a string", name, it->type_name()));
    }
    out = it->get<std::string>();
  } else if constexpr (std::is_same_v<T, int64_t>) {
    if (!it->is_number_integer()) {
      throw std::invalid_argument(
          fmt::format("member {} is {}, want an integer", name,
                      it->is_number() ? "a non-integer number" : it->type_name()));
    }
    // nlohmann keeps large non-negative integers as unsigned; a value above INT64_MAX would wrap
    // when read as int64_t, so it is rejected instead.
    if (it->is_number_unsigned() && it->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) {
      throw std::invalid_argument(fmt::format("member {} does not fit a 64-bit integer", name));
    }
    out = it->get<int64_t>();
  }
}

// Returns the nested object, or null when the member is absent or null; any other type throws.
const json* read_object(const json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) return nullptr;
  if (!it->is_object()) {
    throw std::invalid_argument(
        fmt::format("member {} is {}, want an object", name, it->type_name()));
  }
  return &*it;
}

}  // namespace

std::string canonicalizeRekorEntry(const shared::RekorBundle& bundle) {
  // Members are written in ascending key order (body, integratedTime, logID, logIndex) with no
  // white space; these exact bytes are what the SET signature is checked against.
  std::string out = "{\"body\":";
  util::AppendJSONString(out, bundle.Body, true);
  out += fmt::format(",\"integratedTime\":{},\"logID\":", bundle.IntegratedTime);
  util::AppendJSONString(out, bundle.LogID, true);
  out += fmt::format(",\"logIndex\":{}}}", bundle.LogIndex);
  return out;
}

util::Result<void> verifyRekorInclusion(const shared::RekorBundle& bundle) {
  // Precondition: bundle.Inclusion must hold a value, because it is dereferenced without a check;
  // verifyRekorBundle calls this only when it does.
  const shared::RekorInclusionProof& proof = *bundle.Inclusion;
  if (proof.TreeSize < 1) {
    return util::Failf("rekor inclusion proof has invalid tree size {}", proof.TreeSize);
  }
  if (proof.LogIndex < 0 || proof.LogIndex >= proof.TreeSize) {
    return util::Failf("rekor inclusion proof leaf index {} out of range for tree size {}",
                       proof.LogIndex, proof.TreeSize);
  }
  auto root = util::HexDecode(proof.RootHash);
  if (!root)
    return util::Fail(util::Wrap(std::move(root).error(), "decode rekor inclusion root hash"));
  std::vector<std::string> path;
  path.reserve(proof.Hashes.size());
  for (size_t i = 0; i < proof.Hashes.size(); ++i) {
    auto hash = util::HexDecode(proof.Hashes[i]);
    if (!hash) {
      return util::Fail(util::Wrap(std::move(hash).error(),
                                   fmt::format("decode rekor inclusion proof hash {}", i)));
    }
    path.push_back(std::move(*hash));
  }
  // The leaf hash is taken over the decoded body bytes, not over the base64 text.
  auto body = util::Base64Decode(bundle.Body);
  if (!body)
    return util::Fail(util::Wrap(std::move(body).error(), "decode rekor body for leaf hash"));
  auto verified =
      VerifyMerkleInclusion(proof.LogIndex, proof.TreeSize, MerkleLeafHash(*body), path, *root);
  if (!verified) {
    return util::Fail(
        util::Wrap(std::move(verified).error(), "rekor inclusion proof verification failed"));
  }
  return {};
}

util::Result<void> verifyRekorBodyBinding(std::string_view body, std::string_view digest) {
  auto decoded = util::Base64Decode(body);
  if (!decoded) return util::Fail(util::Wrap(std::move(decoded).error(), "decode rekor body"));
  const std::string hex = util::HexEncode(digest);
  // The binding is a plain substring search: a 32-byte digest must appear as its 64-digit hex
  // encoding somewhere in the decoded body.
  if (decoded->find(hex) == std::string::npos) {
    return util::Failf(
        "rekor entry body does not reference manifest digest {} (entry is for a different "
        "artifact)",
        hex);
  }
  return {};
}

util::Result<rekorResult> verifyRekorBundle(const shared::RekorBundle* bundle,
                                            const PublicKey& log_key, std::string_view digest) {
  // Each missing part fails verification outright rather than being skipped.
  if (bundle == nullptr) return util::Failf("rekor bundle is nil (fail-closed)");
  if (bundle->Body.empty()) return util::Failf("rekor bundle has no body (fail-closed)");
  if (bundle->SET.empty()) {
    return util::Failf("rekor bundle has no signed entry timestamp (fail-closed)");
  }
  const std::string payload = canonicalizeRekorEntry(*bundle);
  auto set = util::Base64Decode(bundle->SET);
  if (!set) return util::Fail(util::Wrap(std::move(set).error(), "decode rekor SET"));
  // The SET is checked as an ECDSA signature over the SHA-256 of the canonical entry; a log key
  // that is not ECDSA fails without any attempt.
  if (!log_key.is_ecdsa() || !VerifyECDSADigest(log_key, util::Sha256Raw(payload), *set)) {
    return util::Failf("rekor SET signature verification failed (entry not endorsed by log key)");
  }
  // The order is SET first, then inclusion only when a proof was decoded, then the body binding;
  // the result carries the bundle's own log index.
  if (bundle->Inclusion) TRY(verifyRekorInclusion(*bundle));
  TRY(verifyRekorBodyBinding(bundle->Body, digest));
  return rekorResult{bundle->LogIndex};
}

util::Result<shared::RekorBundle> DecodeRekorResponse(std::string_view body, int64_t log_index) {
  shared::RekorBundle bundle;
  try {
    // json::parse throws on malformed input; that exception is caught below together with those
    // from read_member and read_object.
    const json doc = json::parse(body);
    if (!doc.is_object()) {
      return util::Failf("decode rekor response: response is {}, want an object", doc.type_name());
    }
    if (doc.empty()) return util::Failf("rekor returned no entries for log index {}", log_index);
    // Only the first member's value is taken as the entry; its key is not used.
    const json& entry = doc.begin().value();
    if (entry.is_null())
      return util::Failf("rekor returned no entries for log index {}", log_index);
    if (!entry.is_object()) {
      return util::Failf("decode rekor response: entry is {}, want an object", entry.type_name());
    }
    read_member(entry, "body", bundle.Body);
    read_member(entry, "integratedTime", bundle.IntegratedTime);
    read_member(entry, "logID", bundle.LogID);
    read_member(entry, "logIndex", bundle.LogIndex);
    if (const json* verification = read_object(entry, "verification")) {
      read_member(*verification, "signedEntryTimestamp", bundle.SET);
      if (const json* inclusion = read_object(*verification, "inclusionProof")) {
        shared::RekorInclusionProof proof;
        read_member(*inclusion, "logIndex", proof.LogIndex);
        read_member(*inclusion, "rootHash", proof.RootHash);
        read_member(*inclusion, "treeSize", proof.TreeSize);
        auto hashes = inclusion->find("hashes");
        if (hashes != inclusion->end() && !hashes->is_null()) {
          if (!hashes->is_array()) {
            throw std::invalid_argument(
                fmt::format("member hashes is {}, want an array", hashes->type_name()));
          }
          for (const json& h : *hashes) {
            if (!h.is_string()) {
              throw std::invalid_argument(
                  fmt::format("hashes element is {}, want a string", h.type_name()));
            }
            proof.Hashes.push_back(h.get<std::string>());
          }
        }
        // A proof whose treeSize is absent or not positive is dropped, so verifyRekorBundle skips
        // the inclusion check for it.
        if (proof.TreeSize > 0) bundle.Inclusion = std::move(proof);
      }
    }
  } catch (const std::exception& e) {
    // Any exception from parsing or from reading members becomes a single "decode rekor response"
    // error.
    return util::Failf("decode rekor response: {}", e.what());
  }
  return bundle;
}

util::Result<shared::RekorBundle> FetchRekorEntry(const std::string& base_url, int64_t log_index,
                                                  std::chrono::milliseconds timeout) {
  http::HttpClientOptions options;
  options.timeout = timeout;
  http::HttpClient client(options);
  auto response = client.get(fmt::format("{}/api/v1/log/entries?logIndex={}", base_url, log_index),
                             {}, k_max_rekor_response);
  if (!response) return util::Fail(util::Wrap(std::move(response).error(), "query rekor"));
  // Any status other than 200 is reported as an error without decoding the body.
  if (response->status != 200) return util::Failf("rekor returned status {}", response->status);
  return DecodeRekorResponse(response->body, log_index);
}

}  // namespace tessaline::verify
