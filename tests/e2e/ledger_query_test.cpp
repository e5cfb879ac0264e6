// The ledger query commands as an operator runs them, against the loopback ledger serving the
// fixtures in ledger_queries/: every view, the not-found answers on standard error with status 1,
// ledger failures as the command tree's error, verdicts that set the status, texts from the ledger
// shown with their control characters escaped, times in the zone the ledger gave, and the audit
// export written whole with mode 0600.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/loopback_ledger.hpp"
#include "support/run_binary.hpp"
#include "support/temp_dir.hpp"
#include "util/fs.hpp"

namespace tessaline::testing {
namespace {

// Fixture replies live under the source tree, found through TESSALINE_SOURCE_DIR, which is defined
// outside this file; every LoopbackLedger here serves from this directory.
const std::string k_fixtures = std::string(TESSALINE_SOURCE_DIR) + "/tests/e2e/ledger_queries";
// The one bearer token in play: each ledger is built to accept only it, and query hands it to the
// program through TESSALINE_LEDGER_TOKEN, so the configured ledger_api_key is the only other
// credential the program could send.
constexpr const char* k_token = "query-token-7";

// The query commands use TESSALINE_LEDGER_TOKEN; the configured API key must not be sent (the
// ledger refuses any other bearer).
PrivateMounts config_for(const LoopbackLedger& ledger) {
  // The URL written here ends in "/", while every target the ledger records, as checked in
  // AuditQueriesAskForWhatTheFlagsSay, begins with a single "/".
  return PrivateMounts{.files = {{"/etc/tess/config.yaml",
                                  "ledger_url: " + ledger.url() +
                                      "/\nledger_api_key: configured-key-not-for-queries\n"}}};
}

// Runs one query command against `ledger`, with the config file first and then any files from
// `extra`; the environment holds only the token variable.
BinaryResult query(const LoopbackLedger& ledger, std::vector<std::string> args,
                   const PrivateMounts& extra = {}) {
  PrivateMounts mounts = config_for(ledger);
  // Extra files are appended after the config file, so a caller adds files without losing the
  // ledger URL.
  mounts.files.insert(mounts.files.end(), extra.files.begin(), extra.files.end());
  // config_for sets no scripts, so `extra`'s before and after scripts are taken as they are; the
  // export test uses `after` to inspect the directory inside the same mounts.
  mounts.before = extra.before;
  mounts.after = extra.after;
  return RunTessalineInPrivateMounts(
      BinaryRun{.args = std::move(args), .env = {std::string("TESSALINE_LEDGER_TOKEN=") + k_token}},
      mounts);
}

// A failure as the command tree reports it: "Error: <message>" first and last.
std::string tree_error(const std::string& message) { return "Error: " + message + "\n"; }

// One command line and everything it must produce, checked in order by EveryAnswerTheLedgerGives.
struct Case {
  std::vector<std::string> args;
  // Standard output, always compared exactly.
  std::string out;
  // Exactly, or for a failure of the command tree (usage text between) its first and last line.
  std::string err;
  // Expected exit status; zero unless a case sets it.
  int status = 0;
  // When true, `err` holds only the bare message, which tree_error wraps before it is compared
  // with both the start and the end of standard error.
  bool tree_failure = false;
};

// All cases run in list order against one ledger, so requests and any violations build up across
// them and are checked once at the end.
TEST(LedgerQueryCommands, EveryAnswerTheLedgerGives) {
  // The full digest appears whole only in the search JSON and the provenance headers; the tables
  // cut it: "sha256:" plus 12 hex digits is 19 bytes in attest list, plus 25 is 32 in audit list,
  // plus 30 is 37 in comply status, each followed by a marker.
  const std::string sha = "sha256:9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
  // Each expected text is the whole output, so a single changed space, column width or trailing
  // newline in a view fails its case.
  const std::vector<Case> cases = {
      // attest show: times in the ledger's zones; signers and sections aligned on their own.
      {{"attest", "show", "web"},
       "Digest:          web\n"
       "Predicate Type:  https://slsa.dev/provenance/v1\n"
       "Trust Level:     high\n"
       "Signatures:      2\n"
       "Created:         2026-11-02T09:15:00+02:00\n"
       "Expires:         2027-11-02T23:30:00-05:00\n"
       "\n"
       "Signers:\n"
       "  build@halvanic.example  (keyless / builder)\n"
       "  ops@example.org         (key / release)\n"
       "\n"
       "ALB Sections:\n"
       "  ✓ build   hermetic build\n"
       "  ✗ review  one reviewer <missing> & late\n",
       ""},
      // The record as received, zones kept, "<" ">" "&" escaped, members no record holds dropped.
      {{"attest", "show", "web", "--json"},
       "{\n"
       "  \"image_digest\": \"web\",\n"
       "  \"predicate_type\": \"https://slsa.dev/provenance/v1\",\n"
       "  \"trust_level\": \"high\",\n"
       "  \"signers\": [\n"
       "    {\n"
       "      \"identity\": \"build@halvanic.example\",\n"
       "      \"type\": \"keyless\",\n"
       "      \"role\": \"builder\"\n"
       "    },\n"
       "    {\n"
       "      \"identity\": \"ops@example.org\",\n"
       "      \"type\": \"key\",\n"
       "      \"key_id\": \"SHA256:4f2a9c\",\n"
       "      \"role\": \"release\"\n"
       "    }\n"
       "  ],\n"
       "  \"created_at\": \"2026-11-02T09:15:00.5+02:00\",\n"
       "  \"expires_at\": \"2027-11-02T23:30:00-05:00\",\n"
       "  \"signature_count\": 2,\n"
       "  \"alb_sections\": [\n"
       "    {\n"
       "      \"name\": \"build\",\n"
       "      \"status\": \"pass\",\n"
       "      \"summary\": \"hermetic build\"\n"
       "    },\n"
       "    {\n"
       "      \"name\": \"review\",\n"
       "      \"status\": \"fail\",\n"
       "      \"summary\": \"one reviewer \\u003cmissing\\u003e \\u0026 late\"\n"
       "    }\n"
       "  ]\n"
       "}\n",
       ""},
      {{"attest", "show", "none"}, "", "No attestation found for none\n", 1},
      {{"attest", "show", "none", "--json"}, "", "No attestation found for none\n", 1},
      {{"attest", "show", "broken"},
       "",
       "failed to fetch attestation: HTTP 500: attestation store unavailable",
       1,
       true},
      // A tab, a line break and escape sequences from the ledger never reach the terminal raw.
      {{"attest", "show", "hostile"},
       "Digest:          hostile\n"
       "Predicate Type:  \"\\x1b[2Jwiped\"\n"
       "Trust Level:     \"high\\tand\\nmore\"\n"
       "Signatures:      1\n"
       "Created:         2026-01-01T00:00:00Z\n"
       "\n"
       "Signers:\n"
       "  \"evil\\x1b]0;title\\a\"  (key / r)\n",
       ""},
      // attest verify: the verdict decides the status of the text view only.
      {{"attest", "verify", "web"},
       "Trust Chain:\n"
       "  ✓ builder (build@halvanic.example)\n"
       " → ✓ release (ops@example.org)\n"
       "\n"
       "CVE Summary: C:0 H:1 M:3 L:7\n"
       "\n"
       "Verification PASSED\n",
       ""},
      {{"attest", "verify", "badsig"},
       "Trust Chain:\n"
       "  ✓ builder (build@halvanic.example)\n"
       " → ✗ release (mallory@example.org)\n"
       "      error: signature does not match\n",
       "\nVerification FAILED: release signature invalid\n",
       1},
      {{"attest", "verify", "badsig", "--json"},
       "{\n"
       "  \"valid\": false,\n"
       "  \"trust_chain\": [\n"
       "    {\n"
       "      \"role\": \"builder\",\n"
       "      \"identity\": \"build@halvanic.example\",\n"
       "      \"verified\": true\n"
       "    },\n"
       "    {\n"
       "      \"role\": \"release\",\n"
       "      \"identity\": \"mallory@example.org\",\n"
       "      \"verified\": false,\n"
       "      \"error\": \"signature does not match\"\n"
       "    }\n"
       "  ],\n"
       "  \"error\": \"release signature invalid\"\n"
       "}\n",
       ""},
      {{"attest", "verify", "none"}, "", "No attestation found for none\n", 1},
      // attest list: long digests cut to 19 bytes, dates in the ledger's zone.
      {{"attest", "list", "web"},
       "DIGEST                TYPE                            TRUST LEVEL  CREATED     EXPIRES\n"
       "sha256:9f86d081884c…  https://slsa.dev/provenance/v1  high         2026-11-02  2027-11-02\n"
       "web-1.2.3-abcdefghi…  https://spdx.dev/Document       medium       2026-10-01  -\n",
       ""},
      {{"attest", "list", "none"}, "No attestations found.\n", ""},
      {{"attest", "list", "none", "--json"}, "No attestations found.\n", ""},
      // audit list: minutes in the ledger's zone, a long digest cut to 32 bytes.
      {{"audit", "list"},
       "TIMESTAMP         ACTION  IMAGE                                NODE     RESULT\n"
       "2026-12-14 08:00  deploy  web:1.2                              edge-01  success\n"
       "2026-12-15 23:30  deploy  sha256:9f86d081884c7d659a2feaa0c...  edge-02  blocked\n"
       "2026-12-16 18:45  stop    web:1.2                              edge-01  success\n",
       ""},
      {{"audit", "list", "--action", "stop", "--json"},
       "[\n"
       "  {\n"
       "    \"id\": \"evt-3\",\n"
       "    \"image_digest\": \"web\",\n"
       "    \"image_name\": \"web:1.2\",\n"
       "    \"node_id\": \"edge-01\",\n"
       "    \"action\": \"stop\",\n"
       "    \"actor\": \"cli\",\n"
       "    \"timestamp\": \"2026-12-16T18:45:00Z\",\n"
       "    \"result\": \"success\"\n"
       "  }\n"
       "]\n",
       ""},
      {{"audit", "list", "--action", "update", "--json"}, "No deployment events found.\n", ""},
      {{"audit", "list", "--since", "1.5d"},
       "",
       "invalid --since value: expected duration (e.g. 24h, 7d) or RFC3339 timestamp, got: 1.5d",
       1,
       true},
      {{"audit", "list", "--since", "99999999999d"},
       "",
       "invalid --since value: expected duration (e.g. 24h, 7d) or RFC3339 timestamp, got: "
       "99999999999d",
       1,
       true},
      {{"audit", "list", "--since", "2026-12-15T00:00:00+02:00", "--node", "edge-01"},
       "TIMESTAMP         ACTION  IMAGE    NODE     RESULT\n"
       "2026-12-16 18:45  stop    web:1.2  edge-01  success\n",
       ""},
      // audit search: the heading comes before the JSON too.
      {{"audit", "search", "--cve", "CVE-2024-3094", "--json"},
       "Deployments affected by CVE-2024-3094:\n"
       "\n"
       "[\n"
       "  {\n"
       "    \"id\": \"evt-2\",\n"
       "    \"image_digest\": \"" +
           sha +
           "\",\n"
           "    \"image_name\": \"\",\n"
           "    \"node_id\": \"edge-02\",\n"
           "    \"action\": \"deploy\",\n"
           "    \"actor\": \"cli\",\n"
           "    \"timestamp\": \"2026-12-15T23:30:59-05:00\",\n"
           "    \"result\": \"blocked\"\n"
           "  }\n"
           "]\n",
       ""},
      {{"audit", "search", "--cve", "CVE-2024-3094"},
       "Deployments affected by CVE-2024-3094:\n"
       "\n"
       "TIMESTAMP         ACTION  IMAGE                                NODE     RESULT\n"
       "2026-12-15 23:30  deploy  sha256:9f86d081884c7d659a2feaa0c...  edge-02  blocked\n",
       ""},
      {{"audit", "search", "--cve", "CVE-1999-0001"},
       "No deployments affected by CVE-1999-0001\n",
       ""},
      {{"audit", "search"}, "", "--cve is required", 1, true},
      // comply check: status 0 only for "compliant"; FIPS details only when enabled.
      {{"comply", "check", "web"},
       "Image:   web\n"
       "Overall: compliant\n"
       "Score:   94.2 / 100\n"
       "\n"
       "FRAMEWORK       STATUS  PASSING  FAILING  TOTAL\n"
       "✓ NIST-800-171  pass    104      6        110\n"
       "✓ CMMC          pass    17       0        17\n"
       "\n"
       "CVEs:        C:0  H:1  M:3  L:7\n"
       "SBOM:        ✓\n"
       "Attestation: ✓\n"
       "FIPS-140-3:  ✓\n"
       "  Provider:    /usr/lib/ossl-modules/fips.so\n"
       "  CMVP Cert:   #4282\n"
       "  Policy:      FIPS\n"
       "  Provider OK: ✗\n",
       ""},
      {{"comply", "check", "partial"},
       "Image:   partial\n"
       "Overall: partial\n"
       "Score:   61.8 / 100\n"
       "\n"
       "FRAMEWORK       STATUS  PASSING  FAILING  TOTAL\n"
       "✓ NIST-800-171  pass    110      0        110\n"
       "✗ HIPAA         fail    30       15       45\n"
       "\n"
       "CVEs:        C:2  H:0  M:0  L:1\n"
       "SBOM:        ✗\n"
       "Attestation: ✓\n"
       "FIPS-140-3:  ✗\n",
       "",
       1},
      {{"comply", "check", "partial", "--json"},
       "{\n"
       "  \"image_digest\": \"partial\",\n"
       "  \"overall\": \"partial\",\n"
       "  \"frameworks\": [\n"
       "    {\n"
       "      \"framework\": \"NIST-800-171\",\n"
       "      \"status\": \"pass\",\n"
       "      \"controls\": 110,\n"
       "      \"passing\": 110,\n"
       "      \"failing\": 0\n"
       "    },\n"
       "    {\n"
       "      \"framework\": \"HIPAA\",\n"
       "      \"status\": \"fail\",\n"
       "      \"controls\": 45,\n"
       "      \"passing\": 30,\n"
       "      \"failing\": 15\n"
       "    }\n"
       "  ],\n"
       "  \"cve_summary\": {\n"
       "    \"critical\": 2,\n"
       "    \"high\": 0,\n"
       "    \"medium\": 0,\n"
       "    \"low\": 1,\n"
       "    \"total\": 3\n"
       "  },\n"
       "  \"has_sbom\": false,\n"
       "  \"has_attestation\": true,\n"
       "  \"score\": 61.75,\n"
       "  \"labels\": {},\n"
       "  \"fips\": {\n"
       "    \"enabled\": false,\n"
       "    \"provider_path\": \"/ignored/when/disabled\",\n"
       "    \"provider_verified\": true\n"
       "  }\n"
       "}\n",
       ""},
      {{"comply", "check", "none"}, "", "No compliance data for none\n", 1},
      {{"comply", "check", "broken"},
       "",
       "compliance check failed: HTTP 500: compliance engine down",
       1,
       true},
      // comply status: a nameless workload shows its digest cut to 37 bytes; scores rounded.
      {{"comply", "status"},
       "IMAGE                                     ATTESTED  CVEs (C/H/M/L)  SCORE\n"
       "web:1.2                                   ✓         0/1/3/7         88\n"
       "sha256:9f86d081884c7d659a2feaa0c55ad0...  ✗         2/0/0/1         40\n",
       ""},
      // provenance: text view, box view, and --json before --graph.
      {{"provenance", "web"},
       "Provenance graph for " + sha +
           "\n"
           "Workload: web-prod\n"
           "Generated: 2026-12-16 10:00:00 +0530\n"
           "4 nodes, 2 edges\n"
           "────────────────────────────────────────────────────────────\n"
           "NODE                 KIND         DETAIL          TIMESTAMP\n"
           "git:4f2a9c1          source                       2026-11-01 22:00:05\n"
           "sha256:aaaabbbbcccc  artifact     oci-image       2026-11-02 09:00:00\n"
           "sha256:111122223333  attestation  high · slsa/v1  —\n"
           "s:1                  scan                         2026-11-03 01:02:03\n",
       ""},
      {{"provenance", "web", "--graph"},
       "Provenance DAG for " + sha +
           "\n"
           "\n"
           "  ┌──────────────────────┐\n"
           "  │ [source] git:4f2a9c1 │\n"
           "  │ git:4f2a9c1          │\n"
           "  │ 2026-11-01 22:00:05  │\n"
           "  └──────────────────────┘\n"
           "  ┌──────────────────────┐\n"
           "  │ [artifact] oci-image │\n"
           "  │ sha256:aaaabbbbcccc  │\n"
           "  │ 2026-11-02 09:00:00  │\n"
           "  └──────────────────────┘\n"
           "  ┌───────────────────────────────┐\n"
           "  │ [attestation] high · slsa/v1  │\n"
           "  │ sha256:111122223333           │\n"
           "  │ —                             │\n"
           "  └───────────────────────────────┘\n"
           "  ┌────────────────────┐\n"
           "  │ [scan] s:1         │\n"
           "  │ s:1                │\n"
           "  │ 2026-11-03 01:02:03 │\n"
           "  └────────────────────┘\n"
           "\n"
           "Edges:\n"
           "  git:4f2a9c1 ──built──▶ sha256:aaaabbbbcccc\n"
           "  sha256:aaaabbbbcccc ──attested──▶ sha256:111122223333\n",
       ""},
      {{"provenance", "hostile", "--graph"},
       "Provenance DAG for hostile\n"
       "\n"
       "  ┌─────────────────────────┐\n"
       "  │ [\"evil\\x1b[31m\"] \"a\\tb\" │\n"
       "  │ \"a\\tb\"                  │\n"
       "  │ —                       │\n"
       "  └─────────────────────────┘\n"
       "\n"
       "Edges:\n"
       "  \"a\\tb\" ──\"x\\ny\"──▶ c\n",
       ""},
      {{"provenance", "none", "--graph"}, "", "No provenance data for none\n", 1},
  };

  // Built with k_token, so a request that carries the configured API key instead would not get the
  // fixture's answer.
  LoopbackLedger ledger(k_fixtures, LedgerOptions{.token = k_token});
  for (const Case& c : cases) {
    // The trace name is the arguments joined by spaces, e.g. "attest show web ", so a failing
    // expectation names the command that produced it.
    std::string name;
    for (const std::string& arg : c.args) name += arg + " ";
    SCOPED_TRACE(name);
    BinaryResult result = query(ledger, c.args);
    // Standard error is streamed on a status mismatch, since for most failures it carries the
    // reason.
    EXPECT_EQ(result.exit_code, c.status) << result.err;
    EXPECT_EQ(result.out, c.out);
    // The usage text the command tree prints between the two error lines is not compared, only
    // that "Error: <message>" opens and closes standard error.
    if (c.tree_failure) {
      const std::string line = tree_error(c.err);
      EXPECT_TRUE(result.err.starts_with(line)) << result.err;
      EXPECT_TRUE(result.err.ends_with(line)) << result.err;
    } else {
      // Not-found answers and failed verdicts are exact, with no usage text; an empty `err`
      // demands a silent standard error.
      EXPECT_EQ(result.err, c.err);
    }
  }
  // An empty list means the ledger recorded no request that broke its expectations, such as a
  // wrong bearer, across all the cases above.
  EXPECT_EQ(ledger.take_violations(), std::vector<std::string>{});
}

// Four commands run in order against a fresh ledger, and each must send exactly one request whose
// target is listed below, in the same order.
TEST(LedgerQueryCommands, AuditQueriesAskForWhatTheFlagsSay) {
  LoopbackLedger ledger(k_fixtures, LedgerOptions{.token = k_token});
  // With no flags the request still carries limit=50.
  ASSERT_EQ(query(ledger, {"audit", "list"}).exit_code, 0);
  // An empty --since and a zero --limit add no query parameter at all, leaving the bare path.
  ASSERT_EQ(query(ledger, {"audit", "list", "--since", "", "--limit", "0"}).exit_code, 0);
  // The target below traces this: "2026-12-15T00:00:00.9+02:00" becomes "2026-12-14T22:00:00Z",
  // shifted to UTC with the fraction dropped; parameters appear in name order (action, limit,
  // node, since), "edge 2" becomes "edge+2" and each ":" becomes "%3A".
  ASSERT_EQ(query(ledger, {"audit", "list", "--since", "2026-12-15T00:00:00.9+02:00", "--action",
                           "deploy", "--node", "edge 2", "--limit", "7"})
                .exit_code,
            0);
  // The CVE value is encoded too: the space becomes "+" and "&" becomes "%26", so it cannot split
  // into a second parameter.
  ASSERT_EQ(query(ledger, {"audit", "search", "--cve", "CVE-2024-3094 x&y"}).exit_code, 0);
  // Targets are read from every recorded request, so a command that sent an extra or a repeated
  // request would change this list.
  std::vector<std::string> targets;
  for (const LedgerRequest& request : ledger.requests()) targets.push_back(request.target);
  EXPECT_EQ(targets, (std::vector<std::string>{
                         "/v1/deployments?limit=50",
                         "/v1/deployments",
                         "/v1/deployments?action=deploy&limit=7&node=edge+2&since=2026-12-14T22%"
                         "3A00%3A00Z",
                         "/v1/deployments/search?cve=CVE-2024-3094+x%26y",
                     }));
  // Checked after the target comparison, so a wrong bearer is reported even when the targets
  // match.
  EXPECT_EQ(ledger.take_violations(), std::vector<std::string>{});
}

// One ledger serves the export and the empty run, then has its reply replaced for the failing run;
// the unwritable case needs a second ledger that still answers.
TEST(LedgerQueryCommands, AuditExportReplacesTheFileWholeWithMode0600) {
  LoopbackLedger ledger(k_fixtures, LedgerOptions{.token = k_token});
  TempDir dir;
  const std::string kept = dir.write("kept.json", "earlier export\n");
  // Both files start with known contents, and `replaced` is set to 0644 right after, so a final
  // mode of 600 shows the export chose the mode rather than keeping the old file's.
  const std::string replaced = dir.write("trail.json", "earlier export\n");
  ::chmod(replaced.c_str(), 0644);

  // --export wins over --json; the old file is replaced by a new one, not rewritten in place.
  PrivateMounts inspect{.after = "stat -c '%a %h' " + ShellQuote(replaced) + "; ls -A " +
                                 ShellQuote(dir.path().string()) + "\n"};
  // The inspect script runs after the program inside the same mounts; it prints the octal mode and
  // hard-link count of the export, then every name in the directory.
  BinaryResult exported =
      query(ledger, {"audit", "list", "--action", "stop", "--json", "--export", replaced}, inspect);
  // On failure the program's standard error is shown, since the later checks would only repeat its
  // cause.
  ASSERT_EQ(exported.exit_code, 0) << exported.err;
  // The count is the number of events written, 1 here for the single "stop" event, and the JSON
  // itself goes to the file, not to standard output.
  EXPECT_EQ(exported.out, "Exported 1 audit events to " + replaced + "\n");
  EXPECT_EQ(exported.err, "");
  // "600 1" is mode 0600 with one hard link, and the listing holds only the two named files, so
  // nothing else is left in the directory once the export succeeds.
  EXPECT_EQ(exported.inspect, "600 1\nkept.json\ntrail.json\n");
  // The file holds the same JSON that "audit list --action stop --json" prints in
  // EveryAnswerTheLedgerGives.
  EXPECT_EQ(*util::ReadFile(dir / "trail.json"),
            "[\n"
            "  {\n"
            "    \"id\": \"evt-3\",\n"
            "    \"image_digest\": \"web\",\n"
            "    \"image_name\": \"web:1.2\",\n"
            "    \"node_id\": \"edge-01\",\n"
            "    \"action\": \"stop\",\n"
            "    \"actor\": \"cli\",\n"
            "    \"timestamp\": \"2026-12-16T18:45:00Z\",\n"
            "    \"result\": \"success\"\n"
            "  }\n"
            "]\n");

  // Nothing to export, or a ledger that fails: the earlier file stays as it was.
  BinaryResult empty = query(ledger, {"audit", "list", "--action", "update", "--export", kept});
  // No matching events is not a failure: the status stays 0 and the usual empty message is
  // printed, with no file written.
  EXPECT_EQ(empty.exit_code, 0);
  // Same text as the plain "--action update --json" case, so the export flag does not change the
  // empty answer.
  EXPECT_EQ(empty.out, "No deployment events found.\n");
  // The replacement stays on this ledger for every later request to that route, which is why the
  // unwritable-file case below uses a separate ledger.
  ledger.set_reply("GET /v1/deployments", LedgerReply::Status(503, "trail offline"));
  // The earlier 503 reply makes this run fail before any export file is written.
  BinaryResult failed = query(ledger, {"audit", "list", "--export", kept});
  // A ledger failure is a command-tree error: status 1 with the message on the last line.
  EXPECT_EQ(failed.exit_code, 1);
  // Only the end of standard error is checked here, unlike the fixture cases that check both ends.
  EXPECT_TRUE(
      failed.err.ends_with(tree_error("failed to list deployments: HTTP 503: trail offline")))
      << failed.err;
  // After both the empty and the failed run, `kept` still holds its first contents.
  EXPECT_EQ(*util::ReadFile(dir / "kept.json"), "earlier export\n");

  // Taken before `ledger` is dropped, covering the export, the empty run and the failed run.
  EXPECT_EQ(ledger.take_violations(), std::vector<std::string>{});

  // A file that cannot be written is reported with its name.
  LoopbackLedger working(k_fixtures, LedgerOptions{.token = k_token});
  // The parent directory does not exist, so opening the export file must fail, and `working` still
  // answers the list request with its fixture.
  const std::string missing = (dir.path() / "no-such-dir" / "trail.json").string();
  BinaryResult unwritable = query(working, {"audit", "list", "--export", missing});
  EXPECT_EQ(unwritable.exit_code, 1);
  // Only the part of the message up to "open " is fixed; what follows comes from the operating
  // system's error text.
  EXPECT_NE(unwritable.err.find("Error: write audit export \"" + missing + "\": open "),
            std::string::npos)
      << unwritable.err;
  // The unwritable case still sends a normal, authorized request.
  EXPECT_EQ(working.take_violations(), std::vector<std::string>{});
}

}  // namespace
}  // namespace tessaline::testing
