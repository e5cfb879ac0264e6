// The secret store: values sealed to the store's X25519 key pair, each written as an envelope file
// under <casDir>/secrets/<first two digits>/<64 digits of its SHA-256> and indexed by
// <metadataDir>/<64 digits>.json. Directories are created with mode 0700 and files with 0600,
// whatever the umask; both files are written beside their final names and renamed, so neither is
// ever seen half-written. Below the two directories nothing is reached through a symbolic link: a
// link put in place of a fan-out directory or a file makes the operation fail.
//
// One store object may be used from several threads: Get and List share a lock, Create and Delete
// hold it alone. Nothing coordinates separate processes.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "secrets/metadata.hpp"
#include "secrets/secure_bytes.hpp"
#include "util/error.hpp"
#include "util/time.hpp"

namespace tessaline::secrets {

struct EncryptedEnvelope;

// A decrypted secret; it exists in memory only and its value is wiped when it goes away.
struct Secret {
  std::string ID{};  // as requested
  std::string Name{};
  SecureBytes Value{};
  util::Timestamp CreatedAt{};
};

// The largest value Create takes. Envelope and metadata files are read up to k_max_record_size,
// which every record Create writes stays within.
inline constexpr size_t k_max_value_size = size_t{1} << 20;
inline constexpr size_t k_max_record_size = size_t{4} << 20;
// A key file is 65 bytes; anything much longer is not one.
inline constexpr size_t k_max_key_file_size = 4096;

class CASSecretStore {
 public:
  // Writes the private key as 64 lower-case hex digits and a line feed, mode 0600, creating the
  // directory with mode 0700. The file appears complete or not at all, and a file (or anything
  // else) already at `path` is never replaced: that fails with "create <path>: file exists".
  util::Result<void> SaveKey(const std::string& path) const;

  // Seals and stores a secret; returns its ID ("sha256:" and 64 hex digits).
  util::Result<std::string> Create(std::string_view name, std::string_view value);
  util::Result<Secret> Get(std::string_view id) const;
  // Every readable metadata file, in name order; unreadable or malformed ones are skipped.
  util::Result<std::vector<SecretMetadata>> List() const;
  // Removes the envelope and the metadata; an ID that names nothing succeeds.
  util::Result<void> Delete(std::string_view id);

  // The public key as 64 lower-case hex digits.
  std::string public_key_hex() const;
  // The clock Create reads the creation instant from (tests set their own).
  void set_clock(std::function<util::Timestamp()> clock) { m_clock = std::move(clock); }

 private:
  friend util::Result<std::unique_ptr<CASSecretStore>> NewCASSecretStore(std::string casDir,
                                                                         std::string metadataDir,
                                                                         std::string keyPath);
  CASSecretStore(std::string cas_dir, std::string metadata_dir);

  util::Result<void> generateKey();
  util::Result<void> loadKey(const std::string& path);
  // From the 64 digits of an ID.
  std::string casPath(std::string_view digits) const;
  std::string metadataPath(std::string_view digits) const;
  util::Result<void> saveMetadata(const SecretMetadata& metadata) const;
  util::Result<SecureBytes> decryptEnvelope(const EncryptedEnvelope& envelope) const;

  std::string casDir;
  std::string metadataDir;
  SecureBytes privateKey;
  std::string publicKey;
  mutable std::shared_mutex mu;
  std::function<util::Timestamp()> m_clock;
};

// Opens a store: creates casDir and metadataDir (with missing parents, mode 0700; existing
// directories keep theirs), then loads the key from keyPath, or generates a fresh key pair in
// memory when keyPath is empty (save it with SaveKey).
util::Result<std::unique_ptr<CASSecretStore>> NewCASSecretStore(std::string casDir,
                                                                std::string metadataDir,
                                                                std::string keyPath);

}  // namespace tessaline::secrets
