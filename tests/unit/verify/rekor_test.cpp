/*
 * Tests Rekor bundle handling end to end. It covers the canonical payload that the signed entry
 * timestamp (SET) covers, full verification of bundles made by the test log, each refusal with its
 * exact message, decoding of the log's JSON response, and fetching through a local test server.
 * The RekorTest fixture parses the test log's public key for each test. It provides bundle_for,
 * which builds a signed entry whose body references a digest, and error_of, which folds the result
 * of verifyRekorBundle into one string that can be compared.
 */
#include "verify/rekor.hpp"

#include <gtest/gtest.h>

#include "shared_pki.hpp"
#include "support/rekor_log.hpp"
#include "support/rekor_server.hpp"
#include "util/hex.hpp"
#include "util/sha256.hpp"
#include "verify/signature_check.hpp"

namespace tessaline::verify {
namespace {

class RekorTest : public ::testing::Test {
 protected:
  // Every bundle is verified against this key. A parse failure is recorded as a failed
  // expectation.
  RekorTest() {
    auto key = parsePublicKeyPEM(shared_pki().rekor_key().public_pem());
    EXPECT_TRUE(key);
    m_log_key = *key;
  }

  // Hex-encodes the digest into the entry body, so verification later matches it against the same
  // raw digest. The default tree size of 0 is passed on as is, and ValidBundlesVerify shows that
  // such a bundle still verifies at index 7.
  shared::RekorBundle bundle_for(std::string_view digest, int64_t index = 7,
                                 int64_t tree_size = 0) {
    return testing::MakeRekorEntry(shared_pki().rekor_key(),
                                   testing::RekorEntryBody(util::HexEncode(digest)), index,
                                   tree_size)
        .ToBundle();
  }

  // Returns "OK " plus the verified log index on success and the error text otherwise, so each
  // case is one string comparison.
  std::string error_of(const shared::RekorBundle& bundle, std::string_view digest) {
    auto result = verifyRekorBundle(&bundle, m_log_key, digest);
    if (result) return "OK " + std::to_string(result->LogIndex);
    return result.error().message();
  }

  PublicKey m_log_key;
  // Raw SHA-256 bytes, not hex; bundle_for does the hex encoding.
  const std::string m_digest = util::Sha256Raw("canonical payload");
};

TEST_F(RekorTest, SETPayloadHasFixedOrderAndEscaping) {
  shared::RekorBundle bundle;
  bundle.Body = "eyJ<>&";
  bundle.IntegratedTime = 1700000000;
  bundle.LogID = "c0d2";
  bundle.LogIndex = -3;
  EXPECT_EQ(canonicalizeRekorEntry(bundle),
            R"({"body":"eyJ\u003c\u003e\u0026","integratedTime":1700000000,"logID":"c0d2",)"
            R"("logIndex":-3})");
  // The test log signs the same bytes.
  EXPECT_EQ(canonicalizeRekorEntry(bundle),
            testing::RekorSETPayload(bundle.Body, bundle.IntegratedTime, bundle.LogID, -3));
}

TEST_F(RekorTest, ValidBundlesVerify) {
  EXPECT_EQ(error_of(bundle_for(m_digest), m_digest), "OK 7");
  // Each size puts the entry at the last leaf, index size - 1. The sizes cover a single leaf,
  // powers of two, sizes just above them and a larger tree.
  for (int64_t size : {1, 2, 3, 7, 8, 9, 100}) {
    EXPECT_EQ(error_of(bundle_for(m_digest, size - 1, size), m_digest),
              "OK " + std::to_string(size - 1))
        << "tree size " << size;
  }
  EXPECT_EQ(error_of(bundle_for(m_digest, 0, 1), m_digest), "OK 0");
  // A one-leaf tree has no sibling hashes, so its root is the leaf hash itself.
  EXPECT_TRUE(bundle_for(m_digest, 0, 1).Inclusion->Hashes.empty());
  // An SHA-384 digest is referenced by its 96 hex digits.
  const std::string d384 = hashForAlgorithm("ecdsa-p384-sha384", "canonical payload");
  EXPECT_EQ(error_of(bundle_for(d384, 7, 16), d384), "OK 7");
}

TEST_F(RekorTest, RefusedBundles) {
  // Every case starts from this valid bundle at index 5 of a 12-leaf tree and changes one thing.
  const shared::RekorBundle good = bundle_for(m_digest, 5, 12);
  // Copies the good bundle and applies one change to the copy, so no case affects another.
  const auto with = [&](auto change) {
    shared::RekorBundle b = good;
    change(b);
    return b;
  };
  const std::string hex = util::HexEncode(m_digest);
  struct Case {
    const char* name;
    shared::RekorBundle bundle;
    std::string error;
  };
  // All SET failures share this text, whatever the cause.
  const std::string set_error =
      "rekor SET signature verification failed (entry not endorsed by log key)";
  // The outer LogIndex and IntegratedTime are part of the signed payload, so changing either after
  // signing breaks the SET. The three re-signed SET cases show that the SET only verifies over the
  // compact canonical bytes, signed by the log key.
  const Case cases[] = {
      {"no body", with([](auto& b) { b.Body.clear(); }), "rekor bundle has no body (fail-closed)"},
      {"no SET", with([](auto& b) { b.SET.clear(); }),
       "rekor bundle has no signed entry timestamp (fail-closed)"},
      {"SET not base64", with([](auto& b) { b.SET = "%%%"; }),
       "decode rekor SET: illegal base64 data at input byte 0"},
      {"SET over another index", with([](auto& b) { b.LogIndex = 6; }), set_error},
      {"SET over another time", with([](auto& b) { b.IntegratedTime += 1; }), set_error},
      {"SET by another key", with([](auto& b) {
         // The canonical payload, but signed by an unrelated P-256 key.
         const std::string payload = canonicalizeRekorEntry(b);
         b.SET = util::Base64Encode(
             shared_pki().key(testing::KeyType::ecdsa_p256).sign_digest(util::Sha256Raw(payload)));
       }),
       set_error},
      {"SET over payload with spaces", with([](auto& b) {
         // The same fields with a space after each colon and comma, signed by the real log key.
         const std::string spaced = "{\"body\": \"" + b.Body +
                                    "\", \"integratedTime\": " + std::to_string(b.IntegratedTime) +
                                    ", \"logID\": \"" + b.LogID +
                                    "\", \"logIndex\": " + std::to_string(b.LogIndex) + "}";
         b.SET = util::Base64Encode(shared_pki().rekor_key().sign_digest(util::Sha256Raw(spaced)));
       }),
       set_error},
      {"SET over payload in another order", with([](auto& b) {
         // Compact and signed by the log key, but with logIndex moved to the front.
         const std::string reordered = "{\"logIndex\":" + std::to_string(b.LogIndex) +
                                       ",\"body\":\"" + b.Body +
                                       "\",\"integratedTime\":" + std::to_string(b.IntegratedTime) +
                                       ",\"logID\":\"" + b.LogID + "\"}";
         b.SET =
             util::Base64Encode(shared_pki().rekor_key().sign_digest(util::Sha256Raw(reordered)));
       }),
       set_error},
      {"tree size zero", with([](auto& b) { b.Inclusion->TreeSize = 0; }),
       "rekor inclusion proof has invalid tree size 0"},
      {"leaf index equals tree size", with([](auto& b) { b.Inclusion->LogIndex = 12; }),
       "rekor inclusion proof leaf index 12 out of range for tree size 12"},
      {"negative leaf index", with([](auto& b) { b.Inclusion->LogIndex = -1; }),
       "rekor inclusion proof leaf index -1 out of range for tree size 12"},
      {"root not hex", with([](auto& b) { b.Inclusion->RootHash = "zz"; }),
       "decode rekor inclusion root hash: encoding/hex: invalid byte: U+007A 'z'"},
      {"proof hash not hex", with([](auto& b) { b.Inclusion->Hashes[1] = "abc"; }),
       "decode rekor inclusion proof hash 1: encoding/hex: odd length hex string"},
      {"wrong leaf index", with([](auto& b) { b.Inclusion->LogIndex = 4; }), ""},
      {"wrong root", with([](auto& b) { b.Inclusion->RootHash = std::string(64, '0'); }), ""},
      {"entry for another artifact",
       testing::MakeRekorEntry(shared_pki().rekor_key(),
                               testing::RekorEntryBody(util::Sha256Hex("other")), 5)
           .ToBundle(),
       "rekor entry body does not reference manifest digest " + hex +
           " (entry is for a different artifact)"},
  };
  // An empty expected error means only the prefix is checked. A leaf index of 4 (still below 12)
  // or a root of 64 zeros parses fine but does not verify.
  for (const Case& c : cases) {
    const std::string error = error_of(c.bundle, m_digest);
    if (c.error.empty()) {
      EXPECT_TRUE(error.starts_with("rekor inclusion proof verification failed: "))
          << c.name << ": " << error;
    } else {
      EXPECT_EQ(error, c.error) << c.name;
    }
  }
  // A null bundle is refused outright.
  EXPECT_EQ(verifyRekorBundle(nullptr, m_log_key, m_digest).error().message(),
            "rekor bundle is nil (fail-closed)");
}

TEST_F(RekorTest, InclusionBodyMustBeBase64) {
  // The SET check reads the body as text, so a body that is not base64 fails at the leaf hash
  // when there is a proof, and at the binding when there is none.
  shared::RekorBundle bundle = bundle_for(m_digest, 0, 1);
  // Bytes 0 to 2 are "not". The space at byte 3 is the first character outside the base64
  // alphabet, which both messages report.
  bundle.Body = "not base64!";
  // Re-signing over the new body keeps the SET valid, so the failure must come from a later step.
  bundle.SET = util::Base64Encode(
      shared_pki().rekor_key().sign_digest(util::Sha256Raw(canonicalizeRekorEntry(bundle))));
  EXPECT_EQ(error_of(bundle, m_digest),
            "decode rekor body for leaf hash: illegal base64 data at input byte 3");
  bundle.Inclusion.reset();
  EXPECT_EQ(error_of(bundle, m_digest), "decode rekor body: illegal base64 data at input byte 3");
}

TEST_F(RekorTest, DecodeResponse) {
  const testing::RekorLogEntry entry = testing::MakeRekorEntry(
      shared_pki().rekor_key(), testing::RekorEntryBody(util::HexEncode(m_digest)), 9, 10);
  // The second argument is the requested log index, which also appears in the no-entries message.
  auto decoded = DecodeRekorResponse(entry.ResponseJSON(), 9);
  ASSERT_TRUE(decoded) << decoded.error().message();
  // Decoding the log's response must give back exactly the bundle the entry was made from.
  EXPECT_EQ(*decoded, entry.ToBundle());

  // No proof when the tree size is 0; nulls read as absent.
  auto no_proof = DecodeRekorResponse(
      R"({"x":{"body":"Ym9keQ==","integratedTime":5,"logID":null,"logIndex":9,)"
      R"("verification":{"signedEntryTimestamp":"c2V0","inclusionProof":{"treeSize":0}}}})",
      9);
  ASSERT_TRUE(no_proof) << no_proof.error().message();
  EXPECT_FALSE(no_proof->Inclusion);
  // Values come through as they are in the JSON: the SET stays base64 text and is not decoded
  // here.
  EXPECT_EQ(no_proof->SET, "c2V0");
  EXPECT_EQ(no_proof->IntegratedTime, 5);

  struct Case {
    const char* body;
    std::string error;
  };
  // The response must be an object keyed by entry with at least one member, and {} has none. Type
  // errors name the member and the JSON type found. 18446744073709551615 is 2^64 - 1, beyond the
  // largest signed 64-bit value.
  const Case cases[] = {
      {"{}", "rekor returned no entries for log index 9"},
      {"[]", "decode rekor response: response is array, want an object"},
      {"not json", ""},
      {R"({"x":{"logIndex":"9"}})",
       "decode rekor response: member logIndex is string, want an integer"},
      {R"({"x":{"logIndex":9.5}})",
       "decode rekor response: member logIndex is a non-integer number, want an integer"},
      {R"({"x":{"logIndex":18446744073709551615}})",
       "decode rekor response: member logIndex does not fit a 64-bit integer"},
      {R"({"x":{"verification":[]}})",
       "decode rekor response: member verification is array, want an object"},
      {R"({"x":{"verification":{"inclusionProof":{"hashes":[1]}}}})",
       "decode rekor response: hashes element is number, want a string"},
  };
  // Invalid JSON gets an empty expected text, so only the prefix is checked and the parser's own
  // wording is not pinned.
  for (const Case& c : cases) {
    auto result = DecodeRekorResponse(c.body, 9);
    ASSERT_FALSE(result) << c.body;
    if (c.error.empty()) {
      EXPECT_TRUE(result.error().message().starts_with("decode rekor response: "))
          << result.error().message();
    } else {
      EXPECT_EQ(result.error().message(), c.error) << c.body;
    }
  }
}

TEST_F(RekorTest, FetchFromTheLog) {
  testing::RekorServer server;
  const testing::RekorLogEntry entry = testing::MakeRekorEntry(
      shared_pki().rekor_key(), testing::RekorEntryBody(util::HexEncode(m_digest)), 42, 50);
  // The server answers each log index with a status, a body and an optional content type. Index 41
  // is never set, so it gets 404.
  server.set_entry(42, 200, entry.ResponseJSON());
  server.set_entry(43, 500, "oops", "text/plain");
  server.set_entry(44, 200, "{}");

  auto fetched = FetchRekorEntry(server.url(), 42, std::chrono::seconds(5));
  ASSERT_TRUE(fetched) << fetched.error().message();
  EXPECT_EQ(*fetched, entry.ToBundle());
  // A fetched bundle goes straight into full verification against the same digest.
  EXPECT_EQ(error_of(*fetched, m_digest), "OK 42");

  EXPECT_EQ(FetchRekorEntry(server.url(), 43, std::chrono::seconds(5)).error().message(),
            "rekor returned status 500");
  EXPECT_EQ(FetchRekorEntry(server.url(), 41, std::chrono::seconds(5)).error().message(),
            "rekor returned status 404");
  EXPECT_EQ(FetchRekorEntry(server.url(), 44, std::chrono::seconds(5)).error().message(),
            "rekor returned no entries for log index 44");
  // Every request, failed or not, is recorded as its path and logIndex query, in call order.
  EXPECT_EQ(server.requests(),
            (std::vector<std::string>{
                "/api/v1/log/entries?logIndex=42", "/api/v1/log/entries?logIndex=43",
                "/api/v1/log/entries?logIndex=41", "/api/v1/log/entries?logIndex=44"}));

  // A 600 ms server delay against a 100 ms timeout makes the request itself fail, under the query
  // prefix.
  server.set_delay(std::chrono::milliseconds(600));
  auto slow = FetchRekorEntry(server.url(), 42, std::chrono::milliseconds(100));
  ASSERT_FALSE(slow);
  EXPECT_TRUE(slow.error().message().starts_with("query rekor: ")) << slow.error().message();
}

TEST_F(RekorTest, FetchWithoutAServer) {
  std::string url;
  {
    // The server lives only in this block, so by the time of the fetch its URL no longer reaches
    // it.
    testing::RekorServer gone;
    url = gone.url();
  }
  auto result = FetchRekorEntry(url, 1, std::chrono::seconds(5));
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().message().starts_with("query rekor: ")) << result.error().message();
}

}  // namespace
}  // namespace tessaline::verify
