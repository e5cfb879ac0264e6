/*
 * Opens or creates an append-only file and wraps its descriptor in a JSON logging handler. The
 * descriptor, the logger and a mutex live together in a heap State, so an AuditLogger can be moved
 * while the handler keeps writing to the same descriptor. Log writes under the mutex. Close drops
 * the logger, then the descriptor, and after that Log does nothing.
 */
#include "verify/audit_logger.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <mutex>
#include <optional>

#include "logging/handler.hpp"
#include "logging/output.hpp"
#include "util/unique_fd.hpp"

namespace tessaline::verify {

struct AuditLogger::State {
  // It is mutable so that the const Log can lock it.
  mutable std::mutex lock;
  util::UniqueFd fd;
  std::optional<logging::Logger> logger;
};

namespace {

// O_EXCL first, so that the mode is set only on a file this call created.
util::Result<util::UniqueFd> open_for_append(const std::string& path) {
  constexpr int k_flags = O_WRONLY | O_APPEND | O_CLOEXEC;
  // First try to create the file exclusively. If it exists, open it as it is. If it vanished in
  // between, loop again.
  for (int attempt = 0; attempt < 8; ++attempt) {
    int fd = ::open(path.c_str(), k_flags | O_CREAT | O_EXCL, S_IRUSR | S_IWUSR);
    if (fd >= 0) {
      // Owning the descriptor here closes it if fchmod fails.
      util::UniqueFd created(fd);
      // open's mode is reduced by the process umask, and fchmod sets 0600 exactly.
      if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0) {
        return util::Fail(util::SysError("chmod", path, errno));
      }
      return created;
    }
    if (errno != EEXIST) return util::Fail(util::SysError("open", path, errno));
    fd = ::open(path.c_str(), k_flags);
    if (fd >= 0) return util::UniqueFd(fd);
    // Removed between the two opens: try again.
    if (errno != ENOENT) return util::Fail(util::SysError("open", path, errno));
  }
  // Eight rounds in which the file vanished between the two opens end as ENOENT.
  return util::Fail(util::SysError("open", path, ENOENT));
}

}  // namespace

AuditLogger::AuditLogger(std::unique_ptr<State> state) : m_state(std::move(state)) {}
AuditLogger::AuditLogger(AuditLogger&&) noexcept = default;
AuditLogger& AuditLogger::operator=(AuditLogger&&) noexcept = default;
AuditLogger::~AuditLogger() = default;

util::Result<AuditLogger> NewAuditLogger(const std::string& path, logging::Clock clock) {
  auto fd = open_for_append(path);
  if (!fd) return util::Fail(util::Wrap(std::move(fd).error(), "failed to open audit log"));
  auto state = std::make_unique<AuditLogger::State>();
  state->fd = std::move(*fd);
  auto handler =
      std::make_shared<logging::Handler>(logging::Layout::JSON, logging::Level::Info,
                                         logging::Output::for_descriptor(state->fd.get()));
  state->logger.emplace(std::move(handler), std::move(clock));
  return AuditLogger(std::move(state));
}

void AuditLogger::Log(const AuditEvent& event) const {
  // A moved-from AuditLogger has a null state and does nothing.
  if (!m_state) return;
  std::lock_guard<std::mutex> hold(m_state->lock);
  // The logger is empty after Close.
  if (!m_state->logger) return;
  m_state->logger->Info("audit", "timestamp", event.Timestamp, "event_type", event.EventType,
                        "manifest_id", event.ManifestID, "node_type", event.NodeType, "mode",
                        event.Mode, "allowed", event.Allowed, "signed", event.Signed, "signer_id",
                        event.SignerID, "signer_type", event.SignerType, "warning", event.Warning,
                        "error", event.Error, "compliance_violation", event.Compliance);
}

void AuditLogger::Close() {
  if (!m_state) return;
  std::lock_guard<std::mutex> hold(m_state->lock);
  // The logger writes to the descriptor without owning it: drop it first.
  m_state->logger.reset();
  m_state->fd.reset();
}

}  // namespace tessaline::verify
