/*
 * Builds Rekor-style log data for tests: RFC 6962 Merkle hashing with 0x00-prefixed leaves and
 * 0x01-prefixed nodes, a hashedrekord body, the exact JSON text a signed entry timestamp covers,
 * and the lookup response. MakeRekorEntry ties them together: it base64-encodes the body, signs
 * the SHA-256 of the SET payload with the log key, and optionally builds a filler tree holding the
 * body to derive the root and audit path.
 */
#include "support/rekor_log.hpp"

#include <nlohmann/json.hpp>

#include <stdexcept>

#include "util/hex.hpp"
#include "util/sha256.hpp"

namespace tessaline::testing {

namespace {

std::string leaf_hash(const std::string& data) {
  return util::Sha256Raw(std::string(1, '\0') + data);
}

std::string node_hash(const std::string& left, const std::string& right) {
  return util::Sha256Raw(std::string(1, '\1') + left + right);
}

// The largest power of two smaller than n (n > 1).
size_t split_point(size_t n) {
  // For n = 5 this gives 4, for n = 4 gives 2, for n = 2 gives 1; the left subtree always gets k
  // leaves.
  size_t k = 1;
  while (k * 2 < n) k *= 2;
  return k;
}

std::string tree_hash(const std::vector<std::string>& leaves, size_t begin, size_t end) {
  // Requires end > begin.
  if (end - begin == 1) return leaf_hash(leaves[begin]);
  const size_t k = split_point(end - begin);
  return node_hash(tree_hash(leaves, begin, begin + k), tree_hash(leaves, begin + k, end));
}

// PATH(m, D[begin:end]) of RFC 6962 section 2.1.1.
void audit_path(const std::vector<std::string>& leaves, size_t m, size_t begin, size_t end,
                std::vector<std::string>& out) {
  // A one-leaf range contributes nothing; otherwise the sibling subtree's hash is appended after
  // the deeper hashes, so the path runs leaf to root. With three leaves and m = 2: k = 2, the
  // right part has one leaf, and the path is just the hash of leaves 0 and 1.
  if (end - begin == 1) return;
  const size_t k = split_point(end - begin);
  if (m < k) {
    audit_path(leaves, m, begin, begin + k, out);
    out.push_back(tree_hash(leaves, begin + k, end));
  } else {
    audit_path(leaves, m - k, begin + k, end, out);
    out.push_back(tree_hash(leaves, begin, begin + k));
  }
}

// A JSON string as the log writes it, with "<", ">" and "&" escaped.
std::string escape_json(std::string_view text) {
  std::string out;
  // dump() yields the quoted, escaped JSON string; the three characters are then rewritten because
  // the signature covers these exact bytes.
  for (char c : nlohmann::json(std::string(text)).dump()) {
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string RekorEntryBody(std::string_view digest_hex) {
  nlohmann::ordered_json body = {
      {"apiVersion", "0.0.1"},
      {"kind", "hashedrekord"},
      {"spec",
       {{"data",
         {{"hash",
           {{"algorithm", digest_hex.size() == 96 ? "sha384" : "sha256"},
            {"value", std::string(digest_hex)}}}}},
        {"signature",
         {{"content", "MEUCIQ=="}, {"publicKey", {{"content", "LS0tLS1CRUdJTg=="}}}}}}}};
  // ordered_json keeps keys in insertion order, so the text is deterministic.
  return body.dump();
}

std::string RekorSETPayload(std::string_view body_base64, int64_t integrated_time,
                            std::string_view log_id, int64_t log_index) {
  return "{\"body\":" + escape_json(body_base64) +
         ",\"integratedTime\":" + std::to_string(integrated_time) +
         ",\"logID\":" + escape_json(log_id) + ",\"logIndex\":" + std::to_string(log_index) + "}";
}

std::string MerkleRoot(const std::vector<std::string>& leaves) {
  // An empty tree's root is the SHA-256 of empty input, as RFC 6962 defines.
  if (leaves.empty()) return util::Sha256Raw("");
  return tree_hash(leaves, 0, leaves.size());
}

// index must be below leaves.size() and leaves must not be empty.
std::vector<std::string> MerkleAuditPath(const std::vector<std::string>& leaves, size_t index) {
  std::vector<std::string> path;
  audit_path(leaves, index, 0, leaves.size(), path);
  return path;
}

std::string RekorLogEntry::ResponseJSON() const {
  nlohmann::ordered_json verification = {{"signedEntryTimestamp", set_base64}};
  if (inclusion) {
    verification["inclusionProof"] = {{"logIndex", inclusion->log_index},
                                      {"rootHash", inclusion->root_hash_hex},
                                      {"treeSize", inclusion->tree_size},
                                      {"hashes", inclusion->hashes_hex},
                                      {"checkpoint", "rekor.example - 1\n"}};
  }
  nlohmann::ordered_json entry = {{"body", body_base64},
                                  {"integratedTime", integrated_time},
                                  {"logID", log_id},
                                  {"logIndex", log_index},
                                  {"verification", verification}};
  nlohmann::ordered_json response;
  // The key's suffix is the hex SHA-256 of the base64 body, so each body gets its own key.
  response["24296fb24b8ad77a" + util::HexEncode(util::Sha256Raw(body_base64))] = entry;
  return response.dump();
}

RekorLogEntry MakeRekorEntry(const TestKey& log_key, const std::string& body, int64_t log_index,
                             int64_t tree_size, std::optional<int64_t> proof_index) {
  RekorLogEntry entry;
  entry.body_base64 = util::Base64Encode(body);
  // Time of creation, in seconds, so each call may sign a different payload.
  entry.integrated_time = unix_now();
  entry.log_id = log_key.fingerprint();
  entry.log_index = log_index;
  const std::string payload =
      RekorSETPayload(entry.body_base64, entry.integrated_time, entry.log_id, entry.log_index);
  // The log key signs a SHA-256 digest of the payload, not the payload itself.
  entry.set_base64 = util::Base64Encode(log_key.sign_digest(util::Sha256Raw(payload)));
  if (tree_size > 0) {
    // The proven leaf can differ from log_index; it must lie in [0, tree_size) or invalid_argument
    // is thrown.
    const int64_t index = proof_index.value_or(log_index);
    if (index < 0 || index >= tree_size) throw std::invalid_argument("proof index outside tree");
    std::vector<std::string> leaves;
    for (int64_t i = 0; i < tree_size; ++i) {
      // The proven leaf holds the raw body JSON, not its base64; with tree_size 3 and index 1 the
      // leaves are "filler entry 0", body, "filler entry 2".
      leaves.push_back(i == index ? body : "filler entry " + std::to_string(i));
    }
    RekorLogEntry::Proof proof;
    proof.log_index = index;
    proof.tree_size = tree_size;
    proof.root_hash_hex = util::HexEncode(MerkleRoot(leaves));
    for (const std::string& h : MerkleAuditPath(leaves, static_cast<size_t>(index))) {
      proof.hashes_hex.push_back(util::HexEncode(h));
    }
    entry.inclusion = std::move(proof);
  }
  return entry;
}

}  // namespace tessaline::testing
