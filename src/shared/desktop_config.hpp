// Settings of a desktop container: display, audio, GPU and input pass-through, desktop
// integration and persistence. Every member is omitted from JSON when empty or absent, except the
// "enabled" switches of audio and GPU.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tessaline::shared {

struct DisplayConfig {
  std::string Protocol;        // "protocol"
  bool PreferWayland = false;  // "prefer_wayland"
  bool SharedMemory = false;   // "shared_memory"

  bool operator==(const DisplayConfig&) const = default;
};

struct AudioConfig {
  bool Enabled = false;  // "enabled" (always written)
  std::string Backend;   // "backend"

  bool operator==(const AudioConfig&) const = default;
};

struct GPUConfig {
  bool Enabled = false;     // "enabled" (always written)
  bool RenderOnly = false;  // "render_only"
  std::string Vendor;       // "vendor"

  bool operator==(const GPUConfig&) const = default;
};

struct InputConfig {
  bool Clipboard = false;  // "clipboard"
  bool IME = false;        // "ime"
  bool Webcam = false;     // "webcam"

  bool operator==(const InputConfig&) const = default;
};

struct DesktopIntegration {
  std::string Icon;                     // "icon"
  std::string WMClass;                  // "wm_class"
  std::vector<std::string> Categories;  // "categories"
  std::vector<std::string> MimeTypes;   // "mime_types"
  bool Notifications = false;           // "notifications"
  bool TrayIcon = false;                // "tray_icon"

  bool operator==(const DesktopIntegration&) const = default;
};

struct PersistenceConfig {
  std::string ProfilePath;     // "profile_path"
  std::string VolumeSize;      // "volume_size"
  bool BackupEnabled = false;  // "backup_enabled"

  bool operator==(const PersistenceConfig&) const = default;
};

struct DesktopConfig {
  std::optional<DisplayConfig> Display;           // "display"
  std::optional<AudioConfig> Audio;               // "audio"
  std::optional<GPUConfig> GPU;                   // "gpu"
  std::optional<InputConfig> Input;               // "input"
  std::optional<DesktopIntegration> Integration;  // "integration"
  std::optional<PersistenceConfig> Persistence;   // "persistence"

  bool operator==(const DesktopConfig&) const = default;
};

}  // namespace tessaline::shared
