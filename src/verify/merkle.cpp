#include "verify/merkle.hpp"

#include <bit>

#include "util/hex.hpp"
#include "util/sha256.hpp"

namespace tessaline::verify {

std::string MerkleLeafHash(std::string_view data) {
  util::Sha256 hash;
  const char prefix = 0x00;
  hash.update(&prefix, 1);
  hash.update(data);
  return hash.digest();
}

std::string MerkleNodeHash(std::string_view left, std::string_view right) {
  util::Sha256 hash;
  const char prefix = 0x01;
  hash.update(&prefix, 1);
  hash.update(left);
  hash.update(right);
  return hash.digest();
}

// The audit path splits in two: the lower `inner` hashes lie where the paths to the leaf and to
// the last leaf diverge (siblings left or right by the index bits); above them the leaf's subtree
// is a right-edge subtree whose siblings are all on the left.
util::Result<void> VerifyMerkleInclusion(int64_t index, int64_t tree_size,
                                         std::string_view leaf_hash,
                                         const std::vector<std::string>& proof,
                                         std::string_view root_hash) {
  if (index < 0 || index >= tree_size) {
    return util::Failf("index {} out of range for tree size {}", index, tree_size);
  }
  const auto leaf = static_cast<uint64_t>(index);
  const auto last = static_cast<uint64_t>(tree_size - 1);
  const size_t inner = static_cast<size_t>(std::bit_width(leaf ^ last));
  const size_t border = static_cast<size_t>(std::popcount(leaf >> inner));
  if (proof.size() != inner + border) {
    return util::Failf("wrong proof size {}, want {}", proof.size(), inner + border);
  }
  std::string hash(leaf_hash);
  for (size_t i = 0; i < inner; ++i) {
    if (((leaf >> i) & 1) == 0) {
      hash = MerkleNodeHash(hash, proof[i]);
    } else {
      hash = MerkleNodeHash(proof[i], hash);
    }
  }
  for (size_t i = inner; i < proof.size(); ++i) hash = MerkleNodeHash(proof[i], hash);
  if (hash != root_hash) {
    return util::Failf("calculated root {} does not match expected root {}", util::HexEncode(hash),
                       util::HexEncode(root_hash));
  }
  return {};
}

}  // namespace tessaline::verify
