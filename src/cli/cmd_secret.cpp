#include "cli/cmd_secret.hpp"

#include <CLI/CLI.hpp>
#include <memory>
#include <string>

namespace tessaline::cli {

namespace {

struct SecretOptions {
  // Empty: the default key file.
  std::string secret_key;
};

}  // namespace

Command SecretCommand() {
  auto options = std::make_shared<SecretOptions>();
  Command group{.use = "secret", .short_help = "Manage encrypted container secrets"};
  group.persistent_flags = [options](CLI::App& app) {
    app.add_option("--secret-key", options->secret_key,
                   "Path to encryption key (default: /etc/tess/secret.key)");
  };
  group.children = {
      Command{.use = "create <name> [value]",
              .short_help = "Create a new encrypted secret",
              .args = ArgRule::Between(1, 2),
              .handler = NotImplemented},
      Command{.use = "get <secret-id>",
              .short_help = "Decrypt and display a secret",
              .args = ArgRule::Exactly(1),
              .handler = NotImplemented},
      Command{.use = "list",
              .short_help = "List all stored secrets",
              .args = ArgRule::Any(),
              .handler = NotImplemented},
      Command{.use = "delete <secret-id>",
              .short_help = "Delete an encrypted secret",
              .args = ArgRule::Exactly(1),
              .handler = NotImplemented},
  };
  return group;
}

}  // namespace tessaline::cli
