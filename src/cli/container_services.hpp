// What every container command builds from the node configuration: the manifest store, the
// runtime manager, the unit generator, and the blob fetcher and VoriVev manager over the CAS.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>

#include "admission/admit.hpp"
#include "cli/process_state.hpp"
#include "fetch/blob_fetcher.hpp"
#include "manifest/read.hpp"
#include "manifest/store.hpp"
#include "runtime/manager.hpp"
#include "shared/manifest.hpp"
#include "unit/generator.hpp"
#include "util/error.hpp"
#include "vorivev/manager.hpp"

namespace tessaline::cli {

struct ContainerServices {
  manifest::Store store;
  runtime::Manager manager;
  unit::Generator generator;
  // The VoriVev manager keeps a reference to the fetcher: both live here, never copied.
  fetch::BlobFetcher fetcher;
  vorivev::Manager vorivev;

  ContainerServices(const config::Config& config, std::ostream& out);
  ContainerServices(const ContainerServices&) = delete;
  ContainerServices& operator=(const ContainerServices&) = delete;
};

std::unique_ptr<ContainerServices> NewContainerServices(const config::Config& config,
                                                        std::ostream& out);

// The stored manifest of `id`, loaded (manifest::Load with `options`). A store failure is
// returned wrapped in "manifest not found (run 'tessaline pull' first)", a load failure in
// "failed to load manifest".
util::Result<manifest::Reading> LoadStoredManifest(const manifest::Store& store,
                                                   const std::string& id,
                                                   const manifest::ReadOptions& options = {});

// What the admission steps use of the node and the services.
admission::Node AdmissionNode(const ProcessState& state, ContainerServices& services);

// The node's host name, or "" when it cannot be read.
std::string HostName();

// Records `action` for `manifest_id` in the ledger's deployment trail in the background, when a
// ledger URL is configured; never affects the command.
void RecordLifecycle(const ProcessState& state, const std::string& manifest_id, const char* action);

}  // namespace tessaline::cli
