/*
 * Tests the ledger HTTP client against a loopback ledger that serves sample fixtures, records
 * every request it receives and can be given a reply per route. A table of lookups pairs each
 * client call with the route and target it should produce. outcome_of reduces each call's Result
 * to ok, found and error text, so one set of status cases can run over every lookup. The tests
 * check the request lines and headers sent, decoding of fixture answers, how statuses and
 * transport failures become results, the timeout, path and query escaping, and the deployment
 * filter's query. The last test checks the loopback ledger itself: it must report requests a node
 * must never send.
 */
#include "ledger/client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "support/loopback_http.hpp"
#include "support/loopback_ledger.hpp"
#include "support/temp_dir.hpp"

namespace tessaline::ledger {
namespace {

using namespace std::chrono_literals;
using testing::ClosedPort;
using testing::LedgerOptions;
using testing::LedgerReply;
using testing::LoopbackLedger;
using testing::SampleLedgerFixtures;

// One operation of the client, reduced to what every operation has: success, whether the ledger
// held something, and the error text.
struct Outcome {
  bool ok = false;
  bool found = false;
  std::string error;
};

// For single answers, a failed Result gives ok false plus the error's message. A success counts as
// found when the optional holds a value. So a 404 reads as ok but not found, while a null body
// still decodes to a zero record and counts as found.
template <class T>
Outcome outcome_of(const util::Result<std::optional<T>>& result) {
  if (!result) return {false, false, result.error().message()};
  return {true, result->has_value(), ""};
}

// For list answers, found means the list is non-empty. A null body that decodes to an empty list
// is therefore ok but not found, unlike a single answer.
template <class T>
Outcome outcome_of(const util::Result<std::vector<T>>& result) {
  if (!result) return {false, false, result.error().message()};
  return {true, !result->empty(), ""};
}

// One row of the lookup table. name labels failures, route is both the key set_reply uses and the
// source of the expected method, target is the full expected request target including any query,
// and call runs the client.
struct Operation {
  const char* name;
  // What the ledger sees: method and path without query, and the whole target.
  std::string route;
  std::string target;
  // Chooses list expectations: a decodable body becomes "[{}]" instead of "{}", and a null body is
  // not found.
  bool is_list;
  std::function<Outcome(Client&)> call;
};

// Every lookup, with an image (or CVE) the sample ledger holds something for.
std::vector<Operation> lookups() {
  // Each entry uses an ID the sample fixtures hold data for, so every call in the first test must
  // come back found. The order of this list is also the order of the expected requests there.
  return {
      {"GetAttestation", "GET /v1/attestations/nginx-alpine", "/v1/attestations/nginx-alpine",
       false, [](Client& c) { return outcome_of(c.GetAttestation("nginx-alpine")); }},
      {"ListAttestations", "GET /v1/attestations/nginx-alpine/list",
       "/v1/attestations/nginx-alpine/list", true,
       [](Client& c) { return outcome_of(c.ListAttestations("nginx-alpine")); }},
      {"VerifyAttestation", "POST /v1/attestations/nginx-alpine/verify",
       "/v1/attestations/nginx-alpine/verify", false,
       [](Client& c) { return outcome_of(c.VerifyAttestation("nginx-alpine")); }},
      {"GetCVEStatus", "GET /v1/cves/nginx-alpine", "/v1/cves/nginx-alpine", false,
       [](Client& c) { return outcome_of(c.GetCVEStatus("nginx-alpine")); }},
      {"GetSBOM", "GET /v1/sboms/nginx-alpine", "/v1/sboms/nginx-alpine", false,
       [](Client& c) { return outcome_of(c.GetSBOM("nginx-alpine")); }},
      {"GetComplianceStatus", "GET /v1/compliance/nginx-alpine", "/v1/compliance/nginx-alpine",
       false, [](Client& c) { return outcome_of(c.GetComplianceStatus("nginx-alpine")); }},
      {"GetProvenance", "GET /v1/provenance/graph/nginx-alpine",
       "/v1/provenance/graph/nginx-alpine", false,
       [](Client& c) { return outcome_of(c.GetProvenance("nginx-alpine")); }},
      {"ListDeployments", "GET /v1/deployments", "/v1/deployments", true,
       [](Client& c) { return outcome_of(c.ListDeployments({})); }},
      {"SearchDeploymentsByCVE", "GET /v1/deployments/search",
       "/v1/deployments/search?cve=CVE-2024-3094", true,
       [](Client& c) { return outcome_of(c.SearchDeploymentsByCVE("CVE-2024-3094")); }},
      {"ListWorkloads", "GET /v1/workloads", "/v1/workloads", true,
       [](Client& c) { return outcome_of(c.ListWorkloads()); }},
  };
}

// ID, ImageName, Timestamp and Result stay at their defaults, which is why the encoded body in the
// first test carries empty strings and the zero time.
DeploymentEvent sample_event() {
  DeploymentEvent event;
  event.ImageDigest = "nginx-alpine";
  event.NodeID = "edge-07";
  event.Action = "deploy";
  event.Actor = "cli";
  return event;
}

// 5000 bytes in which every 1024-byte prefix is distinct from a longer one.
std::string long_body() {
  std::string body;
  // Appends the digits 0 to 9 over and over until there are at least 5000 characters, then trims
  // to exactly 5000.
  for (int i = 0; body.size() < 5000; ++i) body += std::to_string(i % 10);
  body.resize(5000);
  // Marks the last byte kept and the first byte cut. An error text that kept 1024 bytes ends in X,
  // and one that kept 1025 or more shows a Y, so a truncation off by one fails the comparison.
  body[1023] = 'X';
  body[1024] = 'Y';
  return body;
}

TEST(LedgerClientTest, EveryOperationSendsItsRequestWithTheFourHeaders) {
  LoopbackLedger ledger(SampleLedgerFixtures(), LedgerOptions{"s3cret-token"});
  // Trailing slashes of the base URL do not double the "/" before "v1".
  HTTPClient client(ledger.url() + "///", "s3cret-token", 2s);
  // All three trailing slashes are stripped, leaving the bare ledger URL.
  EXPECT_EQ(client.base_url(), ledger.url());
  // Ping goes first so that GET /v1/health heads the recorded requests. The second Ping call in
  // the message runs only when the assertion fails.
  ASSERT_TRUE(client.Ping()) << client.Ping().error().message();
  for (const auto& op : lookups()) {
    Outcome got = op.call(client);
    EXPECT_TRUE(got.ok && got.found) << op.name << ": " << got.error;
  }
  // RecordDeployment runs last, so its POST is the final recorded request and requests.back()
  // below holds its body.
  ASSERT_TRUE(client.RecordDeployment(sample_event()));

  auto requests = ledger.requests();
  std::vector<std::string> targets;
  for (const auto& request : requests) targets.push_back(request.method + " " + request.target);
  // The expected list mirrors the call order: the health check, then one request per lookup, then
  // the event POST. Each lookup's method is the route text before the space, and its target
  // includes any query.
  std::vector<std::string> want = {"GET /v1/health"};
  for (const auto& op : lookups())
    want.push_back(op.route.substr(0, op.route.find(' ')) + " " + op.target);
  want.push_back("POST /v1/deployments");
  EXPECT_EQ(targets, want);
  // Every request, Ping and the POST included, must carry the same three fixed headers.
  for (const auto& request : requests) {
    SCOPED_TRACE(request.target);
    EXPECT_EQ(request.header("User-Agent"), "Tessaline/1.0");
    EXPECT_EQ(request.header("Accept"), "application/json");
    EXPECT_EQ(request.header("Authorization"), "Bearer s3cret-token");
    // Only the event is a body; the verify POST sends none and so no Content-Type.
    if (request.method == "POST" && request.path == "/v1/deployments") {
      EXPECT_EQ(request.header("Content-Type"), "application/json");
    } else {
      EXPECT_EQ(request.body, "");
      // This requires Content-Type to be absent, not merely empty.
      EXPECT_FALSE(request.header("Content-Type"));
    }
  }
  // Members appear in declaration order. Empty strings are written rather than dropped, and the
  // unset timestamp is written as the zero time text.
  EXPECT_EQ(requests.back().body,
            R"({"id":"","image_digest":"nginx-alpine","image_name":"","node_id":"edge-07",)"
            R"("action":"deploy","actor":"cli","timestamp":"0001-01-01T00:00:00Z","result":""})");
}

TEST(LedgerClientTest, EmptyTokenSendsNoAuthorizationHeader) {
  // The ledger itself reports any Authorization header when it expects none.
  LoopbackLedger ledger(SampleLedgerFixtures());
  HTTPClient client(ledger.url(), "", 2s);
  EXPECT_TRUE(client.Ping());
  EXPECT_TRUE(client.RecordDeployment(sample_event()));
  // This covers both the health check and the POST.
  for (const auto& request : ledger.requests()) EXPECT_FALSE(request.header("Authorization"));
}

TEST(LedgerClientTest, DecodesWhatTheSampleLedgerHolds) {
  LoopbackLedger ledger(SampleLedgerFixtures());
  HTTPClient client(ledger.url(), "", 2s);

  auto attestation = client.GetAttestation("nginx-alpine");
  // Both layers must hold: the Result succeeded and the optional holds a record.
  ASSERT_TRUE(attestation && *attestation);
  EXPECT_EQ((*attestation)->TrustLevel, "high");
  EXPECT_EQ((*attestation)->SignatureCount, 2);
  ASSERT_EQ((*attestation)->Signers.size(), 2u);
  EXPECT_EQ((*attestation)->Signers[1].KeyID, "SHA256:4f2a9c");
  ASSERT_TRUE((*attestation)->ExpiresAt);
  // Zero fractional seconds are not printed, so a whole-second expiry has no fraction.
  EXPECT_EQ(util::FormatRFC3339Nano(*(*attestation)->ExpiresAt), "2027-11-02T09:15:00Z");
  EXPECT_EQ((*attestation)->Metadata.at("pipeline"), "4711");

  auto report = client.GetCVEStatus("nginx-alpine");
  ASSERT_TRUE(report && *report);
  // The summary is compared whole. The wire encoding shows its members in the order critical,
  // high, medium, low, total.
  EXPECT_EQ((*report)->Summary, (CVESummary{0, 0, 3, 1, 4}));
  EXPECT_EQ((*report)->CVEs.at(0).FixedIn, "1.36.1-r3");
  // A half-second scan time prints as .5, with trailing zeros trimmed.
  EXPECT_EQ(util::FormatRFC3339Nano((*report)->ScanDate), "2026-12-01T03:00:00.5Z");

  // A manifest ID with a slash travels as one segment.
  auto sbom = client.GetSBOM("myorg/myapp-v1.2.3");
  ASSERT_TRUE(sbom && *sbom);
  EXPECT_EQ((*sbom)->Format, "cyclonedx-json");
  EXPECT_EQ((*sbom)->PackageCount, 57);

  auto graph = client.GetProvenance("nginx-alpine");
  ASSERT_TRUE(graph && *graph);
  ASSERT_EQ((*graph)->Nodes.size(), 3u);
  // Manifest is optional, so it must be checked as present before it is dereferenced.
  ASSERT_TRUE((*graph)->Nodes[0].Manifest);
  EXPECT_EQ((*graph)->Nodes[0].Manifest->Source.Tag, "alpine");
  EXPECT_EQ((*graph)->Nodes[0].Signatures.at(0).RekorIndex, 48211337);
  // A time the fixture leaves out stays unset rather than becoming the zero time.
  EXPECT_FALSE((*graph)->Nodes[1].Timestamps.CreatedAt);

  auto status = client.GetComplianceStatus("nginx-alpine");
  ASSERT_TRUE(status && *status);
  EXPECT_TRUE((*status)->HasAttest);
  // FIPS is optional and must be present before its algorithms are read.
  ASSERT_TRUE((*status)->FIPS);
  EXPECT_EQ((*status)->FIPS->ValidatedAlgorithms.size(), 3u);

  auto workloads = client.ListWorkloads();
  ASSERT_TRUE(workloads);
  ASSERT_EQ(workloads->size(), 2u);
  EXPECT_EQ((*workloads)[1].CVESummary.Critical, 2);
  EXPECT_EQ((*workloads)[1].Score, 41);
}

// Runs the same seven replies against every lookup on one ledger and one client, replacing the
// route's reply before each call.
TEST(LedgerClientTest, AnswersByStatus) {
  const std::string body = long_body();
  struct Case {
    const char* what;
    LedgerReply reply;
    // Expected for object and list answers alike unless told.
    bool ok;
    bool found;
    std::string error;
  };
  LoopbackLedger ledger(SampleLedgerFixtures());
  HTTPClient client(ledger.url(), "", 2s);
  for (const auto& op : lookups()) {
    // A body that decodes for the operation's shape, so the 201 case counts as found for single
    // and list answers alike.
    const std::string decodable = op.is_list ? "[{}]" : "{}";
    // 201 decodes like 200. A 404 is success with nothing, whatever its body. Other statuses, 3xx
    // included, fail with "HTTP <code>: " followed by at most 1024 body bytes. "null" gives a zero
    // record for single answers but an empty list, which is not found, for lists. An empty body
    // fails in decoding.
    const Case cases[] = {
        {"201 decodes", LedgerReply::Status(201, decodable), true, true, ""},
        {"404 is none, whatever its body", LedgerReply::Status(404, "no such image"), true, false,
         ""},
        {"500 keeps the first 1024 bytes", LedgerReply::Status(500, body), false, false,
         "HTTP 500: " + body.substr(0, 1024)},
        {"other statuses fail", LedgerReply::Status(418, "short"), false, false, "HTTP 418: short"},
        {"a redirect is not followed", LedgerReply::Status(302, ""), false, false, "HTTP 302: "},
        {"null", LedgerReply::Status(200, "null"), true, !op.is_list, ""},
        {"empty body", LedgerReply::Status(200, ""), false, false,
         "decode response: unexpected end of JSON input"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(op.name) + ": " + c.what);
      // Replies are keyed by method and path without the query, so the search operation's reply
      // applies even though its target has a query.
      ledger.set_reply(op.route, c.reply);
      Outcome got = op.call(client);
      EXPECT_EQ(got.ok, c.ok);
      EXPECT_EQ(got.found, c.found);
      EXPECT_EQ(got.error, c.error);
    }
  }
}

// Ping and RecordDeployment do not decode the body. The health check accepts 200 but fails on 204.
// Recording accepts 200 and 201 and, unlike the lookups, fails on 404.
TEST(LedgerClientTest, PingAndRecordDeploymentJudgeOnlyTheStatus) {
  const std::string body = long_body();
  struct Case {
    const char* route;
    LedgerReply reply;
    std::string error;  // "" for success
  };
  const Case cases[] = {
      {"GET /v1/health", LedgerReply::Status(200, "not json at all"), ""},
      {"GET /v1/health", LedgerReply::Status(204), "ledger unhealthy: HTTP 204"},
      {"GET /v1/health", LedgerReply::Status(503, "down"), "ledger unhealthy: HTTP 503"},
      {"POST /v1/deployments", LedgerReply::Status(200, "ignored"), ""},
      {"POST /v1/deployments", LedgerReply::Status(201), ""},
      {"POST /v1/deployments", LedgerReply::Status(500, body),
       "record deployment: HTTP 500: " + body.substr(0, 1024)},
      {"POST /v1/deployments", LedgerReply::Status(404, "gone"),
       "record deployment: HTTP 404: gone"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.route) + " " + std::to_string(c.reply.status));
    // A fresh ledger per case keeps one case's reply from reaching the next.
    LoopbackLedger ledger(SampleLedgerFixtures());
    ledger.set_reply(c.route, c.reply);
    HTTPClient client(ledger.url(), "", 2s);
    // The route's method decides which call runs.
    auto result = std::string(c.route).starts_with("GET") ? client.Ping()
                                                          : client.RecordDeployment(sample_event());
    // Errors carry context: "ledger unhealthy" for the health check, and "record deployment" in
    // front of the same "HTTP <code>: <first 1024 bytes>" text the lookups use.
    EXPECT_EQ(result ? "" : result.error().message(), c.error);
  }
}

// Nothing listens on this port, so every call fails in the transport.
TEST(LedgerClientTest, TransportFailuresAreTheOperationsErrors) {
  ClosedPort closed;
  HTTPClient client(closed.url(), "token", 2s);
  auto ping = client.Ping();
  ASSERT_FALSE(ping);
  // Ping alone adds the "ledger unreachable" context, followed by the method and URL of the
  // attempted request.
  EXPECT_TRUE(ping.error().message().starts_with("ledger unreachable: GET "))
      << ping.error().message();
  for (const auto& op : lookups()) {
    Outcome got = op.call(client);
    EXPECT_FALSE(got.ok) << op.name;
    // Lookup errors need only mention the loopback address, which shows that the URL appears in
    // the transport error.
    EXPECT_NE(got.error.find("127.0.0.1"), std::string::npos) << op.name << ": " << got.error;
  }
  // Returned unchanged: no "record deployment" context.
  auto recorded = client.RecordDeployment(sample_event());
  ASSERT_FALSE(recorded);
  // The transport error itself begins with the method, so any wrapping would break this prefix.
  EXPECT_TRUE(recorded.error().message().starts_with("POST ")) << recorded.error().message();
}

// Held never answers and Delayed answers only after 30 seconds. With a 200 ms client limit, both
// must end as the timeout error.
TEST(LedgerClientTest, TheTimeoutBoundsTheWholeRequest) {
  LoopbackLedger ledger(SampleLedgerFixtures());
  // Held far beyond the client's limit; the ledger lets go when the test ends.
  ledger.set_reply("GET /v1/cves/nginx-alpine", LedgerReply::Held());
  ledger.set_reply("POST /v1/deployments", LedgerReply::Delayed(30s));
  HTTPClient client(ledger.url(), "", 200ms);
  auto report = client.GetCVEStatus("nginx-alpine");
  ASSERT_FALSE(report);
  // The check goes through util::Is against http::ErrHttpTimeout, not through the message text.
  EXPECT_TRUE(util::Is(report.error(), http::ErrHttpTimeout)) << report.error().message();
  auto recorded = client.RecordDeployment(sample_event());
  ASSERT_FALSE(recorded);
  EXPECT_TRUE(util::Is(recorded.error(), http::ErrHttpTimeout)) << recorded.error().message();

  // A dropped connection is a transport failure too.
  ledger.set_reply("GET /v1/sboms/nginx-alpine", LedgerReply::Dropped());
  auto sbom = client.GetSBOM("nginx-alpine");
  // Only failure is required; the error text is left open.
  EXPECT_FALSE(sbom);
}

// A zero timeout falls back to ten seconds, and any other value is kept. NewHTTPClient trims
// trailing slashes the same way.
TEST(LedgerClientTest, ZeroTimeoutMeansTenSeconds) {
  EXPECT_EQ(HTTPClient("http://ledger", "", 0s).timeout(), 10s);
  EXPECT_EQ(HTTPClient("http://ledger", "", 250ms).timeout(), 250ms);
  EXPECT_EQ(NewHTTPClient("http://ledger/", "", 0s)->base_url(), "http://ledger");
}

TEST(LedgerClientTest, DigestsAreOnePathSegmentAndCVEsOneQueryValue) {
  LoopbackLedger ledger(SampleLedgerFixtures());
  HTTPClient client(ledger.url(), "", 2s);
  struct Case {
    std::string digest;
    std::string target;
  };
  // Each digest is escaped as a single segment. A slash becomes %2F and a space %20, and ? # % ; ,
  // are escaped too. A colon and a ".." followed by more text stay as written. Non-ASCII text is
  // escaped byte by byte in UTF-8, so "ü" becomes %C3%BC.
  const Case cases[] = {
      {"myorg/myapp-v1.2.3", "/v1/cves/myorg%2Fmyapp-v1.2.3"},
      {"sha256:9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",
       "/v1/cves/sha256:9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"},
      {"a b?c#d%e;f,g", "/v1/cves/a%20b%3Fc%23d%25e%3Bf%2Cg"},
      {"..x", "/v1/cves/..x"},
      {"ünï", "/v1/cves/%C3%BCn%C3%AF"},
  };
  for (const auto& c : cases) {
    auto report = client.GetCVEStatus(c.digest);
    ASSERT_TRUE(report) << c.digest << ": " << report.error().message();
    EXPECT_EQ(ledger.requests().back().target, c.target);
  }

  // A segment that would name another resource is not sent at all.
  size_t sent = ledger.requests().size();
  // An empty segment, "." or ".." would collapse into or climb the path. The client rejects them
  // before sending and quotes the digest in the error.
  for (const char* digest : {"", ".", ".."}) {
    auto attestation = client.GetAttestation(digest);
    ASSERT_FALSE(attestation) << digest;
    EXPECT_EQ(attestation.error().message(),
              std::string("invalid image digest \"") + digest + "\"");
  }
  // The unchanged count shows the rejection happens before any request is sent.
  EXPECT_EQ(ledger.requests().size(), sent);

  // The sample fixtures hold one deployment for this CVE.
  auto found = client.SearchDeploymentsByCVE("CVE-2024-3094");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->size(), 1u);
  ASSERT_TRUE(client.SearchDeploymentsByCVE("CVE 1&x=y/z"));
  // As a query value, a space becomes + while &, = and / are escaped, so the value cannot add a
  // key or a segment.
  EXPECT_EQ(ledger.requests().back().target, "/v1/deployments/search?cve=CVE+1%26x%3Dy%2Fz");
}

TEST(LedgerClientTest, DeploymentFilterBecomesOrderedQueryKeys) {
  // The .75 s fraction is dropped in the query, because since is sent in whole seconds.
  util::Timestamp since = *util::ParseRFC3339Timestamp("2026-12-15T00:00:00.75Z");
  struct Case {
    DeploymentFilter filter;
    std::string path;
  };
  // Keys appear in the order action, limit, node, since. Empty strings, a limit of zero or below,
  // and an unset since are all left out. The colons in the time are escaped as %3A.
  const Case cases[] = {
      {{}, "/v1/deployments"},
      {{{}, "deploy", "", 20}, "/v1/deployments?action=deploy&limit=20"},
      {{{}, "", "", -1}, "/v1/deployments"},
      {{since, "stop", "edge 01&x", 5},
       "/v1/deployments?action=stop&limit=5&node=edge+01%26x&since=2026-12-15T00%3A00%3A00Z"},
      {{since, "", "", 0}, "/v1/deployments?since=2026-12-15T00%3A00%3A00Z"},
  };
  LoopbackLedger ledger(SampleLedgerFixtures());
  HTTPClient client(ledger.url(), "", 2s);
  for (const auto& c : cases) {
    // DeploymentsPath is checked directly and again on the wire, since the client sends the same
    // target.
    EXPECT_EQ(DeploymentsPath(c.filter), c.path);
    auto events = client.ListDeployments(c.filter);
    ASSERT_TRUE(events) << events.error().message();
    EXPECT_EQ(ledger.requests().back().target, c.path);
  }
  // The stand-in filters as a ledger would: two deploy events, one of them after the bound.
  auto deploys = client.ListDeployments({since, "deploy", "", 0});
  ASSERT_TRUE(deploys);
  ASSERT_EQ(deploys->size(), 1u);
  EXPECT_EQ((*deploys)[0].ID, "evt-0002");
}

TEST(LedgerClientTest, RecordedEventsJoinTheTrail) {
  LoopbackLedger ledger(SampleLedgerFixtures());
  HTTPClient client(ledger.url(), "", 2s);
  DeploymentEvent event = sample_event();
  event.Action = "freeze";
  ASSERT_TRUE(client.RecordDeployment(event));
  // Listing by the new action finds just the recorded event, which shows the ledger stored it.
  auto frozen = client.ListDeployments({{}, "freeze", "", 0});
  ASSERT_TRUE(frozen);
  ASSERT_EQ(frozen->size(), 1u);
  EXPECT_EQ((*frozen)[0].NodeID, "edge-07");
  // The ledger stamps the identifier and the time.
  EXPECT_FALSE((*frozen)[0].ID.empty());
  // The event went out with an empty ID and the zero time, so non-empty values here come from the
  // ledger.
  EXPECT_FALSE((*frozen)[0].Timestamp.is_zero());
}

// Builds requests by hand with a plain HTTP client, so that the loopback ledger's checks run on
// requests the ledger client would never produce.
TEST(LoopbackLedgerTest, ReportsRequestsTheNodeMustNotSend) {
  LoopbackLedger ledger(SampleLedgerFixtures());
  http::HttpClient raw(http::HttpClientOptions{});
  const std::string base = ledger.url();
  // The headers every request needs. No Authorization is sent, since this ledger was given no
  // token.
  http::HttpHeaders good = {{"User-Agent", "Tessaline/1.0"}, {"Accept", "application/json"}};
  struct Case {
    std::string method;
    std::string path;
    http::HttpHeaders headers;
    std::optional<std::string> body;
    std::string violation;  // a part of the text reported
  };
  http::HttpHeaders extra = good;
  extra.push_back({"X-Debug", "1"});
  http::HttpHeaders no_agent = {{"Accept", "application/json"}};
  http::HttpHeaders json_body = good;
  json_body.push_back({"Content-Type", "application/json"});
  // Each case breaks one rule. The cases cover an unescaped slash, an escaped colon, a lowercase
  // %2f and an empty segment. Others send a wrong method, an extra or a missing header, a query
  // where none belongs or an empty one, keys out of order, or %20 instead of + in a value. The
  // rest send a fractional since, a repeated cve, an event missing members, an unknown action, or
  // a body without Content-Type.
  const Case cases[] = {
      {"GET", "/v1/cves/myorg/app", good, std::nullopt, "no such route"},
      {"GET", "/v1/cves/sha256%3Aab", good, std::nullopt, "not escaped as one segment"},
      {"GET", "/v1/cves/a%2fb", good, std::nullopt, "not escaped as one segment"},
      {"GET", "/v1//health", good, std::nullopt, "no such route"},
      {"POST", "/v1/cves/x", good, std::nullopt, "is not the route's"},
      {"GET", "/v1/cves/x", extra, std::nullopt, "unexpected header X-Debug"},
      {"GET", "/v1/cves/x", no_agent, std::nullopt, "missing header User-Agent"},
      {"GET", "/v1/cves/x?y=1", good, std::nullopt, "takes no query"},
      {"GET", "/v1/deployments?", good, std::nullopt, "no query"},
      {"GET", "/v1/deployments?limit=2&action=stop", good, std::nullopt, "keys go in order"},
      {"GET", "/v1/deployments?node=a%20b", good, std::nullopt, "not escaped as a query value"},
      {"GET", "/v1/deployments?since=2026-12-15T00%3A00%3A00.5Z", good, std::nullopt,
       "whole seconds"},
      {"GET", "/v1/deployments/search?cve=a&cve=b", good, std::nullopt, "exactly one"},
      {"POST", "/v1/deployments", json_body, R"({"action":"deploy"})", "lacks \"id\""},
      {"POST", "/v1/deployments", json_body,
       R"({"id":"","image_digest":"x","image_name":"","node_id":"n","action":"reboot",)"
       R"("actor":"cli","timestamp":"0001-01-01T00:00:00Z","result":"","checks":[]})",
       "action \"reboot\""},
      {"POST", "/v1/deployments", good, R"({})", "header Content-Type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    http::HttpRequest request;
    request.method = c.method;
    request.url = base + c.path;
    request.headers = c.headers;
    request.body = c.body;
    // The request only has to get through at the transport level. The reply's status is not
    // checked, only the violations recorded.
    ASSERT_TRUE(raw.send(request, {}));
    auto violations = ledger.take_violations();
    // A case passes when any reported text contains its fragment, so one request may trip several
    // rules.
    bool reported = std::any_of(violations.begin(), violations.end(), [&](const std::string& v) {
      return v.find(c.violation) != std::string::npos;
    });
    EXPECT_TRUE(reported) << ::testing::PrintToString(violations);
  }
}

}  // namespace
}  // namespace tessaline::ledger
