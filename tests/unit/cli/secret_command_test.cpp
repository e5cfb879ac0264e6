// The secret commands' own parts: where the store lives, the first-use key, how values are read
// from standard input and files, and the list table.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/cmd_secret.hpp"
#include "cli/secret_value.hpp"
#include "support/temp_dir.hpp"
#include "util/fs.hpp"

namespace tessaline::cli {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;

// With no configuration the three default paths are used; with one, the CAS directory is kept
// exactly as written and the metadata directory is a "secrets" sibling of it, found after trailing
// slashes, "." and doubled slashes are resolved: "/srv//cas/./" gives "/srv/secrets" and the
// relative "cas" gives the relative "secrets". A non-empty key flag replaces only the key path.
TEST(SecretCommand, StoreLocations) {
  struct Case {
    std::optional<std::string> cas;  // none: no configuration at all
    std::string key_flag;
    SecretStoreLocations expected;
  };
  // The second case expects the default configuration's own CAS directory to be
  // "/var/lib/tess/blobs", unlike the "/var/lib/tess/cas" used when no configuration exists at
  // all.
  const std::vector<Case> cases = {
      {std::nullopt, "", {"/var/lib/tess/cas", "/var/lib/tess/secrets", "/etc/tess/secret.key"}},
      {config::Config{}.CASDirectory, "/k", {"/var/lib/tess/blobs", "/var/lib/tess/secrets", "/k"}},
      {"/var/lib/tess/blobs/",
       "",
       {"/var/lib/tess/blobs/", "/var/lib/tess/secrets", "/etc/tess/secret.key"}},
      {"/srv//cas/./", "", {"/srv//cas/./", "/srv/secrets", "/etc/tess/secret.key"}},
      {"/cas", "", {"/cas", "/secrets", "/etc/tess/secret.key"}},
      {"cas", "", {"cas", "secrets", "/etc/tess/secret.key"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cas.value_or("(no configuration)"));
    config::Config config;
    if (c.cas) config.CASDirectory = *c.cas;
    // A null pointer, not a default Config, is what selects the no-configuration defaults.
    const SecretStoreLocations got = SecretLocations(c.cas ? &config : nullptr, c.key_flag);
    EXPECT_EQ(got.cas_dir, c.expected.cas_dir);
    EXPECT_EQ(got.metadata_dir, c.expected.metadata_dir);
    EXPECT_EQ(got.key_path, c.expected.key_path);
  }
}

// The first call with no key file generates one and reports its path and public key on the given
// stream. A second call loads that key silently. Anything already at the key path that is not a
// usable key is an error, and it is left untouched rather than replaced.
TEST(SecretCommand, KeyIsCreatedOnFirstUseAndNeverReplaced) {
  TempDir dir;
  SecretStoreLocations at{dir / "cas", dir / "secrets", dir / "etc/secret.key"};
  std::ostringstream err;
  auto first = getSecretStore(at, err);
  ASSERT_TRUE(first) << first.error().message();
  const std::string key = read_file(at.key_path);
  // The saved key is 64 lowercase hex digits and one line feed, so 32 bytes hex-encoded.
  ASSERT_TRUE(std::regex_match(key, std::regex("[0-9a-f]{64}\n")));
  EXPECT_EQ(err.str(), "Generated new encryption key: " + at.key_path +
                           "\nPublic key: " + (*first)->public_key_hex() + "\n");
  // The report may carry the public key, but the private key's hex text must not appear in it.
  EXPECT_EQ(err.str().find(key.substr(0, 64)), std::string::npos);  // never the private key

  std::ostringstream quiet;
  auto second = getSecretStore(at, quiet);
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ((*second)->public_key_hex(), (*first)->public_key_hex());
  EXPECT_EQ(quiet.str(), "");

  // What is at the key path is used as it is, and stays.
  struct Case {
    const char* name;
    // Puts the unusable entry at the given path before the store is opened.
    std::function<void(const std::string&)> place;
    // "{}" marks where the key path appears in the message; it is replaced before comparing.
    std::string error;
  };
  const std::vector<Case> cases = {
      {"malformed",
       [](const std::string& p) { ASSERT_TRUE(util::WriteFileExact(p, "short\n", 0600)); },
       "failed to load key: invalid key format: expected 32 bytes (raw or hex-encoded)"},
      {"a directory", [](const std::string& p) { fs::create_directory(p); },
       "failed to load key: read key file: read {}: is a directory"},
      {"a dangling link", [&](const std::string& p) { fs::create_symlink(dir / "nowhere", p); },
       "failed to load key: read key file: open {}: no such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / (std::string("keys/") + c.name);
    fs::create_directories(dir / "keys");
    c.place(path);
    std::ostringstream out;
    // Only the key path changes between cases; the CAS and metadata directories stay those of the
    // first store.
    auto store = getSecretStore({at.cas_dir, at.metadata_dir, path}, out);
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().message(), std::regex_replace(c.error, std::regex("\\{\\}"), path));
    EXPECT_EQ(out.str(), "");
  }
  // The malformed file was not overwritten with a fresh key.
  EXPECT_EQ(read_file(dir / "keys/malformed"), "short\n");
  // The dangling link's target was not created, so a broken link counts as present, not as a
  // missing key to generate.
  EXPECT_FALSE(fs::exists(dir / "nowhere"));

  // A key path that cannot be examined is not "missing" either.
  dir.write("file", "x");
  std::ostringstream out;
  // A path under a regular file fails with "not a directory" on open and is reported, not treated
  // as absent.
  auto unexamined = getSecretStore({at.cas_dir, at.metadata_dir, dir / "file/secret.key"}, out);
  ASSERT_FALSE(unexamined);
  EXPECT_EQ(unexamined.error().message(), "failed to load key: read key file: open " +
                                              (dir / "file/secret.key") + ": not a directory");
  // Missing, but nothing can be created there.
  auto unsaved = getSecretStore({at.cas_dir, at.metadata_dir, "/proc/tessaline-secret.key"}, out);
  ASSERT_FALSE(unsaved);
  // Only the prefix is compared because the temporary name's suffix varies.
  EXPECT_TRUE(unsaved.error().message().starts_with(
      "failed to save generated key to /proc/tessaline-secret.key: create "
      "/proc/.tessaline-secret.key.tmp-"))
      << unsaved.error().message();
  // None of the failing calls prints anything, not even the generation notice.
  EXPECT_EQ(out.str(), "");
}

// Lines are joined with line feeds and one final line feed is dropped. A carriage return is
// removed only right before a line feed or at the end of input, so "a\rb\r" gives "a\rb". NUL
// bytes pass through. The per-line limit counts the line feed, and a last line without one is
// counted as if it had it: one byte of long_line plus "x" with no line feed already fails.
TEST(SecretValue, StandardInputLines) {
  const std::string long_line(k_max_secret_line - 1, 'x');  // with its line feed: the limit
  struct Case {
    std::string input;
    std::string value;  // expected unless error is set
    std::string error = {};
  };
  const std::vector<Case> cases = {
      {"a\nb\n", "a\nb"},
      {"a\nb", "a\nb"},
      {"a\r\nb\r\n", "a\nb"},
      {"a\rb\r", "a\rb"},
      {"a\n\n", "a\n"},
      {"\n\nz", "\n\nz"},
      {"\r\n\r\n", "\n"},
      {"a\n\r", "a\n"},
      {"\n", ""},
      {"", ""},
      {std::string("nul\0byte\n", 9), std::string("nul\0byte", 8)},
      {long_line + "\n" + long_line, long_line + "\n" + long_line},
      {long_line + "x\n", "", "line longer than 65536 bytes with its line feed"},
      {long_line + "x", "", "line longer than 65536 bytes with its line feed"},
      {long_line + "\r\n", "", "line longer than 65536 bytes with its line feed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.input.substr(0, 20)));
    std::istringstream in(c.input);
    // The 1 MiB total cap is far above every case here, so only the per-line limit can fail.
    auto value = ReadSecretValueLines(in, 1 << 20);
    if (!c.error.empty()) {
      ASSERT_FALSE(value);
      EXPECT_EQ(value.error().message(), c.error);
    } else {
      ASSERT_TRUE(value) << value.error().message();
      EXPECT_EQ(value->view(), c.value);
    }
  }

  // The total cap counts the value, not the raw input: 11 input bytes give the 10-byte value
  // "0123456789", which fits a cap of 10.
  std::istringstream ten("0123456789\n");
  auto fits = ReadSecretValueLines(ten, 10);
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->view(), "0123456789");
  // "0123456789\nx" keeps its inner line feed, giving a 12-byte value, which exceeds the cap.
  std::istringstream eleven("0123456789\nx");
  auto too_much = ReadSecretValueLines(eleven, 10);
  ASSERT_FALSE(too_much);
  EXPECT_EQ(too_much.error().message(), "input is larger than 10 bytes");
}

// Files are returned exactly as stored, with carriage returns, NUL bytes and the trailing line
// feed kept.
TEST(SecretValue, FilesByteForByteIncludingPipes) {
  TempDir dir;
  const std::string bytes("line\r\nnul\0end\n", 14);
  auto value = ReadSecretValueFile(dir.write("value", bytes), 100);
  ASSERT_TRUE(value) << value.error().message();
  EXPECT_EQ(value->view(), bytes);

  // What process substitution hands over: a pipe, read to its end.
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The write runs on its own thread because opening a FIFO blocks until the other end is opened;
  // the read returns once the writer closes.
  std::thread writer([&] { ASSERT_TRUE(util::WriteFileExact(fifo, "from a pipe", 0600)); });
  auto piped = ReadSecretValueFile(fifo, 100);
  writer.join();
  ASSERT_TRUE(piped) << piped.error().message();
  EXPECT_EQ(piped->view(), "from a pipe");

  // 101 bytes against a cap of 100 fails; read errors are prefixed with "read <path>:", open
  // errors with "open <path>:".
  auto large = ReadSecretValueFile(dir.write("large", std::string(101, 'x')), 100);
  ASSERT_FALSE(large);
  EXPECT_EQ(large.error().message(), "read " + (dir / "large") + ": file is larger than 100 bytes");
  auto missing = ReadSecretValueFile(dir / "missing", 100);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "open " + (dir / "missing") + ": no such file or directory");
}

// IDs over 20 characters are cut to 20 and get "..."; the 20-character "sha256:" plus 13 b's stays
// whole. Ages are floored minutes under an hour (90 s is 1m, 3599 s is 59m), floored hours under a
// day (86399 s is 23h), and a date from a full day on. A future time shows "0m ago", a zero
// timestamp "0001-01-01". Fields with control characters or tabs are quoted and escaped. Sizes are
// in bytes.
TEST(SecretList, TableWithAgesAndShortenedIDs) {
  const util::Timestamp now{1738324800, 500000000};  // 2025-01-31T12:00:00.5Z
  // Keeps now's nanoseconds so that only the whole seconds differ.
  auto ago = [&](int64_t seconds) { return util::Timestamp{now.seconds - seconds, now.nanos}; };
  const std::string id = "sha256:" + std::string(64, 'a');
  const std::vector<secrets::SecretMetadata> listed = {
      {.ID = id, .Name = "DB_PASSWORD", .CreatedAt = ago(90), .Size = 12},
      {.ID = id, .Name = "a", .CreatedAt = ago(3 * 3600), .Size = 1},
      {.ID = id, .Name = "just under an hour", .CreatedAt = ago(3599), .Size = 0},
      {.ID = id, .Name = "an hour", .CreatedAt = ago(3600), .Size = 0},
      {.ID = id, .Name = "a day less a second", .CreatedAt = ago(86399), .Size = 0},
      {.ID = id, .Name = "a day", .CreatedAt = ago(86400), .Size = 0},
      {.ID = "short", .Name = "never set", .CreatedAt = {}, .Size = 1048576},
      {.ID = "sha256:" + std::string(13, 'b'), .Name = "twenty", .CreatedAt = ago(-30), .Size = 0},
      {.ID = "id\twith tab", .Name = "evil\n\x1b[2J", .CreatedAt = now, .Size = 0},
  };
  EXPECT_EQ(FormatSecretList(listed, now),
            "NAME                 ID                       SIZE       CREATED\n"
            "DB_PASSWORD          sha256:aaaaaaaaaaaaa...  12 B       1m ago\n"
            "a                    sha256:aaaaaaaaaaaaa...  1 B        3h ago\n"
            "just under an hour   sha256:aaaaaaaaaaaaa...  0 B        59m ago\n"
            "an hour              sha256:aaaaaaaaaaaaa...  0 B        1h ago\n"
            "a day less a second  sha256:aaaaaaaaaaaaa...  0 B        23h ago\n"
            "a day                sha256:aaaaaaaaaaaaa...  0 B        2025-01-30\n"
            "never set            short                    1048576 B  0001-01-01\n"
            "twenty               sha256:bbbbbbbbbbbbb     0 B        0m ago\n"
            "\"evil\\n\\x1b[2J\"      \"id\\twith tab\"           0 B        0m ago\n");
}

}  // namespace
}  // namespace tessaline::cli
