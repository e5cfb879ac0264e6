/*
 * Implements the `secret` commands that create, read, list and delete encrypted values kept in a
 * CAS-backed store. Every handler opens the store through SecretLocations, which derives the CAS,
 * metadata and key paths from the configuration and the --secret-key flag, and getSecretStore,
 * which generates and saves a key when none exists at the key path. One SecretOptions object is
 * shared by the group's persistent flag, create's --from-file and all handlers. Listing goes
 * through FormatSecretList, which escapes names and IDs from the store and turns creation times
 * into ages.
 */
#include "cli/cmd_secret.hpp"

#include <fmt/format.h>
#include <fmt/ostream.h>
#include <CLI/CLI.hpp>

#include <cstdint>
#include <limits>
#include <ostream>
#include <string>

#include "cli/process_state.hpp"
#include "cli/secret_value.hpp"
#include "util/columns.hpp"
#include "util/error.hpp"
#include "util/fs.hpp"
#include "util/path_clean.hpp"
#include "util/quote.hpp"
#include "util/unicode_print.hpp"
#include "util/utf8.hpp"

namespace tessaline::cli {

namespace {

constexpr std::string_view k_default_key_path = "/etc/tess/secret.key";
constexpr std::string_view k_unconfigured_cas_dir = "/var/lib/tess/cas";
constexpr std::string_view k_unconfigured_metadata_dir = "/var/lib/tess/secrets";
constexpr size_t k_shown_id_length = 20;

// Filled by CLI11 while parsing; from_file is only registered on create, so it stays empty for
// every other command.
struct SecretOptions {
  // Empty: the default key file.
  std::string secret_key;
  std::string from_file;
};

// Null when the command runs without process state, which makes SecretLocations fall back to the
// fixed directories.
const config::Config* config_of(const Invocation& invocation) {
  return invocation.state != nullptr ? &invocation.state->config : nullptr;
}

util::Result<std::unique_ptr<secrets::CASSecretStore>> open_store(const Invocation& invocation,
                                                                  const SecretOptions& options) {
  auto store =
      getSecretStore(SecretLocations(config_of(invocation), options.secret_key), invocation.err);
  if (!store) return util::Fail(util::Wrap(store.error(), "failed to open secret store"));
  return store;
}

// Names and IDs come from files in the store; control characters and the like are shown escaped
// so that they cannot break the table or reach the terminal.
std::string shown(std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    const util::DecodedRune rune = util::DecodeRune(text, pos);
    if (!rune.valid || !util::IsPrint(rune.rune)) return util::Quote(text);
    pos += rune.size;
  }
  return std::string(text);
}

// now - then in nanoseconds, saturated at the int64 range.
int64_t age_nanos(const util::Timestamp& now, const util::Timestamp& then) {
  constexpr int64_t k_nanos = 1000000000;
  // The -1 leaves room for the nanosecond difference added below, which can add almost one more
  // second: 9223372035 seconds times 1e9 plus 999999999 still fits in int64.
  constexpr int64_t k_limit = std::numeric_limits<int64_t>::max() / k_nanos - 1;
  const int64_t seconds = now.seconds - then.seconds;  // both within years 0..9999: no overflow
  if (seconds > k_limit) return std::numeric_limits<int64_t>::max();
  if (seconds < -k_limit) return std::numeric_limits<int64_t>::min();
  return seconds * k_nanos + (now.nanos - then.nanos);
}

std::string format_age(const util::Timestamp& now, const util::Timestamp& created) {
  constexpr int64_t k_minute = int64_t{60} * 1000000000;
  constexpr int64_t k_hour = 60 * k_minute;
  const int64_t age = age_nanos(now, created);
  // Under an hour shows whole minutes, under a day whole hours, otherwise the date: 59 minutes 59
  // seconds gives "59m ago", 90 minutes gives "1h ago", and older entries show the first ten
  // characters of the RFC 3339 text, the YYYY-MM-DD part.
  if (age < k_hour) return fmt::format("{}m ago", age / k_minute);
  if (age < 24 * k_hour) return fmt::format("{}h ago", age / k_hour);
  return util::FormatRFC3339(created).substr(0, 10);
}

util::Result<void> run_create(const Invocation& invocation, const SecretOptions& options) {
  const std::string& name = invocation.args.at(0);
  secrets::SecureBytes value;
  // The value comes from --from-file first, then the positional value, then standard input; only
  // one source is read.
  if (!options.from_file.empty()) {
    auto read = ReadSecretValueFile(options.from_file, secrets::k_max_value_size);
    if (!read) return util::Fail(util::Wrap(read.error(), "read file " + options.from_file));
    value = std::move(*read);
  } else if (invocation.args.size() > 1) {
    value.append(invocation.args[1]);
  } else {
    auto read = ReadSecretValueLines(invocation.in, secrets::k_max_value_size);
    if (!read) return util::Fail(util::Wrap(read.error(), "read stdin"));
    value = std::move(*read);
  }
  // Checked before the store is opened, so an empty value never causes a key to be generated.
  if (value.empty()) return util::Failf("secret value is empty");

  TRY_ASSIGN(auto store, open_store(invocation, options));
  auto id = store->Create(name, value.view());
  if (!id) return util::Fail(util::Wrap(id.error(), "failed to create secret"));

  std::ostream& out = invocation.out;
  out << "Secret created successfully.\n";
  fmt::print(out, "  Name: {}\n", name);
  fmt::print(out, "  ID:   {}\n", *id);
  // The snippet reuses the secret's name as the environment variable name.
  out << "\nReference this secret in your manifest:\n";
  out << "  secret_refs:\n";
  fmt::print(out, "    - secret_id: {}\n", *id);
  fmt::print(out, "      env_var: {}\n", name);
  return {};
}

util::Result<void> run_get(const Invocation& invocation, const SecretOptions& options) {
  TRY_ASSIGN(auto store, open_store(invocation, options));
  auto secret = store->Get(invocation.args.at(0));
  if (!secret) return util::Fail(util::Wrap(secret.error(), "failed to get secret"));
  const std::string_view value = secret->Value.view();
  // The plaintext is written as raw bytes with no trailing newline added.
  invocation.out.write(value.data(), static_cast<std::streamsize>(value.size()));
  invocation.out.flush();
  return {};
}

util::Result<void> run_list(const Invocation& invocation, const SecretOptions& options) {
  TRY_ASSIGN(auto store, open_store(invocation, options));
  auto listed = store->List();
  if (!listed) return util::Fail(util::Wrap(listed.error(), "failed to list secrets"));
  if (listed->empty()) {
    invocation.out << "No secrets stored.\n";
    return {};
  }
  invocation.out << FormatSecretList(*listed, util::Timestamp::now());
  return {};
}

util::Result<void> run_delete(const Invocation& invocation, const SecretOptions& options) {
  TRY_ASSIGN(auto store, open_store(invocation, options));
  const std::string& id = invocation.args.at(0);
  if (auto deleted = store->Delete(id); !deleted) {
    return util::Fail(util::Wrap(deleted.error(), "failed to delete secret"));
  }
  fmt::print(invocation.out, "Secret deleted: {}\n", id);
  return {};
}

constexpr const char* k_group_help =
    "Manage encrypted secrets for containers.\n"
    "\n"
    "Secrets are encrypted at rest with X25519 and XChaCha20-Poly1305 and stored in the\n"
    "content-addressable store.\n"
    "\n"
    "Commands:\n"
    "  create    Create a new encrypted secret\n"
    "  get       Decrypt and display a secret\n"
    "  list      List all stored secrets\n"
    "  delete    Delete an encrypted secret";

constexpr const char* k_create_help =
    "Create a new encrypted secret.\n"
    "\n"
    "The value can come from a positional argument, from standard input, or from a file with\n"
    "--from-file.\n"
    "\n"
    "SECURITY WARNING: passing a secret as a command-line argument exposes it in process\n"
    "listings, shell history and system audit logs. Prefer standard input or --from-file.\n"
    "\n"
    "Examples:\n"
    "  tessaline secret create DB_PASSWORD --from-file /run/keys/db-password\n"
    "  printf '%s' \"$TOKEN\" | tessaline secret create API_TOKEN";

constexpr const char* k_get_help =
    "Decrypt a secret and write its value to standard output.\n"
    "\n"
    "WARNING: this prints the plaintext value.";

constexpr const char* k_list_help =
    "List all stored secrets with their names, IDs, sizes and ages.\n"
    "\n"
    "Values are not displayed.";

constexpr const char* k_delete_help =
    "Delete an encrypted secret: removes it from the CAS and from the metadata index.";

}  // namespace

// Without configuration both directories are fixed; with it the metadata directory is a "secrets"
// sibling of the CAS directory. For example "/var/lib/tess/blobs/" cleans to "/var/lib/tess/blobs"
// and gives "/var/lib/tess/secrets"; a CAS path with no slash uses "." as its parent and one
// directly under the root uses "/".
SecretStoreLocations SecretLocations(const config::Config* config, std::string_view key_flag) {
  SecretStoreLocations locations;
  if (config == nullptr) {
    locations.cas_dir = k_unconfigured_cas_dir;
    locations.metadata_dir = k_unconfigured_metadata_dir;
  } else {
    locations.cas_dir = config->CASDirectory;
    // The parent of the CAS root as it reads when cleaned, so "/var/lib/tess/blobs/" and
    // "/var/lib/tess/blobs" share one index.
    const std::string cas = util::CleanPath(config->CASDirectory);
    const size_t slash = cas.rfind('/');
    const std::string parent =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : cas.substr(0, slash));
    locations.metadata_dir = util::CleanPath(parent + "/secrets");
  }
  // An empty --secret-key means the default key file.
  locations.key_path = key_flag.empty() ? std::string(k_default_key_path) : std::string(key_flag);
  return locations;
}

util::Result<std::unique_ptr<secrets::CASSecretStore>> getSecretStore(
    const SecretStoreLocations& locations, std::ostream& err) {
  // Only a key path where nothing is (not even a dangling link) gets a new key; anything else is
  // opened, so a key that cannot be read fails instead of being replaced.
  auto exists = util::PathExists(locations.key_path);
  // When the existence check itself fails, the store is still opened with the key path, so the
  // failure surfaces from opening it rather than a new key being written.
  if (!exists || *exists) {
    return secrets::NewCASSecretStore(locations.cas_dir, locations.metadata_dir,
                                      locations.key_path);
  }
  // An empty key path opens the store without reading a key file; the store's key is then saved to
  // the requested path and reported on the error stream.
  TRY_ASSIGN(auto store, secrets::NewCASSecretStore(locations.cas_dir, locations.metadata_dir, ""));
  if (auto saved = store->SaveKey(locations.key_path); !saved) {
    return util::Fail(
        util::Wrap(saved.error(), "failed to save generated key to " + locations.key_path));
  }
  fmt::print(err, "Generated new encryption key: {}\n", locations.key_path);
  fmt::print(err, "Public key: {}\n", store->public_key_hex());
  return store;
}

std::string FormatSecretList(const std::vector<secrets::SecretMetadata>& secrets,
                             const util::Timestamp& now) {
  util::ColumnWriter table;
  table.add_row({"NAME", "ID", "SIZE", "CREATED"});
  for (const secrets::SecretMetadata& secret : secrets) {
    std::string id = secret.ID;
    // IDs longer than 20 bytes are cut to 20 and marked with "..."; the cut counts bytes and
    // happens before shown, so a split UTF-8 sequence makes the whole ID appear quoted.
    if (id.size() > k_shown_id_length) id = id.substr(0, k_shown_id_length) + "...";
    table.add_row({shown(secret.Name), shown(id), fmt::format("{} B", secret.Size),
                   format_age(now, secret.CreatedAt)});
  }
  return table.str();
}

Command SecretCommand() {
  auto options = std::make_shared<SecretOptions>();
  Command group{.use = "secret",
                .short_help = "Manage encrypted container secrets",
                .long_help = k_group_help};
  // Persistent, so --secret-key is accepted on every subcommand and lands in the same options
  // object.
  group.persistent_flags = [options](CLI::App& app) {
    app.add_option("--secret-key", options->secret_key,
                   "Path to encryption key (default: /etc/tess/secret.key)");
  };

  Command create{.use = "create <name> [value]",
                 .short_help = "Create a new encrypted secret",
                 .long_help = k_create_help,
                 .args = ArgRule::between(1, 2)};
  create.flags = [options](CLI::App& app) {
    app.add_option("--from-file", options->from_file, "Read secret value from file");
  };
  // Handlers capture the shared options pointer and dereference it at run time, after parsing has
  // filled it.
  create.handler = [options](const Invocation& invocation) {
    return run_create(invocation, *options);
  };

  Command get{.use = "get <secret-id>",
              .short_help = "Decrypt and display a secret",
              .long_help = k_get_help,
              .args = ArgRule::exactly(1)};
  get.handler = [options](const Invocation& invocation) { return run_get(invocation, *options); };

  Command list{.use = "list",
               .short_help = "List all stored secrets",
               .long_help = k_list_help,
               .args = ArgRule::any()};
  list.handler = [options](const Invocation& invocation) { return run_list(invocation, *options); };

  Command remove{.use = "delete <secret-id>",
                 .short_help = "Delete an encrypted secret",
                 .long_help = k_delete_help,
                 .args = ArgRule::exactly(1)};
  remove.handler = [options](const Invocation& invocation) {
    return run_delete(invocation, *options);
  };

  group.children = {std::move(create), std::move(get), std::move(list), std::move(remove)};
  return group;
}

}  // namespace tessaline::cli
