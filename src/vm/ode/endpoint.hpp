// Where a local VM's ODE server listens, read from the VM's state directory, and the checks a VM
// ID passes before it becomes part of a file path or a URL.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace tessaline::vm::ode {

// Refuses an ID that is empty, "." or "..", holds a "/", or holds a control character (the
// control-character rule: below U+0020 except tab, or U+007F; tab is refused as well here).
util::Result<void> ValidateVMID(std::string_view vm_id);

// The server of the VM: "endpoint" of "<state_dir>/<vm_id>/ode.json" when it is set; otherwise
// "ws://127.0.0.1:<port>/ode/vm/<vm_id>" with the file's "port" when above 0, else with 8765. The
// VM ID is written as an escaped path segment. Never fails: an unreadable file is no file.
std::string DiscoverODEEndpoint(std::string_view vm_id, const std::string& state_dir);

// The state directories looked at, in order: /var/lib/veskor/vms, /var/lib/tess/vms and, with
// `home`, its .local/share/veskor/vms and .local/share/tessaline/vms.
std::vector<std::string> DefaultStateDirectories(const std::optional<std::string>& home);

// The first of `candidates` that is a directory; the first one when none is.
std::string ChooseStateDirectory(const std::vector<std::string>& candidates);

}  // namespace tessaline::vm::ode
