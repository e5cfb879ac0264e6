// RFC 6962 Merkle tree hashes and inclusion-proof verification (SHA-256).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace tessaline::verify {

// SHA-256(0x00 || data).
std::string MerkleLeafHash(std::string_view data);
// SHA-256(0x01 || left || right).
std::string MerkleNodeHash(std::string_view left, std::string_view right);

// Checks that `leaf_hash` is leaf `index` of a tree of `tree_size` leaves whose root is
// `root_hash`, given the audit path `proof` (hashes from the leaf's sibling upwards).
// Errors: "index %d out of range for tree size %d", "wrong proof size %d, want %d",
// "calculated root %x does not match expected root %x".
util::Result<void> VerifyMerkleInclusion(int64_t index, int64_t tree_size,
                                         std::string_view leaf_hash,
                                         const std::vector<std::string>& proof,
                                         std::string_view root_hash);

}  // namespace tessaline::verify
