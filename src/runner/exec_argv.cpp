/*
 * Builds the argv a container is started with, taking the --exec words, else the instance file's
 * ENTRYPOINT, else a systemd-nspawn boot line. For the nspawn line, RootfsPath picks the directory
 * and privateUsersArgs decides on a private user namespace from three spec keys. Each volume and
 * the network setting then add their own flags.
 */
#include "runner/exec_argv.hpp"

#include "runner/capability_drops.hpp"
#include "util/strings.hpp"

namespace tessaline::runner {
namespace {

// An absent key and an empty value both give the empty string, so callers cannot tell them apart.
std::string spec_value(const instance::InstanceSpec& spec, const std::string& key) {
  auto it = spec.find(key);
  return it == spec.end() ? std::string() : it->second;
}

// Trims and lower-cases before comparing, so " Yes " matches "yes".
bool one_of(std::string_view value, std::initializer_list<std::string_view> words) {
  const std::string normal = util::ToLowerASCII(util::TrimSpace(value));
  for (std::string_view word : words) {
    if (normal == word) return true;
  }
  return false;
}

}  // namespace

bool isSharedUIDTruthy(std::string_view value) {
  return one_of(value, {"1", "on", "yes", "true", "shared"});
}

bool isPrivateUsersOptOut(std::string_view value) {
  return one_of(value, {"0", "no", "off", "false", "shared"});
}

std::string RootfsPath(const instance::InstanceSpec& spec, const std::string& instance,
                       const std::string& vorivev_base) {
  // For example, with no VORIVEV_PATH, instance "web" and the default base, the result is
  // "/var/corvane/vorivev/web".
  std::string path = spec_value(spec, "VORIVEV_PATH");
  if (!path.empty()) return path;
  return vorivev_base + "/" + instance;
}

std::vector<std::string> privateUsersArgs(
    const instance::InstanceSpec& spec, const std::string& rootfs,
    const std::function<std::string(const std::string&)>& ownership) {
  // One key opting out is enough. The ownership callback is only called when none of the three
  // opts out.
  if (isSharedUIDTruthy(spec_value(spec, "SHARED_UID")) ||
      isSharedUIDTruthy(spec_value(spec, "TESSALINE_SHARED_UID")) ||
      isPrivateUsersOptOut(spec_value(spec, "PRIVATE_USERS"))) {
    return {};
  }
  return {"--private-users=pick", "--private-users-ownership=" + ownership(rootfs)};
}

std::vector<std::string> buildExecArgv(const instance::InstanceSpec& spec,
                                       const std::vector<mount::Volume>& volumes,
                                       const ArgvSettings& settings) {
  if (!settings.exec.empty()) return settings.exec;
  // ENTRYPOINT splits like other lists, at spaces, tabs, commas and line feeds, so no single word
  // of it can hold a space or a comma.
  if (std::vector<std::string> entrypoint = splitList(spec_value(spec, "ENTRYPOINT"));
      !entrypoint.empty()) {
    return entrypoint;
  }
  // Slashes become dashes: instance "team/web" gives machine "tessaline-team-web".
  std::string machine = "tessaline-" + settings.instance;
  for (char& c : machine) {
    if (c == '/') c = '-';
  }
  const std::string rootfs = RootfsPath(spec, settings.instance, settings.vorivev_base);
  std::vector<std::string> argv = {k_nspawn_program, "--machine=" + machine,
                                   "--directory=" + rootfs, "--quiet", "--boot"};
  for (std::string& arg : privateUsersArgs(spec, rootfs, settings.ownership)) {
    argv.push_back(std::move(arg));
  }
  for (const mount::Volume& volume : volumes) argv.push_back(volume.NspawnArg());
  const std::string network = util::ToLowerASCII(settings.network);
  // The value is lower-cased, so "" and "Bridge" join the default bridge and "none" gives a
  // private network. Any other value adds no network flag at all.
  if (network.empty() || network == "bridge") {
    argv.push_back(std::string("--network-bridge=") + k_default_bridge);
  } else if (network == "none") {
    argv.push_back("--private-network");
  }
  return argv;
}

}  // namespace tessaline::runner
