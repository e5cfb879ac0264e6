#include "runtime/container_info.hpp"

namespace tessaline::runtime {
namespace {

constexpr std::string_view k_prefix = "tessaline-";
constexpr std::string_view k_suffix = ".service";

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && is_blank(line[at])) ++at;
    const size_t start = at;
    while (at < line.size() && !is_blank(line[at])) ++at;
    if (at > start) fields.push_back(line.substr(start, at - start));
  }
  return fields;
}

}  // namespace

std::vector<ContainerInfo> ParseListUnits(std::string_view output) {
  std::vector<ContainerInfo> containers;
  while (!output.empty()) {
    const size_t end = output.find('\n');
    const std::string_view line = output.substr(0, end);
    output.remove_prefix(end == std::string_view::npos ? output.size() : end + 1);

    // systemd leads the line of a failed or missing unit with a status marker ("●", or "*" where
    // the locale is not UTF-8); without it being dropped, a failed container would be missing
    // from the list and reported as merely stopped.
    std::vector<std::string_view> fields = fields_of(line);
    if (!fields.empty() && (fields[0] == "\xe2\x97\x8f" || fields[0] == "*"))
      fields.erase(fields.begin());
    if (fields.size() < 4 || fields[0].substr(0, k_prefix.size()) != k_prefix) continue;
    std::string_view id = fields[0].substr(k_prefix.size());
    if (id.size() >= k_suffix.size() && id.substr(id.size() - k_suffix.size()) == k_suffix) {
      id.remove_suffix(k_suffix.size());
    }
    ContainerInfo info;
    info.ManifestID = std::string(id);
    info.Status = std::string(fields[2]);
    info.Running = fields[1] == "loaded" && fields[2] == "active";
    containers.push_back(std::move(info));
  }
  return containers;
}

}  // namespace tessaline::runtime
