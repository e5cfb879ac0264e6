/*
 * Exercises the manifest signature verifier end to end. Each test sets up a trust policy on the
 * fixture, signs the manifest bytes with keys from a shared test PKI, and checks the VerifyResult
 * or error text returned by VerifyV2, verifySignature or verifyTSATimestamp. Each test gets its
 * own fixture with one policy, one temporary directory and one diagnostics stream. The helpers add
 * trust entries to that policy, and a new verifier is built from it on every verify call, so
 * policy changes must come before the call they are meant to affect. The tests cover how the
 * signature type is chosen, local and KMS keys, time-stamps, keyless certificates bound to an OIDC
 * identity, and transparency-log entries that are either carried in a bundle or fetched from a
 * test log server.
 */
#include "verify/verifier.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "json/canonical.hpp"
#include "manifest/read.hpp"
#include "shared_pki.hpp"
#include "support/pki_signer.hpp"
#include "support/rekor_log.hpp"
#include "support/rekor_server.hpp"
#include "support/temp_dir.hpp"
#include "util/hex.hpp"
#include "util/sha256.hpp"

namespace tessaline::verify {
namespace {

using testing::KeyType;

// Written into both issuer fields of every keyless leaf and pinned by trust_identity. An identity
// entry matches only when its issuer equals this string exactly: the trailing-slash variant in
// TrustedIdentityLookup is refused.
constexpr const char* k_issuer = "https://token.actions.githubusercontent.com";
// Put in the leaf's URI SAN and claimed by keyless signatures. Exact-subject entries compare
// against it, while regex entries search inside it.
constexpr const char* k_subject =
    "https://github.com/org/repo/.github/workflows/release.yml@refs/heads/main";

// A manifest with a member the manifest model does not know, and a nested "signatures".
const std::string k_raw_manifest = R"({
  "id": "myorg/app", "version": "1.2.3", "format_version": "2.0",
  "files": {"/bin/sh": {"type": "file", "hash": "sha256:)" +
                                   std::string(64, 'a') + R"(", "size": 3}},
  "blobs": {"future": [1.50, 1e3]},
  "security": {"signatures": ["nested stays"]},
  "signatures": [{"keyid": "ignored"}]
})";

// The fixture is rebuilt for each test, but m_pki refers to one shared PKI, so keys and roots are
// the same across tests. Only the policy, the directory and the diagnostics start fresh.
class VerifierTest : public ::testing::Test {
 protected:
  // The starting policy requires signatures, trusts two TSA authorities and names the log key
  // file. Keyless tests therefore only need to set the log URL or Required flag themselves.
  VerifierTest() : m_pki(shared_pki()) {
    // With this set, a manifest with no signatures is invalid. NoSignatures turns it off to show
    // the other branch.
    m_policy.Verification.Required = true;
    // "test-tsa" points at the shared PKI's TSA root and verifies its tokens. The second entry has
    // only a URL and no root file, so verifyTSATimestamp refuses it fail-closed. Tests switch a
    // token's Authority to that name to get a trusted but unverifiable time-stamp.
    m_policy.TrustRoots.TSARoots = {{"test-tsa", m_pki.tsa_root_path(), ""},
                                    {"DigiCert", "", "http://timestamp.digicert.com"}};
    // Log bundles made by rekor_bundle are signed with the PKI's log key, so this path lets them
    // verify unless a test replaces it.
    m_policy.TransparencyLog.PublicKeyPath = m_pki.rekor_public_key_path();
  }

  // Sets only RawJSON and Signatures; every decoded member stays default. The verifier therefore
  // hashes the raw bytes and never a re-encoding of the record.
  shared::TessalineManifest manifest(std::vector<shared::ManifestSignature> signatures,
                                     const std::string& raw = k_raw_manifest) {
    shared::TessalineManifest m;
    m.RawJSON = raw;
    m.Signatures = std::move(signatures);
    return m;
  }

  // Defaults the diagnostics stream to m_diagnostics so tests can compare the debug lines. It
  // builds a new verifier from the current policy on every call, so policy edits between calls
  // take effect. If VerifyV2 ever returns its error side, a test failure is recorded and an empty
  // result with Valid false is returned.
  VerifyResult verify(const shared::TessalineManifest& m, VerifierOptions options = {}) {
    if (options.diagnostics == nullptr) options.diagnostics = &m_diagnostics;
    auto result = NewVerifier(m_policy, options).VerifyV2(m);
    EXPECT_TRUE(result) << "the error side of VerifyV2 is never used";
    return result ? *result : VerifyResult{};
  }

  // Wraps a single signature in a fresh manifest over k_raw_manifest.
  VerifyResult verify_one(const shared::ManifestSignature& signature,
                          VerifierOptions options = {}) {
    return verify(manifest({signature}), std::move(options));
  }

  // Reduces a result to one comparable string: "VALID" when valid, else the error message. An
  // invalid result that has no error gets a distinct marker so it cannot match an expected
  // message.
  static std::string error_of(const VerifyResult& result) {
    if (result.Valid) return "VALID";
    return result.Error ? result.Error->message() : "INVALID WITHOUT ERROR";
  }

  // Returns the raw digest bytes the verifier computes for this algorithm over the payload, not
  // hex. The tests show 32 bytes for ed25519 and 48 for ecdsa-p384-sha384. Used for direct
  // verifySignature calls, TSA tokens and log bundles.
  std::string digest_for(std::string_view algorithm, const std::string& raw = k_raw_manifest) {
    auto digest = testing::ManifestDigest(raw, algorithm);
    EXPECT_TRUE(digest);
    return *digest;
  }

  // Signs k_raw_manifest with the PKI key of this type and labels it key_id. The key id need not
  // be trusted; trust is only looked up at verification.
  shared::ManifestSignature local_signature(KeyType type, const std::string& key_id) {
    auto signature = testing::SignManifest(k_raw_manifest, m_pki.key(type), key_id);
    EXPECT_TRUE(signature) << signature.error().message();
    return *signature;
  }

  // Appends, so repeated calls add entries, as in LocalKeysOfEveryAlgorithm. An empty fingerprint
  // leaves matching to the key id.
  void trust_local(KeyType type, const std::string& key_id, const std::string& fingerprint = "") {
    m_policy.TrustRoots.LocalKeys.push_back({m_pki.public_key_path(type), key_id, fingerprint, ""});
  }

  // Keyless ----------------------------------------------------------------------------------

  void trust_identity(const std::string& subject = k_subject, const std::string& regex = "") {
    // The subject is used only when regex is empty, because a regex entry overrides the subject
    // (see "regex takes precedence over subject"). The bundle is the shared PKI's root bundle, so
    // leaves from leaf() chain to it.
    m_policy.TrustRoots.OIDCIdentities.push_back(
        {k_issuer, regex.empty() ? subject : "", regex, m_pki.fulcio_bundle_path(), ""});
  }

  // Issues a leaf whose URI SAN is k_subject. issuer_ext sets the UTF-8 issuer extension apart
  // from the raw issuer, so a test can make the two disagree. not_before and not_after let tests
  // place the validity window around the current time.
  testing::TestCertificate leaf(KeyType type = KeyType::ecdsa_p256, int64_t not_before = 0,
                                int64_t not_after = 0, const std::string& issuer_ext = k_issuer) {
    testing::TestPKI::LeafOptions options;
    options.key = type;
    options.uri_sans = {k_subject};
    options.issuer_raw = k_issuer;
    options.issuer_utf8 = issuer_ext;
    options.not_before = not_before;
    options.not_after = not_after;
    return m_pki.IssueFulcioLeaf(options);
  }

  // Signs k_raw_manifest with the certificate's key and claims k_issuer and the given subject; the
  // verifier checks both claims against the certificate.
  shared::ManifestSignature keyless_signature(const testing::TestCertificate& cert,
                                              const std::string& subject = k_subject) {
    auto signature = testing::SignManifestKeyless(k_raw_manifest, cert, k_issuer, subject);
    EXPECT_TRUE(signature) << signature.error().message();
    return *signature;
  }

  // Makes a log entry signed by the PKI's log key whose body references the hex of digest. Its
  // index becomes the reported RekorLogIndex when the bundle verifies. A bundle for another digest
  // fails with "does not reference manifest digest".
  shared::RekorBundle rekor_bundle(std::string_view digest, int64_t index, int64_t tree = 0) {
    return testing::MakeRekorEntry(m_pki.rekor_key(),
                                   testing::RekorEntryBody(util::HexEncode(digest)), index, tree)
        .ToBundle();
  }

  // Shared by every test through shared_pki(); tests must not change its keys.
  testing::TestPKI& m_pki;
  // Holds key, root and bundle files written by tests; paths under it that were never written
  // serve as missing files.
  testing::TempDir m_dir;
  config::TrustPolicy m_policy;
  // Gathers the "[verify-debug]" lines the verifier writes for each failing signature.
  std::ostringstream m_diagnostics;
};

// ---- VerifyV2 -----------------------------------------------------------------------------

TEST_F(VerifierTest, NoSignatures) {
  // Required with no signatures: invalid, and nothing was checked.
  VerifyResult required = verify(manifest({}));
  EXPECT_FALSE(required.Valid);
  EXPECT_EQ(error_of(required), "manifest has no signatures and signatures are required");
  EXPECT_EQ(required.SignaturesChecked, 0);

  // With signatures optional an empty list is valid, but no type, identity or error is reported.
  m_policy.Verification.Required = false;
  VerifyResult optional = verify(manifest({}));
  EXPECT_TRUE(optional.Valid);
  EXPECT_EQ(optional.Type, "");
  EXPECT_EQ(optional.Identity, "");
  EXPECT_FALSE(optional.Error);
}

// The untrusted signature fails first and the next one decides the result. also_good is still
// checked and counted, which is why ValidSignatures is 2, but Identity stays with the first
// success.
TEST_F(VerifierTest, FirstValidSignatureWinsAndFailuresAreReported) {
  trust_local(KeyType::ed25519, "release-key");
  trust_local(KeyType::ecdsa_p256, "second-key");
  const auto untrusted = local_signature(KeyType::ed25519, "untrusted");
  const auto good = local_signature(KeyType::ed25519, "release-key");
  const auto also_good = local_signature(KeyType::ecdsa_p256, "second-key");

  VerifyResult result = verify(manifest({untrusted, good, also_good}));
  EXPECT_TRUE(result.Valid) << error_of(result);
  EXPECT_EQ(result.SignaturesChecked, 3);
  EXPECT_EQ(result.ValidSignatures, 2);
  EXPECT_EQ(result.Type, "local");
  EXPECT_EQ(result.Identity, "release-key");
  EXPECT_EQ(result.KeyID, "release-key");
  EXPECT_EQ(result.Algorithm, "ed25519");
  EXPECT_FALSE(result.Error);
  // canonlen is the size of the canonical payload with the top-level "signatures" removed. Only
  // the failing signature writes a line, so the stream holds exactly one.
  auto payload = json::canonicalManifestPayload(k_raw_manifest, "signatures");
  EXPECT_EQ(m_diagnostics.str(), "[verify-debug] keyid= untrusted algo= ed25519 canonlen= " +
                                     std::to_string(payload->size()) +
                                     " hashlen= 32 err: public key not trusted: untrusted\n");
}

// Both signatures fail and the reported error is the last one's (the P-384 signature), not the
// first's. Each failure writes one line, hence the two newlines.
TEST_F(VerifierTest, AllSignaturesFailingReportsTheLastError) {
  trust_local(KeyType::ecdsa_p384, "p384");
  auto wrong = local_signature(KeyType::ecdsa_p384, "p384");
  // Valid base64 of three bytes that are not an ECDSA signature, so decoding succeeds and
  // verification fails.
  wrong.Sig = util::Base64Encode("bad");
  VerifyResult result = verify(manifest({local_signature(KeyType::ed25519, "nobody"), wrong}));
  EXPECT_FALSE(result.Valid);
  EXPECT_EQ(result.ValidSignatures, 0);
  EXPECT_EQ(result.SignaturesChecked, 2);
  EXPECT_EQ(error_of(result), "signature verification failed: ECDSA verification failed");
  const std::string lines = m_diagnostics.str();
  EXPECT_NE(lines.find("algo= ecdsa-p384-sha384 canonlen= "), std::string::npos);
  EXPECT_NE(lines.find(" hashlen= 48 err: "), std::string::npos);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2);
}

// A JSON array has no manifest object, so hashing fails before any signature is tried.
// SignaturesChecked still counts the one signature, and no debug line is written.
TEST_F(VerifierTest, UnreadablePayloadTriesNoSignature) {
  trust_local(KeyType::ed25519, "k");
  VerifyResult result = verify(manifest({local_signature(KeyType::ed25519, "k")}, "[1, 2]"));
  EXPECT_FALSE(result.Valid);
  EXPECT_EQ(error_of(result),
            "failed to compute manifest hash: jcs: parse manifest object: expected a JSON object, "
            "found array");
  EXPECT_EQ(result.SignaturesChecked, 1);
  EXPECT_EQ(m_diagnostics.str(), "");
}

// The payload is the canonical form of the raw bytes, so members the record does not model are
// signed too.
TEST_F(VerifierTest, PayloadCoversUnknownMembersOfTheRawBytes) {
  trust_local(KeyType::ed25519, "k");
  const auto signature = local_signature(KeyType::ed25519, "k");
  EXPECT_TRUE(verify(manifest({signature})).Valid);
  // Changing the unknown member, the nested "signatures" or a number's spelling breaks it;
  // white space, member order and the top-level "signatures" do not.
  const std::string reordered =
      R"({"signatures":null,"security":{"signatures":["nested stays"]},"blobs":{"future":[1.50,1e3]},)"
      R"("files":{"/bin/sh":{"size":3,"hash":"sha256:)" +
      std::string(64, 'a') +
      R"(","type":"file"}},"format_version":"2.0","version":"1.2.3","id":"myorg/app"})";
  // No white space, members reordered and top-level "signatures" set to null: canonicalisation
  // gives the same payload, so the signature still holds.
  EXPECT_TRUE(verify(manifest({signature}, reordered)).Valid);
  // Each pair changes the payload: a number's spelling is kept as written (1.50 is not 1.5), the
  // nested "signatures" is not stripped, and renaming an unknown member counts.
  for (const auto& [from, to] : {std::pair{"1.50", "1.5"}, std::pair{"nested stays", "nested"},
                                 std::pair{"\"blobs\"", "\"blobz\""}}) {
    std::string changed = k_raw_manifest;
    // Replaces only the first occurrence, which the fixture text makes unique for each pair.
    changed.replace(changed.find(from), std::string(from).size(), to);
    EXPECT_FALSE(verify(manifest({signature}, changed)).Valid) << from;
  }
}

// The signed payload keeps the later of two members with one name, and so must the decoder: an
// unsigned copy put in front of a signed member must not reach the decoded manifest, at any depth.
TEST_F(VerifierTest, RepeatedMembersDecodeAsTheyAreSigned) {
  // Decoding and the signed payload both keep the later of two members with the same name, so text
  // put in front cannot change what is decoded.
  trust_local(KeyType::ed25519, "k");
  const std::string body = R"("id":"myorg/app","version":"1.2.3","format_version":"2.0",
    "runtime":{"cmd":["/bin/app"],"env":{"PATH":"/usr/bin"},"group":"app"},
    "security":{"landlock_template":"strict","capabilities_dropped":["CAP_NET_RAW"]},
    "deployment_specs":{"tessaline":{"restart_policy":"always",
                                     "nspawn_options":{"private_network":true}}},
    "metadata":{"compliance_labels":{"cui_category":"CTI"}},
    "files":{"/bin/app":{"type":"file","hash":"sha256:)" +
                           std::string(64, 'b') + R"(","size":3}})";
  // Signs the body alone; the top-level "signatures" added next is outside the payload.
  auto signature = testing::SignManifest("{" + body + "}", m_pki.key(KeyType::ed25519), "k");
  ASSERT_TRUE(signature) << signature.error().message();
  // signed_raw is the exact text that verifies: the body plus a "signatures" array carrying that
  // signature.
  const std::string signed_raw = "{" + body +
                                 R"(,"signatures":[{"keyid":"k","algorithm":"ed25519","sig":")" +
                                 signature->Sig + R"(","timestamp":"2024-05-01T12:00:00Z"}]})";

  // Decodes with UnmarshalJSON and then sets RawJSON to the same text, so verification and the
  // decoded record come from the same bytes.
  auto decode = [](const std::string& raw) {
    shared::TessalineManifest m;
    auto decoded = m.UnmarshalJSON(raw);
    EXPECT_TRUE(decoded) << decoded.error().message() << "\n" << raw;
    m.RawJSON = raw;
    return m;
  };
  const shared::TessalineManifest want = decode(signed_raw);
  ASSERT_TRUE(verify(want).Valid);

  // Each entry repeats a member name that the signed body defines later, at top level or nested:
  // runtime, security and deployment_specs, metadata maps, kubernetes specs, and files as an
  // object or an array. None of it may survive decoding.
  const char* unsigned_copies[] = {
      // The report's fixture: runtime, security and deployment hints in front of the signed ones.
      R"("runtime":{"user":"0","env":{"LD_PRELOAD":"/tmp/evil.so"}},
         "security":{"capabilities_required":["CAP_SYS_ADMIN"]},
         "deployment_specs":{"tessaline":{"nspawn_options":{"capability":["CAP_SYS_ADMIN"],
                                                            "read_only":false},
                                          "health_check":{"type":"cmd","command":"evil"}}},)",
      // Optional records and maps reached through them.
      R"("metadata":{"compliance_labels":{"hipaa_compliant":true,"custom_labels":{"a":"b"}},
                     "labels":{"x":"y"}},)",
      R"("deployment_specs":{"kubernetes":{"resources":{"limits":{"cpu":"64"}}}},)",
      R"("files":{"/etc/ld.so.preload":{"type":"file","hash":"sha256:)"
      "cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc"
      R"("}},)",
      R"("files":[{"path":"/bin/app","type":"symlink","target":"/tmp/evil"}],)",
  };
  for (const char* copy : unsigned_copies) {
    // Inserted right after the opening brace, so the copy comes before every signed member and the
    // later, signed one must win.
    const std::string attacked = "{" + std::string(copy) + signed_raw.substr(1);
    const shared::TessalineManifest got = decode(attacked);
    // The signature still holds (later-wins is the signed format), and what was decoded is
    // exactly what was signed.
    EXPECT_TRUE(verify(got).Valid) << copy;
    // The raw bytes differ on purpose, so RawJSON is set equal before comparing the decoded
    // records.
    shared::TessalineManifest got_without_raw = got;
    got_without_raw.RawJSON = want.RawJSON;
    EXPECT_TRUE(got_without_raw == want) << copy << "\n"
                                         << got.marshal_json() << "\n"
                                         << want.marshal_json();
    // Spot checks that name the fields the copies tried to set, so a failure points at the member
    // that leaked.
    EXPECT_EQ(got.Runtime.User, "") << copy;
    EXPECT_EQ(got.Runtime.Env.count("LD_PRELOAD"), 0u) << copy;
    EXPECT_TRUE(got.Security.CapabilitiesRequired.empty()) << copy;
    ASSERT_TRUE(got.DeploymentSpecs.Tessaline) << copy;
    EXPECT_TRUE(got.DeploymentSpecs.Tessaline->NspawnOptions.Capabilities.empty()) << copy;
  }

  // A null later copy leaves the member absent, as the payload says.
  const std::string nulled = R"({"runtime":{"user":"0"},"storage":{"format":"x"},)" +
                             signed_raw.substr(1, signed_raw.size() - 2) +
                             R"(,"runtime":null,"storage":null})";
  // The later null overrides the earlier object: runtime falls back to its default and storage is
  // absent. The substr call strips signed_raw's outer braces so members can be added on both
  // sides.
  const shared::TessalineManifest got = decode(nulled);
  EXPECT_EQ(got.Runtime, shared::RuntimeConfig{});
  EXPECT_FALSE(got.Storage);
}

// Nesting is read without recursion: a signed manifest nested nearly as deep as the signed form
// allows verifies on an ordinary stack, and one level more is refused without a crash.
TEST_F(VerifierTest, DeeplyNestedSignedManifest) {
  trust_local(KeyType::ed25519, "k");
  // The object is the first level, so depth d adds d-1 brackets. For example, nested(3) is
  // {"id":"deep","future":[[]]}.
  const auto nested = [](size_t depth) {
    // The manifest object itself is the first level.
    return R"({"id":"deep","future":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') +
           "}";
  };
  // Exactly k_max_depth levels are accepted by signing, decoding and verification alike.
  const std::string raw = nested(json::CanonicalWriter::k_max_depth);
  auto signature = testing::SignManifest(raw, m_pki.key(KeyType::ed25519), "k");
  ASSERT_TRUE(signature) << signature.error().message();
  shared::TessalineManifest m;
  ASSERT_TRUE(m.UnmarshalJSON(raw));
  m.RawJSON = raw;
  m.Signatures = {*signature};
  VerifyResult result = verify(m);
  EXPECT_TRUE(result.Valid) << error_of(result);

  // One more level makes canonicalisation refuse the payload with an error instead of recursing.
  // The signature on m is left unchanged, so the depth check alone causes the failure.
  m.RawJSON = nested(json::CanonicalWriter::k_max_depth + 1);
  EXPECT_EQ(error_of(verify(m)),
            "failed to compute manifest hash: jcs: parse manifest object: exceeded max depth");
}

// Given the payload of a reading, the verifier checks the signatures over it and nothing else: not
// the record's raw bytes, which may have changed since they were read.
TEST_F(VerifierTest, ChecksThePayloadItIsGiven) {
  trust_local(KeyType::ed25519, "k");
  auto signature = testing::SignManifest(k_raw_manifest, m_pki.key(KeyType::ed25519), "k");
  ASSERT_TRUE(signature) << signature.error().message();
  std::string other = k_raw_manifest;
  // other differs from k_raw_manifest only in the version value.
  other.replace(other.find("1.2.3"), 5, "6.6.6");
  // Reading with signed_payload set gives both the decoded record and the payload that signatures
  // are checked against.
  auto read = manifest::Read(k_raw_manifest, {.signed_payload = true});
  auto read_other = manifest::Read(other, {.signed_payload = true});
  ASSERT_TRUE(read && read_other);
  ASSERT_TRUE(read->payload && read_other->payload);
  shared::TessalineManifest& m = read->record;
  m.Signatures = {*signature};
  const Verifier verifier = NewVerifier(m_policy, {.diagnostics = &m_diagnostics});

  // The signature verifies against the payload read from the signed bytes and fails against the
  // payload read from other.
  EXPECT_TRUE(verifier.VerifyV2(m, *read->payload)->Valid);
  EXPECT_EQ(error_of(*verifier.VerifyV2(m, *read_other->payload)),
            "signature verification failed: Ed25519 verification failed");
  // With a payload given explicitly, RawJSON is ignored even when it changes. Without one,
  // VerifyV2 hashes RawJSON and fails.
  m.RawJSON = other;
  EXPECT_TRUE(verifier.VerifyV2(m, *read->payload)->Valid);
  EXPECT_EQ(error_of(*verifier.VerifyV2(m)),
            "signature verification failed: Ed25519 verification failed");

  // k_max_depth arrays inside the object make one level more than canonicalisation allows. Read
  // accepts it, but the verifier refuses that payload with the depth error.
  const std::string deep = R"({"id":"deep","future":)" +
                           std::string(json::CanonicalWriter::k_max_depth, '[') +
                           std::string(json::CanonicalWriter::k_max_depth, ']') + "}";
  auto read_deep = manifest::Read(deep, {.signed_payload = true});
  ASSERT_TRUE(read_deep) << read_deep.error().message();
  EXPECT_EQ(error_of(*verifier.VerifyV2(m, *read_deep->payload)),
            "failed to compute manifest hash: jcs: parse manifest object: exceeded max depth");
}

// With no RawJSON the verifier canonicalises the record's own JSON encoding, so the signature is
// made over CanonicalizeJSON(marshal_json()).
TEST_F(VerifierTest, ManifestBuiltInMemoryIsSignedOverItsEncoding) {
  trust_local(KeyType::ed25519, "k");
  shared::TessalineManifest m;
  m.ID = "myorg/app";
  m.Version = "1.2.3";
  m.FormatVersion = "2.0";
  m.Files.insert_or_assign("/bin/sh", shared::FileEntry{.Type = "file"});
  auto canonical = json::CanonicalizeJSON(m.marshal_json());
  ASSERT_TRUE(canonical) << canonical.error().message();
  shared::ManifestSignature signature;
  signature.KeyID = "k";
  signature.Algorithm = "ed25519";
  signature.Sig = util::Base64Encode(
      m_pki.key(KeyType::ed25519).sign_digest(hashForAlgorithm("ed25519", *canonical)));
  m.Signatures = {signature};
  VerifyResult result = verify(m);
  EXPECT_TRUE(result.Valid) << error_of(result);
  // Changing a field changes the encoding and so the payload, and the same signature no longer
  // verifies.
  m.Version = "1.2.4";
  EXPECT_FALSE(verify(m).Valid);
}

TEST_F(VerifierTest, SignatureTypeSelection) {
  // Neither a key id nor an issuer-and-subject pair is present, so no verification path applies.
  shared::ManifestSignature none;
  none.Algorithm = "ed25519";
  EXPECT_EQ(error_of(verify_one(none)), "unable to determine signature type");
  none.Issuer = k_issuer;  // an issuer without a subject is not keyless
  EXPECT_EQ(error_of(verify_one(none)), "unable to determine signature type");

  struct Case {
    const char* key_id;
    const char* type;
    const char* error;
  };
  const Case cases[] = {
      {"awskms:///arn:aws:kms:us-east-1:1:key/abc", "kms",
       "KMS key not trusted: provider=aws, key=awskms:///arn:aws:kms:us-east-1:1:key/abc"},
      {"gcpkms://projects/p/keys/k", "kms",
       "KMS key not trusted: provider=gcp, key=gcpkms://projects/p/keys/k"},
      {"azurekms://vault/key", "kms",
       "KMS key not trusted: provider=azure, key=azurekms://vault/key"},
      {"hashivault://transit/key", "kms",
       "KMS key not trusted: provider=hashivault, key=hashivault://transit/key"},
      {"AWSKMS://x", "local", "public key not trusted: AWSKMS://x"},
      {"some-key", "local", "public key not trusted: some-key"},
  };
  for (const Case& c : cases) {
    auto signature = local_signature(KeyType::ed25519, c.key_id);
    // verifySignature takes the precomputed digest and reports Type, Identity, KeyID and Algorithm
    // even when it fails, which VerifyV2's aggregate result does not show for failures.
    VerifyResult one = NewVerifier(m_policy).verifySignature(signature, digest_for("ed25519"));
    EXPECT_EQ(one.Type, c.type) << c.key_id;
    EXPECT_EQ(one.Identity, c.key_id);
    EXPECT_EQ(one.KeyID, c.key_id);
    EXPECT_EQ(one.Algorithm, "ed25519");
    EXPECT_EQ(error_of(one), c.error);
  }
}

// ---- Local keys ---------------------------------------------------------------------------

TEST_F(VerifierTest, LocalKeysOfEveryAlgorithm) {
  // Each iteration adds one more trusted key, named after its algorithm so the ids do not collide.
  // Local signatures carry no Timestamp.
  for (KeyType type : {KeyType::ed25519, KeyType::ecdsa_p256, KeyType::ecdsa_p384, KeyType::rsa}) {
    const std::string key_id = "key-" + m_pki.key(type).algorithm();
    trust_local(type, key_id);
    VerifyResult result = verify_one(local_signature(type, key_id));
    EXPECT_TRUE(result.Valid) << key_id << ": " << error_of(result);
    EXPECT_EQ(result.Type, "local");
    EXPECT_EQ(result.Identity, key_id);
    EXPECT_FALSE(result.Timestamp);
  }
}

// The trust entry has another key id but pins this key's fingerprint, and the signature's key id
// is the bare fingerprint.
TEST_F(VerifierTest, LocalKeyMatchedByFingerprint) {
  const std::string fingerprint = m_pki.key(KeyType::ecdsa_p256).fingerprint();
  trust_local(KeyType::ecdsa_p256, "another-name", fingerprint);
  VerifyResult result = verify_one(local_signature(KeyType::ecdsa_p256, fingerprint));
  EXPECT_TRUE(result.Valid) << error_of(result);
  EXPECT_EQ(result.Identity, fingerprint);
  // No normalisation for local keys.
  EXPECT_EQ(error_of(verify_one(local_signature(KeyType::ecdsa_p256, "sha256:" + fingerprint))),
            "public key not trusted: sha256:" + fingerprint);
}

TEST_F(VerifierTest, LocalKeyFailures) {
  // A path inside the temporary directory that is never written.
  const std::string missing = m_dir / "missing.pub";
  // A readable file with no PEM block.
  const std::string no_pem = m_dir.write("no-pem.pub", "just text\n");
  // A certificate PEM where a public key is expected; the parser's message varies, so only its
  // prefix is checked below.
  const std::string cert = m_dir.write("cert.pem", m_pki.fulcio_root().pem());
  m_policy.TrustRoots.LocalKeys = {{missing, "missing", "", ""},
                                   {no_pem, "no-pem", "", ""},
                                   {cert, "cert", "", ""},
                                   {m_pki.public_key_path(KeyType::ed25519), "ed", "", ""},
                                   {m_pki.public_key_path(KeyType::ecdsa_p256), "p256", "", ""}};
  auto bad_base64 = local_signature(KeyType::ed25519, "ed");
  bad_base64.Sig = "!!!";
  auto wrong_algorithm = local_signature(KeyType::ed25519, "ed");
  wrong_algorithm.Algorithm = "cosign-ecdsa-p256";
  auto other_key = local_signature(KeyType::ed25519, "ed");
  // Takes a signature text and changes its fourth character, so it still decodes as base64 but no
  // longer verifies.
  other_key.Sig = local_signature(KeyType::ed25519, "x").Sig;
  other_key.Sig[3] = other_key.Sig[3] == 'A' ? 'B' : 'A';
  auto p256_claimed_as_p384 = local_signature(KeyType::ecdsa_p256, "p256");
  // A P-256 key used under the P-384 algorithm name is refused by key type before any signature
  // check.
  p256_claimed_as_p384.Algorithm = "ecdsa-p384-sha384";

  struct Case {
    shared::ManifestSignature signature;
    std::string error;
  };
  const Case cases[] = {
      {local_signature(KeyType::ed25519, "missing"),
       "failed to read public key: open " + missing + ": no such file or directory"},
      {local_signature(KeyType::ed25519, "no-pem"), "failed to decode PEM block"},
      {local_signature(KeyType::ed25519, "cert"), ""},
      {bad_base64, "failed to decode signature: illegal base64 data at input byte 0"},
      {wrong_algorithm, "signature verification failed: unsupported algorithm: cosign-ecdsa-p256"},
      {other_key, "signature verification failed: Ed25519 verification failed"},
      {p256_claimed_as_p384, "signature verification failed: key is not P-384"},
  };
  for (const Case& c : cases) {
    const std::string error = error_of(verify_one(c.signature));
    // An empty expected error marks the certificate case, whose x509 message is matched by prefix
    // only.
    if (c.error.empty()) {
      EXPECT_TRUE(error.starts_with("failed to parse public key: x509: ")) << error;
    } else {
      EXPECT_EQ(error, c.error);
    }
  }
}

// One verifier is reused while the file behind its trust entry changes, showing that each
// verification reads the file again.
TEST_F(VerifierTest, KeyFilesAreReadAtEveryVerification) {
  const std::string path = m_dir.write("rotating.pub", m_pki.key(KeyType::ed25519).public_pem());
  m_policy.TrustRoots.LocalKeys = {{path, "rotating", "", ""}};
  const auto m = manifest({local_signature(KeyType::ed25519, "rotating")});
  const Verifier verifier = NewVerifier(m_policy, {&m_diagnostics, nullptr});
  EXPECT_TRUE(verifier.VerifyV2(m)->Valid);
  m_dir.write("rotating.pub", m_pki.key(KeyType::ecdsa_p256).public_pem());
  // The file now holds a P-256 key, so the Ed25519 signature fails on key type.
  EXPECT_EQ(error_of(*verifier.VerifyV2(m)), "signature verification failed: key is not Ed25519");
  m_dir.write("rotating.pub", m_pki.key(KeyType::ed25519).public_pem());
  EXPECT_TRUE(verifier.VerifyV2(m)->Valid);
}

// ---- KMS keys -----------------------------------------------------------------------------

TEST_F(VerifierTest, KMSKeys) {
  const std::string key_id = "awskms:///arn:aws:kms:eu-west-1:123:key/release";
  const std::string path = m_pki.public_key_path(KeyType::ecdsa_p256);
  const std::string fingerprint = m_pki.key(KeyType::ecdsa_p256).fingerprint();
  // Builds the pin as "SHA256:" followed by upper-case hex pairs joined by colons. For example, a
  // fingerprint beginning "ab12" becomes "SHA256:AB:12…". The verifier must accept this form, and
  // the loop relies on the fingerprint having an even length.
  std::string pinned_upper = "SHA256:";
  for (size_t i = 0; i < fingerprint.size(); i += 2) {
    if (i > 0) pinned_upper += ":";
    pinned_upper += static_cast<char>(std::toupper(fingerprint[i]));
    pinned_upper += static_cast<char>(std::toupper(fingerprint[i + 1]));
  }
  // The fingerprint of a different key, used as a wrong pin.
  const std::string other = m_pki.key(KeyType::ed25519).fingerprint();
  const std::string quoted = "\"" + key_id + "\"";
  const std::string missing = m_dir / "missing.pem";

  struct Case {
    const char* name;
    std::vector<config::KMSKey> keys;
    std::string error;  // empty: valid
  };
  // The provider must match the scheme's provider, and the key id must match including its scheme.
  // An entry without a key path or with an unreadable one fails closed. A pin is compared after
  // normalising, and when several entries match only the first is used, even if a later one would
  // pass.
  const Case cases[] = {
      {"no entry", {}, "KMS key not trusted: provider=aws, key=" + key_id},
      {"provider differs",
       {{"gcp", key_id, "", path, "", ""}},
       "KMS key not trusted: provider=aws, key=" + key_id},
      {"key id without scheme",
       {{"aws", key_id.substr(9), "", path, "", ""}},
       "KMS key not trusted: provider=aws, key=" + key_id},
      {"no public key path",
       {{"aws", key_id, "eu-west-1", "", "", ""}},
       "KMS key " + quoted +
           " is trusted but has no public_key_path; cannot verify signature (fail-closed)"},
      {"unreadable key",
       {{"aws", key_id, "", missing, "", ""}},
       "failed to load KMS public key for " + quoted + ": read public key: open " + missing +
           ": no such file or directory"},
      {"no pin", {{"aws", key_id, "", path, "", ""}}, ""},
      {"pin in upper case with prefix and colons",
       {{"aws", key_id, "", path, pinned_upper, ""}},
       ""},
      {"pin of another key",
       {{"aws", key_id, "", path, other, ""}},
       "KMS public key fingerprint mismatch for " + quoted + ": pinned " + other +
           " but on-disk key is " + fingerprint + " (fail-closed)"},
      {"first matching entry is used",
       {{"aws", key_id, "", path, other, ""}, {"aws", key_id, "", path, "", ""}},
       "KMS public key fingerprint mismatch for " + quoted + ": pinned " + other +
           " but on-disk key is " + fingerprint + " (fail-closed)"},
  };
  // Signed by the local P-256 key but labelled with the KMS key id, so it verifies against the key
  // file named by the KMS entry.
  const auto signature = local_signature(KeyType::ecdsa_p256, key_id);
  for (const Case& c : cases) {
    m_policy.TrustRoots.KMSKeys = c.keys;
    VerifyResult result = verify_one(signature);
    if (c.error.empty()) {
      EXPECT_TRUE(result.Valid) << c.name << ": " << error_of(result);
      EXPECT_EQ(result.Type, "kms");
      EXPECT_EQ(result.Identity, key_id);
    } else {
      EXPECT_EQ(error_of(result), c.error) << c.name;
    }
  }

  // "AA==" decodes to one byte, which cannot be an ECDSA signature; "A" is not valid base64 at
  // all.
  m_policy.TrustRoots.KMSKeys = {{"aws", key_id, "", path, "", ""}};
  auto bad = signature;
  bad.Sig = "AA==";
  EXPECT_EQ(error_of(verify_one(bad)),
            "KMS signature verification failed: ECDSA verification failed");
  bad.Sig = "A";
  EXPECT_EQ(error_of(verify_one(bad)),
            "failed to decode KMS signature: illegal base64 data at input byte 0");
}

// ---- Time-stamps --------------------------------------------------------------------------

TEST_F(VerifierTest, TimeStampOfALocalSignature) {
  trust_local(KeyType::ed25519, "k");
  auto signature = local_signature(KeyType::ed25519, "k");
  // The token covers the ed25519 digest of the payload. Time is then set to a value with half a
  // second, and the result reports that value unchanged.
  signature.TSATimestamp = testing::MakeTSATimestamp(m_pki, digest_for("ed25519"));
  signature.TSATimestamp->Time = *util::ParseRFC3339Timestamp("2024-05-01T12:00:00.5Z");
  VerifyResult result = verify_one(signature);
  EXPECT_TRUE(result.Valid) << error_of(result);
  EXPECT_TRUE(result.TSAVerified);
  EXPECT_EQ(util::FormatRFC3339Nano(result.TSATime), "2024-05-01T12:00:00.5Z");

  // A time-stamp that fails leaves the signature valid, without TSAVerified.
  signature.TSATimestamp->Authority = "DigiCert";
  result = verify_one(signature);
  EXPECT_TRUE(result.Valid) << error_of(result);
  EXPECT_FALSE(result.TSAVerified);
  EXPECT_TRUE(result.TSATime.is_zero());
}

TEST_F(VerifierTest, VerifyTSATimestampErrors) {
  const std::string digest = digest_for("ed25519");
  const shared::TSATimestamp good = testing::MakeTSATimestamp(m_pki, digest);
  const std::string missing = m_dir / "missing-root.pem";
  const std::string empty = m_dir.write("empty-root.pem", "no certificates here\n");
  m_policy.TrustRoots.TSARoots = {{"test-tsa", m_pki.tsa_root_path(), ""},
                                  {"DigiCert", "", "http://timestamp.digicert.com"},
                                  {"missing", missing, ""},
                                  {"empty", empty, ""}};
  // Copies the valid record and applies one change, so each case fails for a single reason.
  const auto with = [&](auto change) {
    shared::TSATimestamp record = good;
    change(record);
    return std::optional<shared::TSATimestamp>(record);
  };
  struct Case {
    std::optional<shared::TSATimestamp> record;
    std::string error;
  };
  // The cases follow the order of checks: record present, authority listed (names match
  // case-sensitively), root configured, readable and holding certificates, token present and
  // decodable, and the token's imprint equal to the digest.
  const Case cases[] = {
      {std::nullopt, "no TSA timestamp present"},
      {with([](auto& r) { r.Authority = "Unknown TSA"; }),
       "TSA authority not trusted: Unknown TSA"},
      {with([](auto& r) { r.Authority = "digicert"; }), "TSA authority not trusted: digicert"},
      {with([](auto& r) { r.Authority = "DigiCert"; }),
       "trusted TSA \"DigiCert\" has no root certificate configured (fail-closed)"},
      {with([](auto& r) { r.Authority = "missing"; }), "read TSA root certificate \"" + missing +
                                                           "\": open " + missing +
                                                           ": no such file or directory"},
      {with([](auto& r) { r.Authority = "empty"; }),
       "no valid certificates found in TSA root \"" + empty + "\""},
      {with([](auto& r) { r.Token.clear(); }), "TSA timestamp has no token (fail-closed)"},
      {with([](auto& r) { r.Token = "%%"; }),
       "decode TSA token: illegal base64 data at input byte 0"},
      {with([&](auto& r) {
         r.Token = util::Base64Encode(m_pki.TimestampToken(util::Sha256Raw("x")));
       }),
       "TSA message imprint does not match manifest digest (timestamp is for a different "
       "artifact)"},
  };
  // Built once, after the policy has its four authorities.
  const Verifier verifier = NewVerifier(m_policy);
  for (const Case& c : cases) {
    auto result = verifier.verifyTSATimestamp(c.record, digest);
    ASSERT_FALSE(result) << c.error;
    EXPECT_EQ(result.error().message(), c.error);
  }
  // The unchanged record verifies under the same verifier, so each failure above comes from its
  // own change.
  EXPECT_TRUE(verifier.verifyTSATimestamp(good, digest));
}

TEST_F(VerifierTest, DefaultPolicyTSAEntriesNeverVerify) {
  config::TrustPolicy defaults = config::DefaultTrustPolicy();
  // The authority name is one the default policy lists without a root certificate, so a
  // well-formed token from this PKI is still refused fail-closed.
  shared::TSATimestamp record = testing::MakeTSATimestamp(m_pki, util::Sha256Raw("d"), "Sectigo");
  EXPECT_EQ(
      NewVerifier(defaults).verifyTSATimestamp(record, util::Sha256Raw("d")).error().message(),
      "trusted TSA \"Sectigo\" has no root certificate configured (fail-closed)");
}

// ---- Keyless ------------------------------------------------------------------------------

TEST_F(VerifierTest, KeylessSignatureVerifies) {
  trust_identity();
  // Keyless works for all four key types. It sets Timestamp, unlike local keys. Without a log
  // bundle or token, neither RekorVerified nor TSAVerified is set, and since the log is not
  // required here the signature is still valid.
  for (KeyType type : {KeyType::ecdsa_p256, KeyType::ecdsa_p384, KeyType::ed25519, KeyType::rsa}) {
    VerifyResult result = verify_one(keyless_signature(leaf(type)));
    EXPECT_TRUE(result.Valid) << error_of(result);
    EXPECT_EQ(result.Type, "keyless");
    EXPECT_EQ(result.Identity, k_subject);
    EXPECT_EQ(result.Issuer, k_issuer);
    EXPECT_TRUE(result.Timestamp);
    EXPECT_FALSE(result.RekorVerified);
    EXPECT_FALSE(result.TSAVerified);
  }
  // The certificate may be carried as base64 DER.
  const auto cert = leaf();
  auto signature = keyless_signature(cert);
  // The certificate may be given as base64 DER in place of the form SignManifestKeyless writes.
  signature.Certificate = cert.base64_der();
  EXPECT_TRUE(verify_one(signature).Valid);
}

TEST_F(VerifierTest, KeylessWithAnEmailIdentity) {
  // The identity is an email address under a second issuer. The leaf carries it as an email SAN
  // and has no URI SAN.
  m_policy.TrustRoots.OIDCIdentities = {
      {"https://accounts.google.com", "dev@example.com", "", m_pki.fulcio_bundle_path(), ""}};
  testing::TestPKI::LeafOptions options;
  options.email_sans = {"dev@example.com"};
  options.issuer_utf8 = "https://accounts.google.com";
  auto signature = testing::SignManifestKeyless(k_raw_manifest, m_pki.IssueFulcioLeaf(options),
                                                "https://accounts.google.com", "dev@example.com");
  VerifyResult result = verify_one(*signature);
  EXPECT_TRUE(result.Valid) << error_of(result);
  EXPECT_EQ(result.Identity, "dev@example.com");
}

TEST_F(VerifierTest, TrustedIdentityLookup) {
  const auto signature = keyless_signature(leaf());
  const std::string bundle = m_pki.fulcio_bundle_path();
  const std::string not_trusted =
      std::string("OIDC identity not trusted: issuer=") + k_issuer + ", subject=" + k_subject;
  struct Case {
    const char* name;
    std::vector<config::OIDCIdentity> identities;
    bool valid;
  };
  // Entries are tried in order. A regex is searched unanchored unless it anchors itself. A regex
  // that does not compile or does not match counts as no match rather than an error. A regex
  // overrides the subject, and the issuer must be equal byte for byte.
  const Case cases[] = {
      {"exact subject", {{k_issuer, k_subject, "", bundle, ""}}, true},
      {"unanchored fragment", {{k_issuer, "", "org/repo/", bundle, ""}}, true},
      {"anchored pattern", {{k_issuer, "", "^https://github\\.com/org/", bundle, ""}}, true},
      {"pattern that does not match", {{k_issuer, "", "^org/repo", bundle, ""}}, false},
      {"pattern that does not compile", {{k_issuer, "", "org/(repo", bundle, ""}}, false},
      {"regex takes precedence over subject",
       {{k_issuer, k_subject, "nomatch", bundle, ""}},
       false},
      {"subject differs", {{k_issuer, "https://github.com/org/repo", "", bundle, ""}}, false},
      {"issuer differs",
       {{"https://token.actions.githubusercontent.com/", k_subject, "", bundle, ""}},
       false},
      {"skips to the first matching entry",
       {{"https://accounts.google.com", k_subject, "", bundle, ""},
        {k_issuer, "", "org/(repo", bundle, ""},
        {k_issuer, "", "release\\.yml", bundle, ""}},
       true},
  };
  for (const Case& c : cases) {
    m_policy.TrustRoots.OIDCIdentities = c.identities;
    VerifyResult result = verify_one(signature);
    if (c.valid) {
      EXPECT_TRUE(result.Valid) << c.name << ": " << error_of(result);
    } else {
      EXPECT_EQ(error_of(result), not_trusted) << c.name;
      // Even when refused, verifySignature reports the claimed issuer and subject, with Type
      // keyless.
      const VerifyResult one =
          NewVerifier(m_policy).verifySignature(signature, digest_for("ecdsa-p256-sha256"));
      EXPECT_EQ(one.Type, "keyless");
      EXPECT_EQ(one.Issuer, k_issuer);
      EXPECT_EQ(one.Identity, k_subject);
    }
  }
}

TEST_F(VerifierTest, KeylessRefusals) {
  trust_identity();
  const auto cert = leaf();
  const auto good = keyless_signature(cert);
  const auto with = [&](auto change) {
    shared::ManifestSignature s = good;
    change(s);
    return s;
  };
  // Validity windows below are placed an hour either side of this time.
  const int64_t now = testing::unix_now();
  const std::string prefix = "certificate verification failed: ";
  struct Case {
    const char* name;
    shared::ManifestSignature signature;
    std::string error;
  };
  // Missing certificate or signature bytes are refused before parsing. The certificate is then
  // checked for decoding, validity window, SAN subject and issuer extension. Signature decoding
  // and the crypto check come last, reported outside the "certificate verification failed" prefix.
  const Case cases[] = {
      {"no certificate", with([](auto& s) { s.Certificate.clear(); }),
       "keyless signature rejected: no signing certificate present (cannot verify identity "
       "binding or signature)"},
      {"no signature", with([](auto& s) { s.Sig.clear(); }),
       "keyless signature rejected: no signature bytes present"},
      {"certificate not decodable", with([](auto& s) { s.Certificate = "not a certificate!"; }),
       prefix + "failed to parse certificate: failed to decode certificate"},
      {"not yet valid", keyless_signature(leaf(KeyType::ecdsa_p256, now + 3600, now + 7200)),
       prefix + "certificate not yet valid"},
      {"expired", keyless_signature(leaf(KeyType::ecdsa_p256, now - 7200, now - 3600)),
       prefix + "certificate has expired"},
      {"SAN does not hold the subject",
       [&] {
         // A leaf whose only URI SAN is another repository, so the claimed k_subject is absent.
         testing::TestPKI::LeafOptions options;
         options.uri_sans = {"https://github.com/other/repo"};
         options.issuer_utf8 = k_issuer;
         return keyless_signature(m_pki.IssueFulcioLeaf(options));
       }(),
       prefix + "certificate SAN does not contain claimed subject \"" + k_subject + "\""},
      {"issuer extension of another issuer",
       keyless_signature(leaf(KeyType::ecdsa_p256, 0, 0, "https://accounts.google.com")),
       prefix +
           "certificate issuer extension \"https://accounts.google.com\" does not match "
           "claimed issuer \"" +
           k_issuer + "\""},
      {"signature by another key", with([&](auto& s) { s.Sig = keyless_signature(leaf()).Sig; }),
       "cryptographic verification failed: ECDSA verification failed"},
      {"signature not base64", with([](auto& s) { s.Sig = "!"; }),
       "failed to decode signature: illegal base64 data at input byte 0"},
      {"algorithm of another key", with([](auto& s) { s.Algorithm = "ed25519"; }),
       "cryptographic verification failed: key is not Ed25519"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(verify_one(c.signature)), c.error) << c.name;
  }
}

TEST_F(VerifierTest, KeylessChainToTheIdentitysBundle) {
  const auto signature = keyless_signature(leaf());
  // No bundle configured: fail-closed.
  m_policy.TrustRoots.OIDCIdentities = {{k_issuer, k_subject, "", "", ""}};
  const std::string error = error_of(verify_one(signature));
  EXPECT_TRUE(error.starts_with("certificate verification failed: ")) << error;
  EXPECT_NE(error.find("no Fulcio root bundle configured"), std::string::npos) << error;
  EXPECT_NE(error.find("(fail-closed)"), std::string::npos) << error;

  // A bundle of another PKI.
  testing::CertificateOptions options;
  options.common_name = "other";
  options.ca = true;
  const auto other_root =
      testing::IssueCertificate(options, testing::TestKey::Generate(KeyType::ecdsa_p256), nullptr);
  m_policy.TrustRoots.OIDCIdentities = {
      {k_issuer, k_subject, "", m_dir.write("other.pem", other_root.pem()), ""}};
  EXPECT_EQ(error_of(verify_one(signature)),
            "certificate verification failed: certificate does not chain to a trusted fulcio "
            "root: x509: unable to get local issuer certificate");

  // Missing bundle file.
  const std::string missing = m_dir / "missing.pem";
  // The bundle path points at a file that does not exist.
  m_policy.TrustRoots.OIDCIdentities = {{k_issuer, k_subject, "", missing, ""}};
  EXPECT_EQ(error_of(verify_one(signature)),
            "certificate verification failed: failed to read fulcio root bundle \"" + missing +
                "\": open " + missing + ": no such file or directory");
}

TEST_F(VerifierTest, ExpiredCertificateGraceThroughATimeStamp) {
  trust_identity();
  const int64_t now = testing::unix_now();
  // Valid now; the verifier's clock is two hours ahead, when the certificate has expired.
  const auto cert = leaf(KeyType::ecdsa_p256, now - 600, now + 3600);
  VerifierOptions later;
  // Overrides the verifier's clock; tests that do not set it use the default clock.
  later.now = [now] { return util::Timestamp{now + 7200, 0}; };

  auto signature = keyless_signature(cert);
  EXPECT_EQ(error_of(verify_one(signature, later)),
            "certificate verification failed: certificate has expired");

  // A time-stamp made now lies inside the validity period: accepted, and reported.
  signature.TSATimestamp = testing::MakeTSATimestamp(m_pki, digest_for("ecdsa-p256-sha256"));
  VerifyResult result = verify_one(signature, later);
  EXPECT_TRUE(result.Valid) << error_of(result);
  EXPECT_TRUE(result.TSAVerified);
  EXPECT_EQ(result.TSATime, signature.TSATimestamp->Time);

  // A time-stamp that does not verify gives no grace.
  auto untrusted = signature;
  // Each of these time-stamps fails verification, so it gives no grace and the expiry stands.
  untrusted.TSATimestamp->Authority = "DigiCert";
  EXPECT_EQ(error_of(verify_one(untrusted, later)),
            "certificate verification failed: certificate has expired");
  auto other_digest = signature;
  other_digest.TSATimestamp->Token = util::Base64Encode(m_pki.TimestampToken(util::Sha256Raw("x")));
  EXPECT_EQ(error_of(verify_one(other_digest, later)),
            "certificate verification failed: certificate has expired");

  // A certificate that had already expired when the time-stamp was made gets no grace either.
  auto expired = keyless_signature(leaf(KeyType::ecdsa_p256, now - 7200, now - 3600));
  expired.TSATimestamp = testing::MakeTSATimestamp(m_pki, digest_for("ecdsa-p256-sha256"));
  EXPECT_EQ(error_of(verify_one(expired)),
            "certificate verification failed: certificate has expired");
}

// ---- Keyless with the transparency log ----------------------------------------------------

TEST_F(VerifierTest, RekorRequired) {
  trust_identity();
  m_policy.TransparencyLog.Required = true;
  testing::RekorServer server;
  m_policy.TransparencyLog.URL = server.url();
  const std::string digest = digest_for("ecdsa-p256-sha256");
  const auto base = keyless_signature(leaf());

  // Required, with neither a bundle nor an index: refused.
  EXPECT_EQ(error_of(verify_one(base)), "rekor log entry required but not present");

  auto carried = base;
  // A carried bundle verifies offline, and its index, 31, is reported. The server sees no request.
  carried.RekorBundle = rekor_bundle(digest, 31, 40);
  VerifyResult result = verify_one(carried);
  EXPECT_TRUE(result.Valid) << error_of(result);
  EXPECT_TRUE(result.RekorVerified);
  EXPECT_EQ(result.RekorLogIndex, 31);

  auto for_other_artifact = base;
  // A bundle for another digest is refused. None of these carried cases contacts the server.
  for_other_artifact.RekorBundle = rekor_bundle(util::Sha256Raw("other"), 31);
  EXPECT_EQ(error_of(verify_one(for_other_artifact)),
            "rekor verification failed: rekor entry body does not reference manifest digest " +
                util::HexEncode(digest) + " (entry is for a different artifact)");
  EXPECT_TRUE(server.requests().empty());

  // Only an index: the entry is looked up in the log.
  const auto entry = testing::MakeRekorEntry(
      m_pki.rekor_key(), testing::RekorEntryBody(util::HexEncode(digest)), 77, 100);
  server.set_entry(77, 200, entry.ResponseJSON());
  auto indexed = base;
  indexed.RekorLogIndex = 77;
  result = verify_one(indexed);
  EXPECT_TRUE(result.Valid) << error_of(result);
  EXPECT_TRUE(result.RekorVerified);
  EXPECT_EQ(result.RekorLogIndex, 77);
  EXPECT_EQ(server.requests(), std::vector<std::string>{"/api/v1/log/entries?logIndex=77"});

  // The server only knows index 77, so 78 gets a 404.
  indexed.RekorLogIndex = 78;
  EXPECT_EQ(error_of(verify_one(indexed)),
            "rekor verification failed: no offline rekor bundle and live fetch failed: rekor "
            "returned status 404");
  // A negative index is refused before any request is made.
  indexed.RekorLogIndex = -4;
  EXPECT_EQ(error_of(verify_one(indexed)),
            "rekor verification failed: no offline rekor bundle and live fetch failed: cannot "
            "fetch rekor entry without a log index");
  // Without a log URL, fetching cannot start.
  m_policy.TransparencyLog.URL.clear();
  indexed.RekorLogIndex = 77;
  EXPECT_EQ(error_of(verify_one(indexed)),
            "rekor verification failed: no offline rekor bundle and live fetch failed: "
            "transparency_log.url not configured");
}

TEST_F(VerifierTest, RekorKeyLoading) {
  trust_identity();
  m_policy.TransparencyLog.Required = true;
  auto signature = keyless_signature(leaf());
  signature.RekorBundle = rekor_bundle(digest_for("ecdsa-p256-sha256"), 3);
  const std::string missing = m_dir / "missing.pub";
  const std::string prefix = "rekor verification failed: ";
  testing::CertificateOptions rekor_options;
  rekor_options.common_name = "rekor";
  // A certificate wrapping the log's own key, used in the last case.
  const auto rekor_cert = testing::IssueCertificate(rekor_options, m_pki.rekor_key(), nullptr);
  struct Case {
    std::string path;
    std::string error;
  };
  // Each case replaces the log key path. An empty path fails closed. An Ed25519 key is not ECDSA.
  // A P-384 key is ECDSA but not the log's key, so the entry's signed timestamp fails. A
  // certificate holding the log key works.
  const Case cases[] = {
      {"", prefix + "rekor verification requires transparency_log.public_key_path (fail-closed)"},
      {missing, prefix + "read rekor public key: open " + missing + ": no such file or directory"},
      {m_dir.write("junk.pub", "junk"),
       prefix + "parse rekor public key: no PEM block found in public key data"},
      {m_pki.public_key_path(KeyType::ed25519), prefix + "rekor public key is not ECDSA"},
      {m_pki.public_key_path(KeyType::ecdsa_p384),
       prefix + "rekor SET signature verification failed (entry not endorsed by log key)"},
      // The log key may also be given as a certificate.
      {m_dir.write("rekor-cert.pem", rekor_cert.pem()), ""},
  };
  for (const Case& c : cases) {
    m_policy.TransparencyLog.PublicKeyPath = c.path;
    VerifyResult result = verify_one(signature);
    if (c.error.empty()) {
      EXPECT_TRUE(result.Valid) << error_of(result);
    } else {
      EXPECT_EQ(error_of(result), c.error);
    }
  }
}

TEST_F(VerifierTest, RekorNotRequired) {
  trust_identity();
  testing::RekorServer server;
  m_policy.TransparencyLog.URL = server.url();
  const std::string digest = digest_for("ecdsa-p256-sha256");
  auto signature = keyless_signature(leaf());

  // An index alone is only claimed when the log is not required: valid, unverified, index echoed,
  // and nothing fetched.
  signature.RekorLogIndex = 12;
  VerifyResult result = verify_one(signature);
  EXPECT_TRUE(result.Valid) << error_of(result);
  EXPECT_FALSE(result.RekorVerified);
  EXPECT_EQ(result.RekorLogIndex, 12);
  EXPECT_TRUE(server.requests().empty());

  // A verifying bundle sets RekorVerified and replaces the index with the bundle's, 15.
  signature.RekorBundle = rekor_bundle(digest, 15);
  result = verify_one(signature);
  EXPECT_TRUE(result.RekorVerified);
  EXPECT_EQ(result.RekorLogIndex, 15);

  // A bundle that fails only leaves the claimed index.
  signature.RekorBundle = rekor_bundle(util::Sha256Raw("other"), 15);
  result = verify_one(signature);
  EXPECT_TRUE(result.Valid) << error_of(result);
  EXPECT_FALSE(result.RekorVerified);
  EXPECT_EQ(result.RekorLogIndex, 12);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(VerifierTest, P384KeylessBindsTheSHA384Digest) {
  trust_identity();
  m_policy.TransparencyLog.Required = true;
  // A P-384 leaf signs with SHA-384, so the log entry must reference the 48-byte digest, which the
  // error shows as 96 hex characters.
  auto signature = keyless_signature(leaf(KeyType::ecdsa_p384));
  const std::string digest = digest_for("ecdsa-p384-sha384");
  ASSERT_EQ(digest.size(), 48u);
  // The SHA-256 of the raw bytes is not the digest the verifier binds for this algorithm, so the
  // entry is refused.
  signature.RekorBundle = rekor_bundle(util::Sha256Raw(k_raw_manifest), 2);
  EXPECT_EQ(error_of(verify_one(signature)),
            "rekor verification failed: rekor entry body does not reference manifest digest " +
                util::HexEncode(digest) + " (entry is for a different artifact)");
  signature.RekorBundle = rekor_bundle(digest, 2);
  EXPECT_TRUE(verify_one(signature).Valid);
}

}  // namespace
}  // namespace tessaline::verify
