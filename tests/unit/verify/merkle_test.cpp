/*
 * Checks the Merkle inclusion verifier in three ways: against a JSON file of known vectors,
 * against proofs altered from each good one, and against its exact error texts. load_vectors reads
 * the vector file under TESSALINE_SOURCE_DIR and uses unhex to turn each case's hex fields into
 * raw bytes. Every test hashes the leaf data with MerkleLeafHash before passing it to
 * VerifyMerkleInclusion, whose result carries an error message when verification fails.
 */
#include "verify/merkle.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/temp_dir.hpp"
#include "util/hex.hpp"

namespace tessaline::verify {
namespace {

// Decodes hex test data. A bad string records a failed expectation naming the text and yields an
// empty string, so loading goes on and that case fails in its own check.
std::string unhex(const std::string& text) {
  auto bytes = util::HexDecode(text);
  EXPECT_TRUE(bytes) << text;
  return bytes ? *bytes : std::string();
}

struct Vector {
  std::string leaf_data;
  int64_t index;
  int64_t size;
  std::string root;
  std::vector<std::string> path;
};

std::vector<Vector> load_vectors() {
  const auto doc = nlohmann::json::parse(testing::read_file(
      std::string(TESSALINE_SOURCE_DIR) + "/tests/vectors/merkle/inclusion.json"));
  std::vector<Vector> vectors;
  for (const auto& c : doc.at("cases")) {
    Vector v{unhex(c.at("leaf_data_hex")),
             c.at("leaf_index"),
             c.at("tree_size"),
             unhex(c.at("root_hash")),
             {}};
    for (const auto& h : c.at("audit_path")) v.path.push_back(unhex(h));
    vectors.push_back(std::move(v));
  }
  return vectors;
}

TEST(MerkleTest, PublishedAuditPathsVerify) {
  const auto vectors = load_vectors();
  // One case per leaf gives 1+2+3+4+5+6+7+8 = 36 cases.
  ASSERT_EQ(vectors.size(), 36u);  // every leaf of every tree of 1 to 8 leaves
  for (const Vector& v : vectors) {
    auto ok = VerifyMerkleInclusion(v.index, v.size, MerkleLeafHash(v.leaf_data), v.path, v.root);
    EXPECT_TRUE(ok) << "leaf " << v.index << " of " << v.size << ": " << ok.error().message();
  }
  // Pins the last case's root to a fixed value, so the test also notices if the vector file itself
  // changes.
  EXPECT_EQ(util::HexEncode(vectors.back().root),
            "5dc9da79a70659a9ad559cb701ded9a2ab9d823aad2f4960cfe370eff4604328");
}

TEST(MerkleTest, TamperedProofsFail) {
  for (const Vector& v : load_vectors()) {
    const std::string leaf = MerkleLeafHash(v.leaf_data);
    // Another leaf's data.
    EXPECT_FALSE(
        VerifyMerkleInclusion(v.index, v.size, MerkleLeafHash(v.leaf_data + "x"), v.path, v.root));
    // The same proof claimed for a neighbouring index.
    if (v.index + 1 < v.size) {
      // A path is only good for its own index, so moving the claim up by one must fail. The last
      // leaf has no higher neighbour, so it is skipped.
      EXPECT_FALSE(VerifyMerkleInclusion(v.index + 1, v.size, leaf, v.path, v.root));
    }
    // One flipped bit in each path element.
    for (size_t i = 0; i < v.path.size(); ++i) {
      auto path = v.path;
      // Flips the lowest bit of the element's first byte on a copy, leaving the other elements and
      // the original path intact.
      path[i][0] = static_cast<char>(path[i][0] ^ 1);
      EXPECT_FALSE(VerifyMerkleInclusion(v.index, v.size, leaf, path, v.root));
    }
    // A path that is one element too long or too short.
    auto longer = v.path;
    // Appending the leaf hash makes the path one element longer than the index and size call for.
    longer.push_back(leaf);
    EXPECT_FALSE(VerifyMerkleInclusion(v.index, v.size, leaf, longer, v.root));
    // A one-leaf tree has an empty path, so there is nothing to shorten.
    if (!v.path.empty()) {
      auto shorter = v.path;
      shorter.pop_back();
      EXPECT_FALSE(VerifyMerkleInclusion(v.index, v.size, leaf, shorter, v.root));
    }
  }
}

TEST(MerkleTest, ErrorTexts) {
  const std::string leaf = MerkleLeafHash("");
  EXPECT_EQ(VerifyMerkleInclusion(1, 1, leaf, {}, leaf).error().message(),
            "index 1 out of range for tree size 1");
  EXPECT_EQ(VerifyMerkleInclusion(-1, 4, leaf, {}, leaf).error().message(),
            "index -1 out of range for tree size 4");
  // Index 0 of a four-leaf tree needs two hashes, one per level, so a single hash is refused by
  // its count.
  EXPECT_EQ(VerifyMerkleInclusion(0, 4, leaf, {leaf}, leaf).error().message(),
            "wrong proof size 1, want 2");
  const std::string other = MerkleLeafHash("x");
  EXPECT_EQ(VerifyMerkleInclusion(0, 1, leaf, {}, other).error().message(),
            "calculated root " + util::HexEncode(leaf) + " does not match expected root " +
                util::HexEncode(other));
  // A tree of one leaf: no hashes, the root is the leaf hash.
  EXPECT_TRUE(VerifyMerkleInclusion(0, 1, leaf, {}, leaf));
}

}  // namespace
}  // namespace tessaline::verify
