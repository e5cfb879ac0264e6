/*
 * Finds where a local VM's ODE server listens and vets VM IDs used in its paths:
 * DiscoverODEEndpoint reads <state_dir>/<vm_id>/ode.json or falls back to a loopback URL, and
 * ChooseStateDirectory picks the first existing directory among DefaultStateDirectories'
 * candidates.
 */
#include "vm/ode/endpoint.hpp"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "http/url_escape.hpp"
#include "util/fs.hpp"
#include "util/quote.hpp"

namespace tessaline::vm::ode {

namespace {

// ode.json is a handful of members; anything larger is not one.
constexpr size_t k_max_endpoint_file = 64 * 1024;

}  // namespace

util::Result<void> ValidateVMID(std::string_view vm_id) {
  if (vm_id.empty()) return util::Failf("VM ID is empty");
  if (vm_id == "." || vm_id == "..") {
    return util::Failf("invalid VM ID {}: not a name", util::Quote(vm_id));
  }
  if (vm_id.find('/') != std::string_view::npos) {
    return util::Failf("invalid VM ID {}: contains \"/\"", util::Quote(vm_id));
  }
  for (char c : vm_id) {
    const auto byte = static_cast<unsigned char>(c);
    // Tab (0x09) is below 0x20 and so refused; bytes 0x80 and above pass, so UTF-8 names are kept.
    if (byte < 0x20 || byte == 0x7f) {
      return util::Failf("invalid VM ID {}: contains a control character", util::Quote(vm_id));
    }
  }
  return {};
}

std::string DiscoverODEEndpoint(std::string_view vm_id, const std::string& state_dir) {
  int64_t port = 0;
  auto text =
      util::ReadFile(state_dir + "/" + std::string(vm_id) + "/ode.json", k_max_endpoint_file);
  // A failed read leaves port at 0, which gives the default URL.
  if (text) {
    try {
      const auto value = nlohmann::json::parse(*text);
      std::string endpoint;
      int64_t read_port = 0;
      if (auto it = value.find("endpoint"); it != value.end() && !it->is_null()) {
        endpoint = it->get<std::string>();
      }
      if (auto it = value.find("port"); it != value.end() && !it->is_null()) {
        if (!it->is_number_integer()) throw std::invalid_argument("port");
        read_port = it->get<int64_t>();
      }
      if (!endpoint.empty()) return endpoint;
      // Reached only when both members parsed: a non-string endpoint or non-integer port throws
      // first, so a malformed file keeps port 0.
      port = read_port;
    } catch (const std::exception&) {
      // Not an endpoint file: as if there were none.
    }
  }
  if (port <= 0) port = 8765;
  return "ws://127.0.0.1:" + std::to_string(port) + "/ode/vm/" + http::PathEscape(vm_id);
}

std::vector<std::string> DefaultStateDirectories(const std::optional<std::string>& home) {
  std::vector<std::string> dirs{"/var/lib/veskor/vms", "/var/lib/tess/vms"};
  if (home) {
    std::string base = *home;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    // "/home/u//" becomes "/home/u"; a home of "/" becomes empty so paths start "/.local" rather
    // than "//.local".
    if (base == "/") base.clear();
    dirs.push_back(base + "/.local/share/veskor/vms");
    dirs.push_back(base + "/.local/share/tessaline/vms");
  }
  return dirs;
}

std::string ChooseStateDirectory(const std::vector<std::string>& candidates) {
  for (const std::string& dir : candidates) {
    struct stat st {};
    // stat follows symlinks, so a link to a directory counts.
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return dir;
  }
  return candidates.empty() ? std::string() : candidates.front();
}

}  // namespace tessaline::vm::ode
