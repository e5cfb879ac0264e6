/*
 * Checks two display helpers by exact string comparison. shortDigest trims a digest for display.
 * ProvenanceGraph draws each node of a provenance record as a text box under a heading that names
 * the root digest. Cases are table-driven, and each failure prints its input.
 */
#include "ledgerquery/provenance_views.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tessaline::ledgerquery {
namespace {

// Text after the first colon keeps at most twelve characters, and text with no colon comes back
// whole. For "a:b:cdefghijklmnop", the part after the first colon is "b:cdefghijklmnop", which is
// cut to "b:cdefghijkl", so later colons count as ordinary characters.
TEST(ShortDigest, KeepsTheAlgorithmAndTwelveCharacters) {
  struct Case {
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {"sha256:9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",
       "sha256:9f86d081884c"},
      {"sha256:9f86d081884c", "sha256:9f86d081884c"},
      {"sha256:9f86d081884c7", "sha256:9f86d081884c"},
      {"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",
       "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"},
      {"a:b:cdefghijklmnop", "a:b:cdefghijkl"},
      {":", ":"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(shortDigest(c.text), c.want) << c.text;
}

// The scan box keeps the twenty-column minimum even though its timestamp line, 19 characters plus
// padding, is one column too wide. That line pokes past the right border rather than widening the
// box.
TEST(ProvenanceGraph, BoxesAreAtLeastTwentyWideAndLongerLinesStickOut) {
  ledger::Provenance graph;
  graph.RootDigest = "root";
  ledger::ProvenanceNode scan;
  scan.Digest = "s:1";
  scan.Kind = "scan";  // "[scan] s:1": ten characters
  // The time is parsed with its offset kept, and the box prints the clock time as written,
  // 01:02:03, not the UTC reading 02:02:03.
  scan.Timestamps.CreatedAt = *util::ParseRFC3339Zoned("2026-11-03T01:02:03-01:00");
  ledger::ProvenanceNode wide;
  wide.Digest = "sha256:1111222233334444";
  wide.Kind = "attestation";
  wide.TrustLevel = "high";
  wide.PredicateType = "https://slsa.dev/provenance/v1";
  graph.Nodes = {scan, wide};
  // The wide node's label joins kind, trust level and predicate type. Its digest line is cut to
  // twelve characters after "sha256:", and its missing timestamp prints as a dash.
  const std::string want =
      "Provenance DAG for root\n"
      "\n"
      "  ┌────────────────────┐\n"
      "  │ [scan] s:1         │\n"
      "  │ s:1                │\n"
      "  │ 2026-11-03 01:02:03 │\n"
      "  └────────────────────┘\n"
      // 52 bytes of label ("·" is two) give a box 54 wide; padding counts characters.
      "  ┌──────────────────────────────────────────────────────┐\n"
      "  │ [attestation] high · https://slsa.dev/provenance/v1  │\n"
      "  │ sha256:111122223333                                  │\n"
      "  │ —                                                    │\n"
      "  └──────────────────────────────────────────────────────┘\n";
  EXPECT_EQ(ProvenanceGraph(graph), want);
}

}  // namespace
}  // namespace tessaline::ledgerquery
