/*
 * Runs gpg against a private temporary home directory. The constructor makes the directory,
 * generates an ed25519 signing key with an empty passphrase and reads its fingerprint from the
 * colon listing. sign, export_public_key and import_public_key all go through gpg(), which puts
 * the home and batch flags first. The destructor stops that home's agent and deletes the
 * directory.
 */
#include "support/gpg_keyring.hpp"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

#include "util/fs.hpp"
#include "util/process.hpp"

namespace tessaline::testing {
namespace {

// Each child gets 120 seconds; only a failure to run at all throws here, while a nonzero exit is
// left to the caller.
util::ProcessResult run(const std::vector<std::string>& argv, std::string_view input = {}) {
  util::ProcessOptions options;
  options.argv = argv;
  options.stdin_data = std::string(input);
  options.timeout = std::chrono::seconds(120);
  auto result = util::RunProcess(options);
  if (!result) throw std::runtime_error("cannot run " + argv[0] + ": " + result.error().message());
  return *result;
}

}  // namespace

GPGKeyring::GPGKeyring(std::string user_id) : m_user_id(std::move(user_id)) {
  std::string pattern = "/tmp/tl-gpg-XXXXXX";
  // mkdtemp replaces the six X characters in place and creates the directory.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  m_home = pattern;
  gpg({"--pinentry-mode", "loopback", "--passphrase", "", "--quick-gen-key", m_user_id, "ed25519",
       "sign", "never"});
  std::string listing = gpg({"--list-secret-keys", "--with-colons"});
  // The leading newline skips a match at the very start of the listing; the first fpr line found
  // is the one taken.
  size_t line = listing.find("\nfpr:");
  if (line == std::string::npos) throw std::runtime_error("gpg listed no fingerprint: " + listing);
  size_t end = listing.find('\n', line + 1);
  std::string fields = listing.substr(line + 1, end - line - 1);
  // fpr:::::::::<fingerprint>:
  size_t last = fields.find_last_of(':', fields.size() - 2);
  // For a 53-character line, "fpr" plus nine colons, 40 digits and a closing colon, the search
  // from index 51 finds last = 11, and substr(12, 40) is the fingerprint.
  m_fingerprint = fields.substr(last + 1, fields.size() - last - 2);
  if (m_fingerprint.size() != 40)
    throw std::runtime_error("unexpected fingerprint line: " + fields);
}

GPGKeyring::~GPGKeyring() {
  // Only this keyring's own agent.
  util::ProcessOptions options;
  options.argv = {"gpgconf", "--homedir", m_home, "--kill", "gpg-agent"};
  options.timeout = std::chrono::seconds(30);
  (void)util::RunProcess(options);
  std::error_code ignored;
  // Errors are collected into ignored, so removal never throws from the destructor.
  std::filesystem::remove_all(m_home, ignored);
}

std::string GPGKeyring::gpg(const std::vector<std::string>& args, std::string_view input) const {
  std::vector<std::string> argv{"gpg", "--homedir", m_home, "--batch", "--quiet"};
  argv.insert(argv.end(), args.begin(), args.end());
  util::ProcessResult result = run(argv, input);
  if (!result.success()) {
    throw std::runtime_error("gpg " + args.front() + " failed: " + result.stderr_data);
  }
  return result.stdout_data;
}

std::string GPGKeyring::sign(std::string_view content) const {
  // The content goes in on stdin, and --output - sends the armoured signature to stdout, which
  // gpg() returns.
  return gpg({"--local-user", m_fingerprint, "--detach-sign", "--armor", "--output", "-"}, content);
}

std::string GPGKeyring::export_public_key() const {
  return gpg({"--export", "--armor", m_fingerprint});
}

void GPGKeyring::import_public_key(const std::string& armoured) const {
  gpg({"--import"}, armoured);
}

}  // namespace tessaline::testing
