/*
 * Defines `desktop <manifest-id>`, which creates and starts a desktop container with display,
 * audio and GPU passthrough. The three opt-out flags are parsed into a shared DesktopFlags. The
 * handler passes those flags, the manifest ID, the process state, both streams and a host
 * description to CreateDesktopContainer.
 */
#include "cli/cmd_desktop.hpp"

#include <CLI/CLI.hpp>
#include <memory>

#include "cli/desktop_container.hpp"
#include "desktop/host.hpp"

namespace tessaline::cli {

Command DesktopCommand() {
  auto flags = std::make_shared<DesktopFlags>();
  Command command{
      .use = "desktop <manifest-id>",
      .short_help = "Create and start a desktop container with display, audio, and GPU",
      .long_help =
          "Desktop is a convenience command that creates and starts a desktop container in one\n"
          "step. It is equivalent to create with display, audio and GPU passthrough followed by\n"
          "start.\n\n"
          "The host desktop environment is auto-detected (Wayland/X11/WSLg, PipeWire/PulseAudio,\n"
          "GPU vendor) and the needed bind mounts and environment variables are injected into\n"
          "the systemd-nspawn unit.\n\n"
          "Examples:\n"
          "  tessaline desktop firefox-v1\n"
          "  tessaline desktop firefox-v1 --skip-preflight\n"
          "  tessaline desktop blender-v4 --no-gpu",
      .args = ArgRule::exactly(1)};
  command.flags = [flags](CLI::App& app) {
    app.add_flag("--skip-preflight", flags->skip_preflight, "Skip pre-flight attestation checks");
    app.add_flag("--no-gpu", flags->no_gpu, "Disable GPU passthrough");
    app.add_flag("--no-audio", flags->no_audio, "Disable audio passthrough");
  };
  command.handler = [flags](const Invocation& invocation) -> util::Result<void> {
    // The host description is supplied by this caller, as a fresh RealHost on every run.
    return CreateDesktopContainer(invocation.args[0], *flags, *invocation.state,
                                  {invocation.out, invocation.err}, desktop::RealHost());
  };
  return command;
}

}  // namespace tessaline::cli
