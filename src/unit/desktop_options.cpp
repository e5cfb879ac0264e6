/*
 * Turns complete desktop options into nspawn bind-mount arguments and environment variables,
 * looking mounts up on the given host or, when none is set, on the real one.
 */
#include "unit/desktop_options.hpp"

#include "desktop/host.hpp"

namespace tessaline::unit {

std::optional<DesktopPassThrough> DesktopPassThroughOf(const DesktopOptions* options) {
  if (options == nullptr || !options->complete()) return std::nullopt;
  const desktop::Host host = options->host != nullptr ? *options->host : desktop::RealHost();
  return DesktopPassThrough{
      .mount_args = desktop::NspawnArgs(options->Env->BindMounts(*options->Request, host)),
      .vars = options->Env->EnvVars(*options->Request),
  };
}

}  // namespace tessaline::unit
