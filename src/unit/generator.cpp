/*
 * Writes and removes a container's unit file and nspawn settings file. GenerateDesktop first
 * validates the manifest with its desktop pass-through, then settles root ownership as "map" or
 * "chown", builds the nspawn argv and unit text, and writes the unit file, the settings file and
 * the persistent data directories in that order. The ownership probe can be started early by
 * prepare_ownership_decision on its own thread. decide_ownership takes that answer once, so
 * m_pending holds at most one probe and is cleared whenever it is taken or replaced.
 */
#include "unit/generator.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "idmap/decide.hpp"
#include "manifest/control_chars.hpp"
#include "unit/names.hpp"
#include "unit/unit_fields.hpp"
#include "unit/unit_text.hpp"
#include "util/fs.hpp"
#include "util/quote.hpp"

namespace tessaline::unit {
namespace {

constexpr mode_t k_dir_mode = 0755;
constexpr mode_t k_file_mode = 0644;

// The ID as it reads in a message: unchanged, or quoted with escapes when it holds a control
// character (which is then what the message is about).
std::string shown_id(const std::string& id) {
  return manifest::ContainsControlChars(id) ? util::Quote(id) : id;
}

util::Result<void> write_file(const std::string& dir, const std::string& path,
                              const std::string& text, const char* dir_context,
                              const char* file_context) {
  // The two contexts let a failure say which step failed: making the directory or writing the
  // file.
  TRY_WRAP(util::MakeDirs(dir, k_dir_mode), dir_context);
  TRY_WRAP(util::WriteFileAtomic(path, text, k_file_mode), file_context);
  return {};
}

}  // namespace

util::Result<std::string> DefaultOwnershipDecision(const std::string& rootfs) {
  return idmap::Decide(rootfs);
}

util::Result<void> DefaultDataDirMaker(const std::string& dir) { return util::MakeDirs(dir, 0700); }

Generator NewGenerator(const std::string& unitDir) {
  GeneratorSettings settings;
  settings.unitDir = unitDir;
  return Generator(std::move(settings));
}

std::string Generator::GetPath(const std::string& manifestID) const {
  return m_settings.unitDir + "/" + UnitFileName(manifestID);
}

std::string Generator::settings_path(const std::string& manifestID) const {
  return m_settings.nspawnDir + "/" + SettingsFileName(manifestID);
}

util::Result<void> Generator::GenerateDesktop(const shared::TessalineManifest& manifest,
                                              const std::string& vorivevPath,
                                              const DesktopOptions* desktop) {
  // This is checked first, so a manifest without hints fails before any ownership probe runs or
  // anything is written to disk.
  if (!manifest.DeploymentSpecs.Tessaline) {
    return util::Failf("no tessaline deployment hints in manifest");
  }
  // id is used only in messages; paths below are built from the raw manifest.ID, which GetPath and
  // settings_path sanitize.
  const std::string id = shown_id(manifest.ID);

  // The desktop parts are worked out once, so that what is checked is what is written.
  const std::optional<DesktopPassThrough> pass_through = DesktopPassThroughOf(desktop);
  // When the desktop options are missing or incomplete, validation gets null variables and mounts
  // and judges the manifest alone.
  if (auto valid = ValidateUnitFields(manifest, pass_through ? &pass_through->vars : nullptr,
                                      pass_through ? &pass_through->mount_args : nullptr);
      !valid) {
    return util::Fail(util::WrapAs(
        valid.error(),
        fmt::format("refusing to generate unit for {}: {}", id, valid.error().message())));
  }
  const std::string& profile = manifest.Security.SeccompProfile;
  // Refused only when all three hold. A non-production node, an empty profile, or seccomp enabled
  // each let generation go on.
  if (m_settings.nodeType == "production" && !profile.empty() && !m_settings.enableSeccomp) {
    return util::Failf(
        "refusing to generate unit for {}: manifest requires seccomp profile {} but seccomp "
        "emission is disabled on a production node",
        id, util::Quote(profile));
  }

  std::string ownership;
  // This is false only when the shared-UID opt-out is set and the root is not read-only; in that
  // case ownership stays empty.
  if (NeedsOwnershipDecision(manifest)) {
    auto decided = decide_ownership(vorivevPath);
    if (!decided) {
      return util::Fail(util::Wrap(decided.error(), "failed to decide root filesystem ownership"));
    }
    // Any other answer is refused, because ownership feeds --private-users-ownership and the
    // read-only root check.
    if (*decided != "map" && *decided != "chown") {
      return util::Failf("failed to decide root filesystem ownership: unexpected answer {}",
                         util::Quote(*decided));
    }
    ownership = *decided;
  }

  const CommandSettings command_settings{
      .landlockEnforce = m_settings.landlockEnforce,
      .landlockWrapPath = m_settings.landlockWrapPath,
      .landlockPolicyDir = m_settings.landlockPolicyDir,
      .persistentDataRoot = m_settings.persistentDataRoot,
  };
  const std::vector<std::string> argv = NspawnArgv(
      manifest, vorivevPath, pass_through ? &*pass_through : nullptr, ownership, command_settings);
  const std::string text = UnitText(manifest, m_settings, ExecStartText(argv), ownership,
                                    pass_through ? &pass_through->vars : nullptr);

  TRY(write_file(m_settings.unitDir, GetPath(manifest.ID), text, "failed to create unit directory",
                 "failed to write unit file"));
  // A failure from here on leaves the new unit file in place.
  TRY_WRAP(write_file(m_settings.nspawnDir, settings_path(manifest.ID),
                      NspawnSettingsText(manifest, ownership), "failed to create nspawn directory",
                      "failed to write nspawn config"),
           "failed to generate nspawn config");
  // These directories use the same data root as the --bind sources in NspawnArgv, so each one made
  // here is one the unit binds from.
  for (const std::string& dir : PersistentDataDirs(manifest, m_settings.persistentDataRoot)) {
    TRY_WRAP(m_settings.makeDataDir(dir), "failed to create persistent data directory");
  }
  return {};
}

void Generator::prepare_ownership_decision(const shared::TessalineManifest& manifest,
                                           const std::string& vorivevPath) {
  // The decision is never asked twice at once: one prepared earlier is waited for first.
  if (m_pending) {
    // The earlier probe is waited for, not taken: its answer is discarded once its thread has
    // finished.
    m_pending->answer.wait();
    m_pending.reset();
  }
  // m_pending is already cleared, so a later decide_ownership for such a manifest asks on the
  // calling thread, if it asks at all.
  if (!NeedsOwnershipDecision(manifest)) return;
  try {
    // share() lets decide_ownership read the answer with get(). std::async throws
    // std::system_error when no thread can be started.
    m_pending = PendingDecision{
        vorivevPath,
        std::async(std::launch::async, m_settings.decideOwnership, vorivevPath).share()};
  } catch (const std::system_error&) {
    // No thread to be had: GenerateDesktop asks itself.
    m_pending.reset();
  }
}

util::Result<std::string> Generator::decide_ownership(const std::string& vorivevPath) {
  if (m_pending) {
    // get blocks until the probe finishes. The pending answer is taken and cleared even when it is
    // for another root, and in that case it is asked again below for vorivevPath.
    util::Result<std::string> answer = m_pending->answer.get();
    const bool same_root = m_pending->rootfs == vorivevPath;
    m_pending.reset();
    if (same_root) return answer;
  }
  return m_settings.decideOwnership(vorivevPath);
}

util::Result<void> Generator::Remove(const std::string& manifestID) const {
  // A NUL would cut the path short at c_str(), so unlink would act on a shorter path than the one
  // built. The ID is refused instead.
  if (manifestID.find('\0') != std::string::npos) {
    return util::Failf("failed to remove unit file: manifest ID contains a NUL character");
  }
  const std::string unit_path = GetPath(manifestID);
  // ENOENT counts as success, so Remove works for a unit that was never written or was already
  // removed.
  if (::unlink(unit_path.c_str()) != 0 && errno != ENOENT) {
    return util::Fail(
        util::Wrap(util::SysError("remove", unit_path, errno), "failed to remove unit file"));
  }
  // The settings file exists only for some units; one left behind is rewritten on the next
  // generate.
  (void)::unlink(settings_path(manifestID).c_str());
  return {};
}

}  // namespace tessaline::unit
