// The enforcement audit log: one JSON record per decision, appended to a file that only its owner
// may read or write.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "logging/logger.hpp"
#include "util/error.hpp"

namespace tessaline::verify {

inline constexpr const char* k_audit_event_type = "signature_enforcement";

struct AuditEvent {
  // When the decision was made.
  std::chrono::system_clock::time_point Timestamp;
  std::string EventType = k_audit_event_type;
  std::string ManifestID;
  std::string NodeType;
  std::string Mode;
  bool Allowed = false;
  bool Signed = false;
  std::string SignerID;
  std::string SignerType;
  std::string Warning;
  std::string Error;
  bool Compliance = false;
};

class AuditLogger {
 public:
  AuditLogger(AuditLogger&&) noexcept;
  AuditLogger& operator=(AuditLogger&&) noexcept;
  ~AuditLogger();

  // Appends {"time":...,"level":"INFO","msg":"audit","timestamp":...,"event_type":...,
  // "manifest_id":...,"node_type":...,"mode":...,"allowed":...,"signed":...,"signer_id":...,
  // "signer_type":...,"warning":...,"error":...,"compliance_violation":...} and a line feed.
  // Records are written whole, one at a time; after Close nothing is written.
  void Log(const AuditEvent& event) const;
  void Close();

 private:
  struct State;
  friend util::Result<AuditLogger> NewAuditLogger(const std::string& path, logging::Clock clock);
  explicit AuditLogger(std::unique_ptr<State> state);

  std::unique_ptr<State> m_state;
};

// Opens `path` for appending, creating it with mode 0600 when it is missing (an existing file
// keeps its mode). `clock` gives each record's "time"; the system clock when empty.
// Error: "failed to open audit log: open <path>: <cause>".
util::Result<AuditLogger> NewAuditLogger(const std::string& path, logging::Clock clock = {});

}  // namespace tessaline::verify
