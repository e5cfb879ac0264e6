// The secret commands as an operator runs them, on the node's default paths inside private mount
// namespaces: the key made on first use, values from arguments, files and standard input, the
// list table, deletion, key files that must never be replaced, and envelopes exchanged with an
// independent implementation (PyNaCl) in both directions.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "support/run_binary.hpp"
#include "support/temp_dir.hpp"
#include "util/process.hpp"
#include "util/sha256.hpp"
#include "util/time.hpp"

namespace tessaline::testing {
namespace {

// The interpreter that runs the helper script, both directly and inside the after scripts.
constexpr const char* k_python = "/usr/bin/python3";
// The helper's subcommands used below are public, open and seal.
const std::string k_helper = std::string(TESSALINE_SOURCE_DIR) + "/tests/e2e/secret_envelope.py";
// The binary path is shell-quoted once so that it can be pasted into the after scripts.
const std::string k_binary = ShellQuote(TESSALINE_BINARY);
constexpr const char* k_key = "/etc/tess/secret.key";
// Envelopes are stored under a subdirectory named by the first two hex digits of their digest, as
// the path built in the tests shows.
constexpr const char* k_envelopes = "/var/lib/tess/blobs/secrets";
// The index holds one metadata file per secret, named <digits>.json.
constexpr const char* k_index = "/var/lib/tess/secrets";

// RFC 7748, section 6.1: Bob's X25519 key pair.
constexpr const char* k_bob_private =
    "5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb";
// seal uses this public key, so envelopes it makes open with the private key that bob_key()
// installs.
constexpr const char* k_bob_public =
    "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f";

// Shell lines for the `after` script: the ID of the only secret, from the index.
const std::string k_only_id =
    std::string("id=sha256:$(basename \"$(ls ") + k_index + "/*.json)\" .json)\n";

// Installs the private key as hex with a trailing line feed, mode 0600.
PrivateMounts::File bob_key() { return {k_key, std::string(k_bob_private) + "\n", 0600}; }

// Prepends the "secret" subcommand and feeds stdin_data to the program's standard input.
BinaryResult secret(std::vector<std::string> args, const PrivateMounts& mounts = {},
                    std::string stdin_data = "") {
  args.insert(args.begin(), "secret");
  return RunTessalineInPrivateMounts(
      BinaryRun{.args = std::move(args), .stdin_data = std::move(stdin_data)}, mounts);
}

// The command tree's final line for a failure.
std::string last_line(const std::string& text) {
  // Drops one trailing line feed, then takes the text after the previous one. For "a\nb\n": end is
  // 3, rfind finds the line feed at 1, and the result is "b". For "x\n" or "" the search finds
  // nothing and the whole remaining text is returned.
  const size_t end = text.size() > 0 && text.back() == '\n' ? text.size() - 1 : text.size();
  const size_t start = text.rfind('\n', end == 0 ? 0 : end - 1);
  return text.substr(start == std::string::npos ? 0 : start + 1,
                     end - (start == std::string::npos ? 0 : start + 1));
}

// Runs the helper with a 60-second limit. If the process cannot be run, the test records the
// failure and an empty result is returned.
util::ProcessResult python(std::vector<std::string> args) {
  args.insert(args.begin(), {k_python, k_helper});
  auto result = util::RunProcess({.argv = std::move(args), .timeout = std::chrono::seconds(60)});
  EXPECT_TRUE(result) << result.error().message();
  return result ? *result : util::ProcessResult{};
}

TEST(SecretCommands, FirstUseMakesTheKeyAndStoresTheSecretSealed) {
  // umask 0777: the modes below come from the program, not from the umask.
  PrivateMounts mounts{.before = "umask 0777",
                       .after = std::string("umask 022\n") + k_only_id + "stat -c '%a %n' " +
                                k_key + " " + k_envelopes + " " + k_envelopes + "/* " +
                                k_envelopes + "/*/* " + k_index + " " + k_index + "/*\n" +
                                "echo \"public=$(" + k_python + " " + ShellQuote(k_helper) +
                                " public " + k_key + ")\"\n" + "echo \"opened=$(" + k_python + " " +
                                ShellQuote(k_helper) + " open " + k_key + " " + k_envelopes +
                                "/*/* | od -An -tx1 | tr -s ' ')\"\n" + "echo \"got=$(" + k_binary +
                                " secret get \"$id\" | od -An -tx1 | tr -s ' ')\"\n"};
  // The value comes from standard input. The after script restores umask 022, then prints the
  // modes, the helper's public key, and the bytes opened by the helper and by get.
  BinaryResult result = secret({"create", "DB_PASSWORD"}, mounts, "a\nb\n");
  ASSERT_EQ(result.exit_code, 0) << result.err;

  std::smatch key;
  // The public key printed here is captured so it can be compared with the one the helper derives
  // from the key file.
  ASSERT_TRUE(std::regex_match(result.err, key,
                               std::regex("Generated new encryption key: /etc/tess/secret\\.key\n"
                                          "Public key: ([0-9a-f]{64})\n")))
      << result.err;
  std::smatch id;
  ASSERT_TRUE(std::regex_match(result.out, id,
                               std::regex("Secret created successfully\\.\n"
                                          "  Name: DB_PASSWORD\n"
                                          "  ID:   (sha256:[0-9a-f]{64})\n"
                                          "\nReference this secret in your manifest:\n"
                                          "  secret_refs:\n"
                                          "    - secret_id: (sha256:[0-9a-f]{64})\n"
                                          "      env_var: DB_PASSWORD\n")))
      << result.out;
  // The ID printed and the one in the manifest snippet must be the same.
  ASSERT_EQ(id[1], id[2]);
  // Strips the 7-character "sha256:" prefix. The first two digits then name the envelope's
  // subdirectory.
  const std::string digits = id[1].str().substr(7);
  const std::string envelope = std::string(k_envelopes) + "/" + digits.substr(0, 2) + "/" + digits;
  // The lines follow the order of the stat arguments. The helper's opening and get must yield the
  // same bytes.
  EXPECT_EQ(result.inspect, "600 " + std::string(k_key) + "\n" +                           //
                                "700 " + k_envelopes + "\n" +                              //
                                "700 " + k_envelopes + "/" + digits.substr(0, 2) + "\n" +  //
                                "600 " + envelope + "\n" +                                 //
                                "700 " + k_index + "\n" +                                  //
                                "600 " + k_index + "/" + digits + ".json\n" +              //
                                "public=" + key[1].str() + "\n" +                          //
                                "opened= 61 0a 62\n" +                                     //
                                "got= 61 0a 62\n");
}

TEST(SecretCommands, CrossCheckSealedByPyNaClOpensWithGet) {
  TempDir dir;
  // sizeof minus 1 drops only the literal's terminating NUL. The embedded NUL, the CR LF and the
  // high byte stay in the value.
  const char k_value[] = "tok\0en\nwith\r\nbytes\xff";
  const std::string value(k_value, sizeof k_value - 1);
  const std::string value_file = dir.write("value", value);
  util::ProcessResult sealed = python({"seal", k_bob_public, "API_TOKEN", value_file});
  ASSERT_TRUE(sealed.success()) << sealed.stderr_data;
  // The hand-written index entry uses the envelope's digest for its file name, its id and its
  // ciphertext_id, and get looks the secret up under that same ID.
  const std::string digits = util::Sha256Hex(sealed.stdout_data);
  // created_at is now, so the listing shows the age as "0m ago".
  const std::string metadata =
      "{\"id\":\"sha256:" + digits + "\",\"name\":\"API_TOKEN\",\"created_at\":\"" +
      util::FormatRFC3339Nano(util::Timestamp::now()) + "\",\"ciphertext_id\":\"sha256:" + digits +
      "\",\"size\":" + std::to_string(value.size()) + "}";
  PrivateMounts mounts{
      .files = {bob_key(),
                {std::string(k_envelopes) + "/" + digits.substr(0, 2) + "/" + digits,
                 sealed.stdout_data, 0600},
                {std::string(k_index) + "/" + digits + ".json", metadata, 0600}},
      .after = k_binary + " secret list"};
  BinaryResult got = secret({"get", "sha256:" + digits}, mounts);
  ASSERT_EQ(got.exit_code, 0) << got.err;
  EXPECT_EQ(got.out, value);
  EXPECT_EQ(got.err, "");  // the key was there: nothing generated
  // The row shows the name, the first 13 digits followed by "...", the size in bytes, and the age.
  EXPECT_TRUE(std::regex_search(
      got.inspect, std::regex("\nAPI_TOKEN +sha256:" + digits.substr(0, 13) + "\\.\\.\\.  " +
                              std::to_string(value.size()) + " B  0m ago\n")))
      << got.inspect;
}

TEST(SecretCommands, CrossCheckCreatedEnvelopeOpensWithPyNaCl) {
  // The length argument keeps the embedded NUL that a plain C-string constructor would stop at.
  const std::string value("binary\0value\n\n", 14);
  PrivateMounts mounts{.files = {bob_key(), {"/etc/tess/value.bin", value, 0600}},
                       .after = std::string(k_python) + " " + ShellQuote(k_helper) + " open " +
                                k_key + " " + k_envelopes + "/*/* | od -An -tx1 | tr -s ' '"};
  BinaryResult created = secret({"create", "BLOB", "--from-file", "/etc/tess/value.bin"}, mounts);
  ASSERT_EQ(created.exit_code, 0) << created.err;
  // The key already exists, so nothing is generated or reported.
  EXPECT_EQ(created.err, "");
  EXPECT_EQ(created.inspect, " 62 69 6e 61 72 79 00 76 61 6c 75 65 0a 0a\n");
}

TEST(SecretCommands, ValueSources) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string stdin_data;
    std::string stored;  // what `get` returns afterwards; empty: the create fails with `error`
    std::string error = {};
  };
  // From the cases: --from-file wins over the argument, and the argument wins over standard input.
  // Standard input loses the CR before each LF and its final line feed, so "\n" alone becomes
  // empty and is refused. A 70000-byte line with no line feed exceeds the 65536-byte limit.
  const std::vector<Case> cases = {
      {"a file, exactly", {"create", "N", "--from-file", "/etc/tess/twelve"}, "", "hello\nworld!"},
      {"the file wins",
       {"create", "N", "positional", "--from-file", "/etc/tess/twelve"},
       "",
       "hello\nworld!"},
      {"the argument", {"create", "N", "positional"}, "ignored\n", "positional"},
      {"standard input", {"create", "N"}, "line one\r\nline two\n\n", "line one\nline two\n"},
      {"an empty file",
       {"create", "N", "--from-file", "/etc/tess/empty"},
       "",
       "",
       "Error: secret value is empty"},
      {"empty input", {"create", "N"}, "\n", "", "Error: secret value is empty"},
      {"a missing file",
       {"create", "N", "--from-file", "/etc/tess/missing"},
       "",
       "",
       "Error: read file /etc/tess/missing: open /etc/tess/missing: no such file or directory"},
      {"a long line",
       {"create", "N"},
       std::string(70000, 'x'),
       "",
       "Error: read stdin: line longer than 65536 bytes with its line feed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The after script calls get only when the index exists and holds a JSON file, so a failed
    // create leaves inspect empty.
    PrivateMounts mounts{
        .files = {bob_key(), {"/etc/tess/twelve", "hello\nworld!"}, {"/etc/tess/empty", ""}},
        .after = "[ -d " + std::string(k_index) + " ] && ls " + k_index + " | grep -q json && { " +
                 k_only_id + k_binary + " secret get \"$id\"; }"};
    BinaryResult result = secret(c.args, mounts, c.stdin_data);
    if (c.error.empty()) {
      EXPECT_EQ(result.exit_code, 0) << result.err;
      EXPECT_EQ(result.inspect, c.stored);
    } else {
      // Failures exit with 1, print nothing on standard output, and end standard error with the
      // error line.
      EXPECT_EQ(result.exit_code, 1);
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(last_line(result.err), c.error) << result.err;
      EXPECT_EQ(result.inspect, "");  // nothing stored
    }
  }
}

TEST(SecretCommands, ListShowsAgesAndNeverValues) {
  const util::Timestamp now = util::Timestamp::now();
  // Each entry uses the digest of its name as its ID, and a created_at shifted back by the given
  // seconds.
  auto metadata = [&](const std::string& name, int64_t seconds_ago, int size) {
    const std::string digits = util::Sha256Hex(name);
    const util::Timestamp created{now.seconds - seconds_ago, now.nanos};
    return PrivateMounts::File{std::string(k_index) + "/" + digits + ".json",
                               "{\n  \"id\": \"sha256:" + digits + "\",\n  \"name\": \"" + name +
                                   "\",\n  \"created_at\": \"" + util::FormatRFC3339Nano(created) +
                                   "\",\n  \"ciphertext_id\": \"sha256:" + digits +
                                   "\",\n  \"size\": " + std::to_string(size) + "\n}",
                               0600};
  };
  const util::Timestamp three_days{now.seconds - 3 * 86400, now.nanos};
  // The ages cover three cases: 90 seconds shows as "1m ago" (whole minutes), 3 hours as "3h ago",
  // and 3 days as the creation date.
  PrivateMounts mounts{.files = {bob_key(), metadata("recent", 90, 12),
                                 metadata("older", 3 * 3600, 7),
                                 metadata("oldest", 3 * 86400, 100000)}};
  // The extra arguments are accepted and do not change the listing.
  BinaryResult listed = secret({"list", "ignored", "extra"}, mounts);
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  // The SIZE column is 10 characters wide: "12 B" plus 6 spaces, "7 B" plus 7, "100000 B" plus 2.
  // The date is the first 10 characters of the RFC 3339 form.
  std::vector<std::pair<std::string, std::string>> rows = {
      {"recent", "12 B      1m ago"},
      {"older", "7 B       3h ago"},
      {"oldest", "100000 B  " + util::FormatRFC3339(three_days).substr(0, 10)},
  };
  // In the order of the index file names.
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
    return util::Sha256Hex(a.first) < util::Sha256Hex(b.first);
  });
  // NAME is padded to 8 characters and ID to 25, which is "sha256:" plus 13 digits plus "..." plus
  // two spaces.
  std::string expected = "NAME    ID                       SIZE      CREATED\n";
  for (const auto& [name, rest] : rows) {
    expected += name + std::string(8 - name.size(), ' ') +
                "sha256:" + util::Sha256Hex(name).substr(0, 13) + "...  " + rest + "\n";
  }
  EXPECT_EQ(listed.out, expected);

  BinaryResult empty = secret({"list"}, {.files = {bob_key()}});
  ASSERT_EQ(empty.exit_code, 0) << empty.err;
  EXPECT_EQ(empty.out, "No secrets stored.\n");
}

TEST(SecretCommands, DeleteRemovesAndUnknownIDsAreNoError) {
  // After the delete, list must be empty and get must fail. The file count of 0 shows that both
  // the envelope and the index entry are gone.
  PrivateMounts mounts{.files = {bob_key()},
                       .after = k_only_id + k_binary + " secret delete \"$id\"; " + k_binary +
                                " secret list; " + k_binary +
                                " secret get \"$id\" 2>&1 | tail -1; " +
                                "find /var/lib/tess -type f | wc -l; echo \"$id\""};
  BinaryResult created = secret({"create", "N", "v"}, mounts);
  ASSERT_EQ(created.exit_code, 0) << created.err;
  std::smatch id;
  ASSERT_TRUE(std::regex_search(created.out, id, std::regex("ID:   (sha256:[0-9a-f]{64})")));
  EXPECT_EQ(created.inspect, "Secret deleted: " + id[1].str() + "\nNo secrets stored.\n" +
                                 "Error: failed to get secret: secret not found: " + id[1].str() +
                                 "\n0\n" + id[1].str() + "\n");

  // Neither ID names a stored secret, including the one that climbs toward the key's path. delete
  // still reports success, and the key file keeps its content.
  for (const std::string& unknown :
       {"sha256:" + std::string(64, '0'), std::string("../../etc/tess/secret.key")}) {
    BinaryResult deleted =
        secret({"delete", unknown}, {.files = {bob_key()}, .after = std::string("cat ") + k_key});
    EXPECT_EQ(deleted.exit_code, 0) << deleted.err;
    EXPECT_EQ(deleted.out, "Secret deleted: " + unknown + "\n");
    EXPECT_EQ(deleted.inspect, std::string(k_bob_private) + "\n");
  }
}

TEST(SecretCommands, AKeyFileThatCannotBeUsedIsNeverReplaced) {
  struct Case {
    const char* name;
    PrivateMounts mounts;
    std::string error;
    std::string left;  // what the key path holds afterwards
  };
  // Every case fails while the key is loaded, before any command acts.
  const std::string load = "Error: failed to open secret store: failed to load key: ";
  // 33 bytes is neither 32 raw bytes nor 64 hex digits. The other cases put a directory, a FIFO
  // and a dangling symbolic link at the key path.
  const std::vector<Case> cases = {
      {"33 bytes",
       {.files = {{k_key, std::string(33, 'k'), 0600}}},
       load + "invalid key format: expected 32 bytes (raw or hex-encoded)",
       "regular file\n" + std::string(33, 'k')},
      {"a directory",
       {.before = std::string("mkdir ") + k_key},
       load + "read key file: read /etc/tess/secret.key: is a directory",
       "directory\n"},
      {"a FIFO",
       {.before = std::string("mkfifo ") + k_key},
       load + "read key file: read /etc/tess/secret.key: not a regular file",
       "fifo\n"},
      {"a dangling link",
       {.before = std::string("ln -s /etc/tess/elsewhere ") + k_key},
       load + "read key file: open /etc/tess/secret.key: no such file or directory",
       "symbolic link\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PrivateMounts mounts = c.mounts;
    // The after script prints the path's file type, its content if it is a regular file, and
    // whether the link's target was created. No expected value includes that last notice.
    mounts.after = std::string("stat -c %F ") + k_key + "; [ -f " + k_key + " ] && cat " + k_key +
                   "; [ -e /etc/tess/elsewhere ] && echo elsewhere created";
    // list and create must both fail the same way and never generate a key over what is there.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"list"}, {"create", "N", "v"}}) {
      BinaryResult result = secret(args, mounts);
      EXPECT_EQ(result.exit_code, 1);
      EXPECT_EQ(last_line(result.err), c.error) << result.err;
      EXPECT_EQ(result.err.find("Generated"), std::string::npos);
      EXPECT_EQ(result.inspect, c.left);
    }
  }
}

TEST(SecretCommands, SecretsSealedToAnotherKeyFailToOpen) {
  // The alternate key path does not exist, so get generates a new key there and then cannot open
  // an envelope sealed to the first key.
  PrivateMounts mounts{
      .files = {bob_key()},
      .after = k_only_id + k_binary +
               " secret --secret-key /etc/tess/other.key get \"$id\"; echo status=$?"};
  BinaryResult created = secret({"create", "N", "v"}, mounts);
  ASSERT_EQ(created.exit_code, 0) << created.err;
  // The ^ anchors the key generation notice at the very start of the after script's output.
  EXPECT_TRUE(std::regex_search(
      created.inspect,
      std::regex(
          "^Generated new encryption key: /etc/tess/other\\.key\nPublic key: [0-9a-f]{64}\n")))
      << created.inspect;
  EXPECT_TRUE(created.inspect.ends_with(
      "\nError: failed to get secret: decrypt: decryption failed (wrong key or corrupted data): "
      "message authentication failed\nstatus=1\n"))
      << created.inspect;
}

}  // namespace
}  // namespace tessaline::testing
