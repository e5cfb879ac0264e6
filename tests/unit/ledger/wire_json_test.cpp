/*
 * Tests the JSON encoding and decoding of the ledger's wire types. EncodeJSON is compared with
 * exact text to pin down member order and which members are left out when empty or unset. Every
 * sample fixture file is decoded with DecodeObject or DecodeList, encoded again and compared as
 * parsed JSON. Lenient and malformed inputs then fix what decoding tolerates and the exact error
 * text, including the path to the offending member.
 */
#include "ledger/wire_json.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "ledger/wire_types.hpp"
#include "support/loopback_ledger.hpp"

namespace tessaline::ledger {
namespace {

// Dereferences without a check, so only valid time texts may be passed.
util::Timestamp at(const char* text) { return *util::ParseRFC3339Timestamp(text); }

TEST(WireJSONTest, MembersInOrderWithTheirOmitRules) {
  DeploymentEvent reported;
  reported.ImageDigest = "nginx-alpine";
  reported.Checks = {"attestation", "cve_scan"};
  reported.Error = "blocked";
  // The fraction .120 is written as .12, with trailing zeros trimmed.
  reported.Timestamp = at("2026-12-15T10:30:00.120Z");

  Attestation attestation;
  // The expected text shows the signer members as identity, type, key_id and role. The first
  // signer leaves key_id empty, so it is dropped.
  attestation.Signers = {{"a@example", "key", "", "builder"},
                         {"b@example", "key", "K1", "release"}};
  attestation.ExpiresAt = at("2027-01-01T00:00:00Z");
  // One nanosecond keeps all nine fraction digits.
  attestation.CreatedAt = at("2026-01-01T00:00:00.000000001Z");

  ComplianceStatus status;
  // A present but default FIPSStatus is still written, so omission depends on presence, not on
  // value.
  status.FIPS = FIPSStatus{};
  status.Labels.CMMCLevel = 2;

  VerifyResult verified;
  verified.CVESummary = CVESummary{1, 2, 3, 4, 10};

  ProvenanceNode node;
  // 12:00 at +02:00 is written as 10:00 in UTC. This differs from CVEReport's scan_date, which
  // keeps its offset.
  node.Timestamps.ConvertedAt = at("2026-05-01T12:00:00+02:00");
  node.Manifest = ManifestProvenance{};

  SignatureInfo signature;
  signature.KeyID = "K1";
  signature.RekorIndex = 7;

  CVE cve;
  cve.Score = 9.8;

  struct Case {
    const char* what;
    std::string got;
    std::string want;
  };
  // Scalar members are written even when empty. Lists such as signers and trust_chain are written
  // as [] when empty. checks, error, key_id and expires_at are dropped when empty or unset, as are
  // the optional cve_summary, fips and manifest. Labels and timestamps with nothing set become {}.
  const Case cases[] = {
      {"event as the node sends it", EncodeJSON(DeploymentEvent{}),
       R"({"id":"","image_digest":"","image_name":"","node_id":"","action":"","actor":"",)"
       R"("timestamp":"0001-01-01T00:00:00Z","result":""})"},
      {"event with checks and error", EncodeJSON(reported),
       R"({"id":"","image_digest":"nginx-alpine","image_name":"","node_id":"","action":"",)"
       R"("actor":"","timestamp":"2026-12-15T10:30:00.12Z","result":"",)"
       R"("checks":["attestation","cve_scan"],"error":"blocked"})"},
      {"empty attestation", EncodeJSON(Attestation{}),
       R"({"image_digest":"","predicate_type":"","trust_level":"","signers":[],)"
       R"("created_at":"0001-01-01T00:00:00Z","signature_count":0})"},
      {"attestation with expiry and signers", EncodeJSON(attestation),
       R"({"image_digest":"","predicate_type":"","trust_level":"","signers":[)"
       R"({"identity":"a@example","type":"key","role":"builder"},)"
       R"({"identity":"b@example","type":"key","key_id":"K1","role":"release"}],)"
       R"("created_at":"2026-01-01T00:00:00.000000001Z","expires_at":"2027-01-01T00:00:00Z",)"
       R"("signature_count":0})"},
      {"empty labels", EncodeJSON(ComplianceLabels{}), "{}"},
      {"status with FIPS", EncodeJSON(status),
       R"({"image_digest":"","overall":"","frameworks":[],"cve_summary":{"critical":0,)"
       R"("high":0,"medium":0,"low":0,"total":0},"has_sbom":false,"has_attestation":false,)"
       R"("score":0,"labels":{"cmmc_level":2},"fips":{"enabled":false,"provider_verified":false}})"},
      {"verify result", EncodeJSON(VerifyResult{}), R"({"valid":false,"trust_chain":[]})"},
      {"verify result with counts", EncodeJSON(verified),
       R"({"valid":false,"trust_chain":[],"cve_summary":{"critical":1,"high":2,"medium":3,)"
       R"("low":4,"total":10}})"},
      {"empty provenance node", EncodeJSON(ProvenanceNode{}),
       R"({"digest":"","kind":"","timestamps":{}})"},
      {"node with a time and a manifest", EncodeJSON(node),
       R"({"digest":"","kind":"","timestamps":{"converted_at":"2026-05-01T10:00:00Z"},)"
       R"("manifest":{"digest":"","id":"","source":{"registry":"","repository":"","digest":"",)"
       R"("pulled_at":"0001-01-01T00:00:00Z","registry_type":""},"conversion":{"tool":"",)"
       R"("version":"","mode":"","converted_at":"0001-01-01T00:00:00Z"},"artifacts":[],)"
       R"("signatures":[]}})"},
      {"signature info", EncodeJSON(signature),
       R"({"keyid":"K1","algorithm":"","timestamp":"0001-01-01T00:00:00Z","has_tsa":false,)"
       R"("rekor_idx":7})"},
      {"provenance", EncodeJSON(Provenance{}),
       R"({"root_digest":"","nodes":[],"edges":[],"generated_at":"0001-01-01T00:00:00Z"})"},
      {"cve", EncodeJSON(cve),
       R"({"id":"","severity":"","score":9.8,"package":"","version":"","description":""})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

// Reads the whole file. A file that cannot be opened yields an empty string rather than an error.
std::string read(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Decodes `text` as T (or a list of T) and encodes it again.
template <class T>
std::function<util::Result<nlohmann::json>(const std::string&)> round_trip(bool list) {
  // List mode decodes an array and encodes each element again. Each encoded text is parsed back,
  // so the comparison is between JSON values, where whitespace and key order do not matter.
  return [list](const std::string& text) -> util::Result<nlohmann::json> {
    if (list) {
      TRY_ASSIGN(auto values, DecodeList<T>(text));
      nlohmann::json out = nlohmann::json::array();
      for (const auto& value : values) out.push_back(nlohmann::json::parse(EncodeJSON(value)));
      return out;
    }
    TRY_ASSIGN(auto value, DecodeObject<T>(text));
    return nlohmann::json::parse(EncodeJSON(value));
  };
}

// Every sample answer holds exactly the members its type writes, so reading and writing it again
// gives the same document: a key misspelt, dropped or omitted wrongly shows up here.
TEST(WireJSONTest, SampleAnswersSurviveReadingAndWriting) {
  namespace fs = std::filesystem;
  // The fixture paths under v1 mirror the API routes, so each relative path chooses the type to
  // decode.
  const fs::path root = fs::path(testing::SampleLedgerFixtures()) / "v1";
  size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::string relative = fs::relative(entry.path(), root).string();
    std::function<util::Result<nlohmann::json>(const std::string&)> codec;
    // The list and verify suffixes are tested before the attestations/ prefix, because those files
    // also sit under it.
    if (relative.ends_with("/list.json")) {
      codec = round_trip<Attestation>(true);
    } else if (relative.ends_with("/verify.json")) {
      codec = round_trip<VerifyResult>(false);
    } else if (relative.starts_with("attestations/")) {
      codec = round_trip<Attestation>(false);
    } else if (relative.starts_with("cves/")) {
      codec = round_trip<CVEReport>(false);
    } else if (relative.starts_with("sboms/")) {
      codec = round_trip<SBOM>(false);
    } else if (relative.starts_with("compliance/")) {
      codec = round_trip<ComplianceStatus>(false);
    } else if (relative.starts_with("provenance/")) {
      codec = round_trip<Provenance>(false);
    } else if (relative.starts_with("deployments")) {
      codec = round_trip<DeploymentEvent>(true);
    } else if (relative == "workloads.json") {
      codec = round_trip<WorkloadStatus>(true);
    } else {
      // An unmapped file fails the test rather than being skipped, so each new fixture needs a
      // type here.
      ADD_FAILURE() << "no type for " << relative;
      continue;
    }
    std::string text = read(entry.path());
    auto again = codec(text);
    ASSERT_TRUE(again) << relative << ": " << again.error().message();
    EXPECT_EQ(*again, nlohmann::json::parse(text)) << relative;
    ++files;
  }
  // A floor on the file count keeps an empty walk from passing with nothing checked.
  EXPECT_GE(files, 25u);
}

TEST(WireJSONTest, ReadingIsLenientAboutWhatIsNotThere) {
  // Unknown members (however nested), nulls and missing members.
  auto attestation = DecodeObject<Attestation>(R"({
    "image_digest": "x", "future": {"a": [1, {"b": [[[]]]}]}, "trust_level": null,
    "signers": [null, {"identity": "i", "extra": true}], "expires_at": null,
    "metadata": {"k": "v", "n": null}, "signature_count": 3})");
  ASSERT_TRUE(attestation) << attestation.error().message();
  EXPECT_EQ(attestation->ImageDigest, "x");
  // A null member leaves the default value.
  EXPECT_EQ(attestation->TrustLevel, "");
  ASSERT_EQ(attestation->Signers.size(), 2u);
  // A null list element becomes a default Signer, so the list keeps its length.
  EXPECT_EQ(attestation->Signers[0], Signer{});
  EXPECT_EQ(attestation->Signers[1].Identity, "i");
  EXPECT_FALSE(attestation->ExpiresAt);
  EXPECT_TRUE(attestation->CreatedAt.is_zero());
  // A null map value becomes an empty string.
  EXPECT_EQ(attestation->Metadata, (std::map<std::string, std::string>{{"k", "v"}, {"n", ""}}));

  // An offset is kept with the instant and written back; an integer-valued score is a number.
  auto report = DecodeObject<CVEReport>(
      R"({"scan_date":"2026-12-01T05:00:00+02:00","cves":[{"score":7}],"summary":null})");
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(util::FormatRFC3339Nano(static_cast<const util::Timestamp&>(report->ScanDate)),
            "2026-12-01T03:00:00Z");
  // The instant is held in UTC with the offset kept apart: 05:00 at +02:00 is 03:00 UTC, and the
  // offset is 7200 seconds. Encoding writes the original local text back.
  EXPECT_EQ(report->ScanDate.offset_seconds, 7200);
  EXPECT_TRUE(EncodeJSON(*report).starts_with(
      R"({"image_digest":"","scan_date":"2026-12-01T05:00:00+02:00",)"));
  // An integer JSON number is accepted for a floating-point score.
  EXPECT_EQ(report->CVEs.at(0).Score, 7.0);
  EXPECT_EQ(report->Summary, CVESummary{});

  // A null answer: the zero record, or an empty list.
  auto none = DecodeObject<SBOM>("null");
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, SBOM{});
  // Whitespace around null is allowed.
  auto empty = DecodeList<WorkloadStatus>(" null ");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(WireJSONTest, WrongShapesAreErrorsNamingTheMember) {
  struct Case {
    std::function<util::Result<void>()> decode;
    std::string error;
  };
  auto attestation = [](std::string text) {
    return [text] { return DecodeObject<Attestation>(text).map([](auto&&) {}); };
  };
  auto events = [](std::string text) {
    return [text] { return DecodeList<DeploymentEvent>(text).map([](auto&&) {}); };
  };
  // Each error names the path from the type down, with [i] for list positions and .key for map
  // keys. 9223372036854775808 is 2^63 and overflows a signed 64-bit integer, while its negative
  // fits and decodes. Sixty-five nested arrays exceed the 64-level bound.
  const Case cases[] = {
      {attestation(R"({"signers":[{},{"identity":5}]})"),
       "Attestation.signers[1].identity: want a text, got a number"},
      {attestation(R"({"signature_count":1.5})"),
       "Attestation.signature_count: want an integer, got a non-integer number"},
      {attestation(R"({"signature_count":9223372036854775808})"),
       "Attestation.signature_count: 9223372036854775808 does not fit a 64-bit integer"},
      {attestation(R"({"signature_count":-9223372036854775808})"), ""},
      {attestation(R"({"signers":{}})"), "Attestation.signers: want a list, got an object"},
      {attestation(R"({"metadata":{"k":1}})"), "Attestation.metadata.k: want a text, got a number"},
      {attestation(R"([])"), "Attestation: want an object, got a list"},
      {attestation(R"({"created_at":"yesterday"})"),
       "Attestation.created_at: parsing time \"yesterday\" as \"2006-01-02T15:04:05Z07:00\": "
       "cannot parse \"yesterday\" as \"2006\""},
      {attestation(R"({"created_at":0})"),
       "Attestation.created_at: want a time text, got a number"},
      {attestation(""), "unexpected end of JSON input"},
      {events(R"({"id":"x"})"), "DeploymentEvent: want a list, got an object"},
      {events(R"([{"checks":["a",2]}])"),
       "DeploymentEvent[0].checks[1]: want a text, got a number"},
      {events(std::string(65, '[') + std::string(65, ']')), "JSON nested deeper than 64 levels"},
  };
  for (const auto& c : cases) {
    auto result = c.decode();
    EXPECT_EQ(result ? "" : result.error().message(), c.error);
  }
  // Whatever follows the value is refused, not ignored.
  auto trailing = DecodeObject<SBOM>(R"({"format":"x"} {"format":"y"})");
  ASSERT_FALSE(trailing);
  // Column 16 is the second object's opening brace, the first character after the value and one
  // space.
  EXPECT_TRUE(trailing.error().message().starts_with("parse error at line 1, column 16"))
      << trailing.error().message();

  // Depth up to the bound is fine, even in members no record reads.
  std::string deep = R"({"unknown":)" + std::string(63, '[') + std::string(63, ']') + "}";
  // Sixty-three arrays inside the outer object make 64 levels, exactly the bound.
  EXPECT_TRUE(DecodeObject<SBOM>(deep));
}

}  // namespace
}  // namespace tessaline::ledger
