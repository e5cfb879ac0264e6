/*
 * ShowProvenance fetches one image's provenance graph through the ledger client and turns it into
 * an Output. A failed fetch becomes an error, and a missing record becomes a message with status
 * 1. Otherwise the chosen view renders the graph. ProvenanceText writes header lines and a node
 * table, and ProvenanceGraph draws one box per node followed by an edge list. Both views share
 * node_detail, node_timestamp and short_shown, so a node reads the same in each, and text taken
 * from the graph is passed through Shown before it is written.
 */
#include "ledgerquery/provenance_views.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "ledgerquery/ledger_text.hpp"
#include "util/columns.hpp"
#include "util/utf8.hpp"

namespace tessaline::ledgerquery {
namespace {

// The reservation counts bytes, so repeating the three-byte "─" 60 times reserves 180 bytes.
std::string repeat(std::string_view piece, size_t count) {
  std::string out;
  out.reserve(piece.size() * count);
  for (size_t i = 0; i < count; ++i) out += piece;
  return out;
}

// Prefers the creation time, falls back to the conversion time, and shows a dash when the node has
// neither.
std::string node_timestamp(const ledger::ProvenanceNode& node) {
  if (node.Timestamps.CreatedAt) return SecondText(*node.Timestamps.CreatedAt);
  if (node.Timestamps.ConvertedAt) return SecondText(*node.Timestamps.ConvertedAt);
  return "—";
}

// An artifact shows its first artifact's type. An attestation shows the trust level and predicate
// type joined by " · ", or whichever single one is set. Any other kind gives an empty text, which
// lets ProvenanceGraph fall back to the digest.
std::string node_detail(const ledger::ProvenanceNode& node) {
  if (node.Kind == "artifact" && !node.Artifacts.empty()) return Shown(node.Artifacts[0].Type);
  if (node.Kind == "attestation") {
    if (!node.TrustLevel.empty() && !node.PredicateType.empty()) {
      return Shown(node.TrustLevel) + " · " + Shown(node.PredicateType);
    }
    return Shown(node.TrustLevel.empty() ? node.PredicateType : node.TrustLevel);
  }
  return "";
}

// The digest is shortened before Shown is applied, so the cut is made on the raw text.
std::string short_shown(std::string_view digest) { return Shown(shortDigest(digest)); }

// `text` padded with spaces to `width` characters; a longer text is kept whole.
std::string pad(const std::string& text, size_t width) {
  // Width is measured in counted characters rather than bytes, so a line holding "·" or "—" lines
  // up with ASCII lines.
  const size_t length = util::RuneCount(text);
  return length >= width ? text : text + std::string(width - length, ' ');
}

}  // namespace

std::string shortDigest(std::string_view digest) {
  const size_t colon = digest.find(':');
  // Nothing is cut when there is no colon, however long the text is. The count after the colon is
  // size - colon - 1.
  if (colon == std::string_view::npos || digest.size() - colon - 1 <= 12) {
    return std::string(digest);
  }
  return std::string(digest.substr(0, colon + 1 + 12));
}

std::string ProvenanceText(const ledger::Provenance& graph) {
  std::string out = fmt::format("Provenance graph for {}\n", Shown(graph.RootDigest));
  if (!graph.WorkloadID.empty()) out += fmt::format("Workload: {}\n", Shown(graph.WorkloadID));
  // The Generated line appears only for a nonzero time, followed by the zone abbreviation for the
  // time's stored offset.
  if (!graph.GeneratedAt.is_zero()) {
    out += fmt::format("Generated: {} {}\n", SecondText(graph.GeneratedAt),
                       util::ZoneAbbreviation(graph.GeneratedAt.offset_seconds));
  }
  out += fmt::format("{} nodes, {} edges\n", graph.Nodes.size(), graph.Edges.size());
  // A 60-character rule separates the header lines from the table.
  out += repeat("─", 60) + "\n";
  util::ColumnWriter table;
  table.add_row({"NODE", "KIND", "DETAIL", "TIMESTAMP"});
  for (const ledger::ProvenanceNode& node : graph.Nodes) {
    table.add_row(
        {short_shown(node.Digest), Shown(node.Kind), node_detail(node), node_timestamp(node)});
  }
  return out + table.str();
}

std::string ProvenanceGraph(const ledger::Provenance& graph) {
  std::string out = fmt::format("Provenance DAG for {}\n\n", Shown(graph.RootDigest));
  for (const ledger::ProvenanceNode& node : graph.Nodes) {
    const std::string detail = node_detail(node);
    // With no detail the label falls back to the short digest, so that digest then appears twice
    // in the box.
    const std::string label = fmt::format("[{}] {}", Shown(node.Kind),
                                          detail.empty() ? short_shown(node.Digest) : detail);
    // The width counts the label's bytes while the lines are padded by characters, so a label
    // with wide characters gets a little room to spare.
    const size_t width = std::max<size_t>(label.size() + 2, 20);
    // The rule is `width` long and each content line is "│ " + (width - 2) padded characters + "
    // │", so both are `width` between the corners. For example, a 12-byte label gives max(14, 20)
    // = 20.
    const std::string rule = repeat("─", width);
    out += "  ┌" + rule + "┐\n";
    // Each box holds the label, the short digest and the timestamp. A line longer than width - 2
    // is not cut.
    for (const std::string& line : {label, short_shown(node.Digest), node_timestamp(node)}) {
      out += "  │ " + pad(line, width - 2) + " │\n";
    }
    out += "  └" + rule + "┘\n";
  }
  // The Edges section is left out entirely for a graph without edges.
  if (!graph.Edges.empty()) {
    out += "\nEdges:\n";
    for (const ledger::ProvenanceEdge& edge : graph.Edges) {
      out += fmt::format("  {} ──{}──▶ {}\n", short_shown(edge.From), Shown(edge.Relation),
                         short_shown(edge.To));
    }
  }
  return out;
}

util::Result<Output> ShowProvenance(ledger::Client& client, std::string_view digest,
                                    ProvenanceView view) {
  auto found = client.GetProvenance(digest);
  if (!found) return util::Fail(util::Wrap(found.error(), "failed to fetch provenance"));
  // An empty lookup is not an error. The message goes to standard error and the command ends with
  // status 1.
  if (!*found) {
    return Output{.err = fmt::format("No provenance data for {}\n", digest), .status = 1};
  }
  // Text only breaks out of the switch, so the table view is also what any view value outside the
  // three enumerators produces.
  switch (view) {
    case ProvenanceView::JSON:
      return Output{.out = IndentedJSON(**found)};
    case ProvenanceView::Graph:
      return Output{.out = ProvenanceGraph(**found)};
    case ProvenanceView::Text:
      break;
  }
  return Output{.out = ProvenanceText(**found)};
}

}  // namespace tessaline::ledgerquery
