// secret: encrypted container secrets.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.hpp"
#include "config/config.hpp"
#include "secrets/cas_secret_store.hpp"
#include "util/time.hpp"

namespace tessaline::cli {

Command SecretCommand();

struct SecretStoreLocations {
  std::string cas_dir;
  std::string metadata_dir;
  std::string key_path;
};

// The CAS root of the configuration and, beside it, the "secrets" metadata directory (without a
// configuration: /var/lib/tess/cas and /var/lib/tess/secrets); the key file named by --secret-key,
// by default /etc/tess/secret.key.
SecretStoreLocations SecretLocations(const config::Config* config, std::string_view key_flag);

// Opens the store with its key file; where there is no key file yet, generates a key pair, saves
// it there and tells `err` the path and the public key. Anything at the key path, even a file
// that cannot be read, is used and never replaced.
util::Result<std::unique_ptr<secrets::CASSecretStore>> getSecretStore(
    const SecretStoreLocations& locations, std::ostream& err);

// The list table for `secrets` as seen at `now`.
std::string FormatSecretList(const std::vector<secrets::SecretMetadata>& secrets,
                             const util::Timestamp& now);

}  // namespace tessaline::cli
