// The argument vector an instance's container is started with: the --exec override, else the
// spec's ENTRYPOINT, else a systemd-nspawn command line booting the root file system.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "instance/instance_spec.hpp"
#include "mount/volume.hpp"

namespace tessaline::runner {

inline constexpr const char* k_default_vorivev_base = "/var/corvane/vorivev";
inline constexpr const char* k_nspawn_program = "/usr/bin/systemd-nspawn";
inline constexpr const char* k_default_bridge = "tessbr0";

struct ArgvSettings {
  std::string instance;
  std::vector<std::string> exec;  // the --exec words
  std::string network;            // the --network value
  // The --private-users-ownership= mode for a root file system ("map" or "chown").
  std::function<std::string(const std::string& rootfs)> ownership;
  std::string vorivev_base = k_default_vorivev_base;
};

// VORIVEV_PATH, or the instance name under the VoriVev base directory.
std::string RootfsPath(const instance::InstanceSpec& spec, const std::string& instance,
                       const std::string& vorivev_base = k_default_vorivev_base);

std::vector<std::string> buildExecArgv(const instance::InstanceSpec& spec,
                                       const std::vector<mount::Volume>& volumes,
                                       const ArgvSettings& settings);

// --private-users=pick and --private-users-ownership=<mode>, or nothing when the instance file opts
// out of a private user namespace.
std::vector<std::string> privateUsersArgs(
    const instance::InstanceSpec& spec, const std::string& rootfs,
    const std::function<std::string(const std::string&)>& ownership);

// Trimmed and lower-cased: exactly 1, on, yes, true or shared.
bool isSharedUIDTruthy(std::string_view value);
// Trimmed and lower-cased: exactly 0, no, off, false or shared.
bool isPrivateUsersOptOut(std::string_view value);

}  // namespace tessaline::runner
