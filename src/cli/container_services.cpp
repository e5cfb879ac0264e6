/*
 * Builds the per-command service bundle from the node configuration and provides the helpers the
 * container commands share: loading a stored manifest with wrapped errors, assembling the
 * admission view of the node, reading the host name, and recording lifecycle actions in the
 * ledger. Each command gets its own non-copyable ContainerServices through NewContainerServices,
 * and the unique_ptr keeps that bundle at one address for the command's lifetime.
 */
#include "cli/container_services.hpp"

#include <unistd.h>

#include <climits>

#include "manifest/read.hpp"
#include "preflight/checker.hpp"

namespace tessaline::cli {

namespace {

runtime::Manager make_manager(std::ostream& out) {
  runtime::ManagerOptions options;
  // The manager keeps a pointer to the caller's stream, so that stream must outlive the manager.
  options.output = &out;
  return runtime::Manager(std::move(options));
}

}  // namespace

// Members are initialized in declaration order, so `fetcher` is built before `vorivev`, which
// receives it.
ContainerServices::ContainerServices(const config::Config& config, std::ostream& out)
    : store(manifest::NewStore(config.ManifestURL, config.ManifestStore, config.CacheDirectory)),
      manager(make_manager(out)),
      generator(unit::NewGenerator(unit::k_default_unit_dir)),
      fetcher(fetch::NewBlobFetcher(config.CDNURL, config.CASDirectory)),
      vorivev(config.VoriVevDirectory, fetcher) {}

std::unique_ptr<ContainerServices> NewContainerServices(const config::Config& config,
                                                        std::ostream& out) {
  return std::make_unique<ContainerServices>(config, out);
}

util::Result<manifest::Reading> LoadStoredManifest(const manifest::Store& store,
                                                   const std::string& id,
                                                   const manifest::ReadOptions& options) {
  auto path = store.Get(id);
  if (!path) {
    return util::Fail(util::Wrap(path.error(), "manifest not found (run 'tessaline pull' first)"));
  }
  auto loaded = manifest::Load(*path, options);
  if (!loaded) return util::Fail(util::Wrap(loaded.error(), "failed to load manifest"));
  return std::move(*loaded);
}

admission::Node AdmissionNode(const ProcessState& state, ContainerServices& services) {
  return admission::Node{state.config, state.trust_policy, state.logger, services.vorivev,
                         services.generator};
}

std::string HostName() {
  // The buffer is zeroed and one byte larger than HOST_NAME_MAX, and gethostname is passed sizeof
  // minus one. This leaves a final NUL even when the name is truncated.
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

void RecordLifecycle(const ProcessState& state, const std::string& manifest_id,
                     const char* action) {
  // With no ledger URL configured, no checker is built and nothing is sent.
  if (state.config.LedgerURL.empty()) return;
  auto checker = preflight::NewRecordingChecker(state.config.LedgerURL, state.config.LedgerAPIKey,
                                                state.logger);
  checker->RecordDeployment(preflight::LifecycleEvent(manifest_id, action, HostName()));
}

}  // namespace tessaline::cli
