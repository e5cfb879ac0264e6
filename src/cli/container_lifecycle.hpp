// The lifecycle commands of one container, addressed by its manifest ID: create, start, stop,
// restart, status, logs, destroy, and list over every stored manifest and container unit.
#pragma once

#include <iosfwd>
#include <string>

#include "cli/process_state.hpp"
#include "util/error.hpp"

namespace tessaline::cli {

struct ContainerIO {
  std::ostream& out;
  std::ostream& err;
};

util::Result<void> CreateContainer(const std::string& id, bool skip_preflight,
                                   const ProcessState& state, const ContainerIO& io);
util::Result<void> StartContainer(const std::string& id, const ProcessState& state,
                                  const ContainerIO& io);
util::Result<void> StopContainer(const std::string& id, const ProcessState& state,
                                 const ContainerIO& io);
util::Result<void> RestartContainer(const std::string& id, const ProcessState& state,
                                    const ContainerIO& io);
// Always succeeds: systemctl's text is shown whatever it said.
void ShowContainerStatus(const std::string& id, const ProcessState& state, const ContainerIO& io);
util::Result<void> ShowContainerLogs(const std::string& id, int lines, bool follow,
                                     const ProcessState& state, const ContainerIO& io);
util::Result<void> DestroyContainer(const std::string& id, const ProcessState& state,
                                    const ContainerIO& io);
// `output` "json" prints the JSON array, anything else the table.
util::Result<void> ListContainers(const std::string& output, const ProcessState& state,
                                  const ContainerIO& io);

}  // namespace tessaline::cli
