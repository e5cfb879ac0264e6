// The store through its interface: the files it writes, the key file forms, the IDs it takes, and
// what it does with envelopes and metadata that someone else changed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <set>
#include <thread>

#include "secrets/envelope.hpp"
#include "secrets/metadata.hpp"
#include "store_fixture.hpp"
#include "util/fs.hpp"
#include "util/hex.hpp"
#include "util/sha256.hpp"

namespace tessaline::secrets {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

// 2025-01-31T12:00:00.123456Z
const util::Timestamp k_fixed_time{1738324800, 123456000};

TEST_F(StoreTest, CreateWritesEnvelopeAndMetadataWithExactModesWhateverTheUmask) {
  // The test runs with umask 0, which would leave group and other bits, and with 0277, which would
  // also strip the owner's write bit. Getting 0700 and 0600 both times shows the store sets its
  // modes itself.
  for (mode_t mask : {mode_t{0}, mode_t{0277}}) {
    SCOPED_TRACE(mask);
    ScopedUmask umask(mask);
    // Everything is wiped so each pass starts without directories.
    fs::remove_all(dir.path());
    auto store = open();
    ASSERT_TRUE(store);
    // A fixed clock makes created_at, and so both files, predictable byte for byte.
    store->set_clock([] { return k_fixed_time; });
    auto id = store->Create("db", "hunter2");
    ASSERT_TRUE(id) << id.error().message();
    ASSERT_TRUE(std::regex_match(*id, std::regex("sha256:[0-9a-f]{64}"))) << *id;

    const std::string envelope_file = envelope_path(*id);
    // Exactly one file in each tree, so no temporary file is left behind.
    EXPECT_EQ(files_below(cas), std::vector<std::string>{envelope_file});
    EXPECT_EQ(files_below(metadata), std::vector<std::string>{metadata_path(*id)});
    for (const std::string& d :
         {cas, cas + "/secrets", fs::path(envelope_file).parent_path().string(), metadata}) {
      EXPECT_EQ(PermissionsOf(d), 0700u) << d;
    }
    EXPECT_EQ(PermissionsOf(envelope_file), 0600u);
    EXPECT_EQ(PermissionsOf(metadata_path(*id)), 0600u);

    const std::string envelope = read_file(envelope_file);
    // The ID is the SHA-256 of the envelope file's exact bytes.
    EXPECT_EQ("sha256:" + util::Sha256Hex(envelope), *id);
    // The hex lengths follow from the sizes: 64 digits give a 32-byte X25519 key and 48 digits
    // give a 24-byte XChaCha20 nonce. The 46 digits are 23 bytes, the 7-byte "hunter2" plus the
    // 16-byte Poly1305 tag.
    EXPECT_TRUE(std::regex_match(
        envelope,
        std::regex(R"(\{"version":1,"name":"db","algorithm":"x25519-xchacha20-poly1305",)"
                   R"("public_key":"[0-9a-f]{64}","nonce":"[0-9a-f]{48}",)"
                   R"("ciphertext":"[0-9a-f]{46}","created_at":"2025-01-31T12:00:00.123456Z"\})")))
        << envelope;
    // The metadata is indented by two spaces with no final newline. Its ciphertext_id repeats the
    // ID, and size is the value's length, 7.
    EXPECT_EQ(read_file(metadata_path(*id)), "{\n  \"id\": \"" + *id +
                                                 "\",\n  \"name\": \"db\",\n  \"created_at\": "
                                                 "\"2025-01-31T12:00:00.123456Z\",\n  "
                                                 "\"ciphertext_id\": \"" +
                                                 *id + "\",\n  \"size\": 7\n}");

    // Get takes the full ID or the bare digits, and the secret reports back the form it was asked
    // with.
    for (const std::string& asked : {*id, id->substr(7)}) {
      auto secret = store->Get(asked);
      ASSERT_TRUE(secret) << secret.error().message();
      EXPECT_EQ(secret->ID, asked);
      EXPECT_EQ(secret->Name, "db");
      EXPECT_EQ(secret->Value.view(), "hunter2");
      EXPECT_EQ(secret->CreatedAt, k_fixed_time);
    }
  }
}

TEST_F(StoreTest, EveryCreateIsANewSecretAndListShowsThemInNameOrder) {
  auto store = open();
  ASSERT_TRUE(store);
  std::set<std::string> ids;
  for (int i = 0; i < 2; ++i) {
    // The value holds a NUL, so it is 10 bytes long. Two Creates with the same name and value must
    // still give two IDs.
    auto id = store->Create("token", std::string("same\0value", 10));
    ASSERT_TRUE(id) << id.error().message();
    ids.insert(*id);
  }
  auto other = store->Create("other", "x");
  ASSERT_TRUE(other);
  ids.insert(*other);
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(files_below(metadata).size(), 3u);

  auto listed = store->List();
  ASSERT_TRUE(listed) << listed.error().message();
  ASSERT_EQ(listed->size(), 3u);
  auto id = ids.begin();  // a set iterates in the same byte order as the file names
  for (const SecretMetadata& m : *listed) {
    EXPECT_EQ(m.ID, *id);
    EXPECT_EQ(m.CiphertextID, *id);
    // Size counts every byte, including the NUL in "same\0value".
    EXPECT_EQ(m.Size, m.Name == "token" ? 10 : 1);
    auto secret = store->Get(m.ID);
    ASSERT_TRUE(secret);
    EXPECT_EQ(secret->Name, m.Name);
    ++id;
  }
}

// A secret as a store wrote it before: the envelope and the metadata file byte for byte, sealed
// to Alice's key. It must still open, list, and read back to the same bytes.
TEST_F(StoreTest, StoredRecordsInTheirExactBytesStillOpen) {
  const std::string id = "sha256:7f968ee5532646ba1e47acf347e8f9471f3fcbc14b86423a0a692ba912387799";
  const std::string envelope =
      R"({"version":1,"name":"db \u003cprod\u003e \u0026 ünï \u2028",)"
      R"("algorithm":"x25519-xchacha20-poly1305",)"
      R"("public_key":"bb991a14eeeac70815f47806a8755713460e3180430812d960769089914cf36a",)"
      R"("nonce":"3a98ec12ea9ba84ae5dd5602970b0889f07d44a401d3974b",)"
      R"("ciphertext":"3c88983a8c731b79143d6042663d3796829f82c97bb597",)"
      R"("created_at":"2026-12-17T19:42:43.970238759Z"})";
  const std::string record = R"({
  "id": "sha256:7f968ee5532646ba1e47acf347e8f9471f3fcbc14b86423a0a692ba912387799",
  "name": "db \u003cprod\u003e \u0026 ünï \u2028",
  "created_at": "2026-12-17T19:42:43.970238759Z",
  "ciphertext_id": "sha256:7f968ee5532646ba1e47acf347e8f9471f3fcbc14b86423a0a692ba912387799",
  "size": 7
})";
  // This first checks the fixture itself, so a later failure points at the store and not at the
  // test data.
  ASSERT_EQ("sha256:" + util::Sha256Hex(envelope), id);
  const std::string name = "db <prod> & ünï \u2028";
  // All nine digits of the fraction must be kept.
  const util::Timestamp created{1797536563, 970238759};

  const std::string key = dir.write("alice.key", std::string(k_alice_private) + "\n");
  auto store = open(key);
  ASSERT_TRUE(store);
  // "7f" is the first two digits of the ID, the fan-out directory the store looks in.
  ASSERT_TRUE(util::MakeDirs(cas + "/secrets/7f", 0700));
  ASSERT_TRUE(util::WriteFileExact(envelope_path(id), envelope, 0600));
  ASSERT_TRUE(util::MakeDirs(metadata, 0700));
  ASSERT_TRUE(util::WriteFileExact(metadata_path(id), record, 0600));

  auto secret = store->Get(id);
  ASSERT_TRUE(secret) << secret.error().message();
  EXPECT_EQ(secret->Name, name);
  EXPECT_EQ(secret->Value.view(), "s3cret\n");
  EXPECT_EQ(secret->CreatedAt, created);
  auto listed = store->List();
  ASSERT_TRUE(listed) << listed.error().message();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().ID, id);
  EXPECT_EQ(listed->front().Name, name);
  EXPECT_EQ(listed->front().Size, 7);

  auto decoded = DecodeEnvelope(envelope);
  ASSERT_TRUE(decoded) << decoded.error().message();
  EXPECT_EQ(EncodeEnvelope(*decoded), envelope);
  auto read = DecodeMetadata(record);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(EncodeMetadata(*read), record);
}

// The accepted forms are 64 hex digits in either case with white space around them, or exactly 32
// raw bytes. Anything else is invalid, including a raw key followed by a newline (33 bytes), 62
// digits (31 bytes), a space inside the hex, or an empty file.
TEST_F(StoreTest, KeyFileForms) {
  auto raw = util::HexDecode(k_alice_private);
  ASSERT_TRUE(raw);
  std::string upper = k_alice_private;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  struct Case {
    const char* name;
    std::string content;
    std::string error;  // empty: loads, with Alice's public key
  };
  const std::string invalid =
      "failed to load key: invalid key format: expected 32 bytes (raw or hex-encoded)";
  const std::vector<Case> cases = {
      {"hex and a line feed", std::string(k_alice_private) + "\n", ""},
      {"upper-case hex in white space", " \t" + upper + "\r\n\n", ""},
      {"32 raw bytes", *raw, ""},
      {"33 raw bytes", *raw + "\n", invalid},
      {"31 raw bytes", raw->substr(1), invalid},
      {"64 characters, one not hex", std::string(k_alice_private).substr(0, 63) + "g", invalid},
      {"62 hex digits", std::string(k_alice_private).substr(2) + "\n", invalid},
      {"hex with a space inside", std::string(k_alice_private).insert(32, " "), invalid},
      {"empty", "", invalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string key = dir.write("key", c.content);
    auto store = NewCASSecretStore(cas, metadata, key);
    if (c.error.empty()) {
      ASSERT_TRUE(store) << store.error().message();
      // Every accepted form must yield the RFC 7748 public key.
      EXPECT_EQ((*store)->public_key_hex(), k_alice_public);
    } else {
      ASSERT_FALSE(store);
      EXPECT_EQ(store.error().message(), c.error);
    }
  }

  // 4097 bytes is one past the 4096-byte limit. The file is all spaces, so its size is refused
  // before any parsing.
  const std::string big = dir.write("big", std::string(4097, ' '));
  const std::string directory = dir / "directory";
  fs::create_directory(directory);
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::vector<std::pair<std::string, std::string>> unreadable = {
      {big, "read " + big + ": file is larger than 4096 bytes"},
      {directory, "read " + directory + ": is a directory"},
      {fifo, "read " + fifo + ": not a regular file"},  // and it did not wait for a writer
      {dir / "missing", "open " + (dir / "missing") + ": no such file or directory"},
  };
  for (const auto& [path, cause] : unreadable) {
    auto store = NewCASSecretStore(cas, metadata, path);
    ASSERT_FALSE(store);
    // Each cause is wrapped twice, once for the read of the key file and once for loading the key.
    EXPECT_EQ(store.error().message(), "failed to load key: read key file: " + cause);
  }
}

TEST_F(StoreTest, SaveKeyWritesTheKeyOnceAndNeverReplacesAnything) {
  // With umask 0, the 0700 directories and 0600 file can only come from the modes the store sets
  // itself.
  ScopedUmask umask(0);
  auto store = open();
  ASSERT_TRUE(store);
  const std::string key = dir / "etc/keys/secret.key";
  ASSERT_TRUE(store->SaveKey(key));
  const std::string text = read_file(key);
  ASSERT_TRUE(std::regex_match(text, std::regex("[0-9a-f]{64}\n"))) << text;
  EXPECT_EQ(PermissionsOf(key), 0600u);
  EXPECT_EQ(PermissionsOf(dir / "etc"), 0700u);
  EXPECT_EQ(PermissionsOf(dir / "etc/keys"), 0700u);
  // files_below lists only regular files, so this also shows no temporary copy was left in
  // etc/keys.
  EXPECT_EQ(files_below(dir / "etc"), std::vector<std::string>{key});  // no temporary file left

  // A secret sealed by this store opens with the key read back from the file.
  auto id = store->Create("n", "v");
  ASSERT_TRUE(id);
  // Reopening with the saved key must give the same public key and open the secret sealed before.
  auto reopened = open(key);
  ASSERT_TRUE(reopened);
  EXPECT_EQ(reopened->public_key_hex(), store->public_key_hex());
  auto secret = reopened->Get(*id);
  ASSERT_TRUE(secret) << secret.error().message();
  EXPECT_EQ(secret->Value.view(), "v");

  // Another key pair never replaces the file, nor what a dangling link points at.
  auto other = open();
  ASSERT_TRUE(other);
  // A file that already exists is never overwritten, even with a different key.
  auto again = other->SaveKey(key);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "create " + key + ": file exists");
  EXPECT_EQ(read_file(key), text);
  const std::string link = dir / "etc/keys/link.key";
  fs::create_symlink(dir / "target.key", link);
  // A dangling link counts as something in the way. Its target is not created and no regular file
  // appears.
  ASSERT_FALSE(other->SaveKey(link));
  EXPECT_FALSE(fs::exists(dir / "target.key"));
  EXPECT_EQ(files_below(dir / "etc"), std::vector<std::string>{key});
}

TEST_F(StoreTest, SecretsSealedToAnotherKeyDoNotOpen) {
  const std::string key = dir.write("alice.key", std::string(k_alice_private) + "\n");
  auto alice = open(key);
  ASSERT_TRUE(alice);
  auto id = alice->Create("n", "for alice");
  ASSERT_TRUE(id);
  auto fresh = open();
  ASSERT_TRUE(fresh);
  auto failed = fresh->Get(*id);
  ASSERT_FALSE(failed);
  // A secret sealed to another key fails authentication instead of decrypting to other bytes.
  EXPECT_EQ(
      failed.error().message(),
      "decrypt: decryption failed (wrong key or corrupted data): message authentication failed");
}

// Replaces the value of `member` (a JSON text) in a compact envelope.
std::string with_member(const std::string& envelope, const std::string& member,
                        const std::string& json_value) {
  // This needs a compact envelope with no space after the colon. Only a quoted string without
  // quotes inside, or a run of digits, is matched, and only the first match is replaced.
  const std::regex pattern("\"" + member + "\":(\"[^\"]*\"|[0-9]+)");
  return std::regex_replace(envelope, pattern, "\"" + member + "\":" + json_value,
                            std::regex_constants::format_first_only);
}

TEST_F(StoreTest, AnyChangedByteOfAnEnvelopeFailsGet) {
  auto store = open();
  ASSERT_TRUE(store);
  auto id = store->Create("name", "value");
  ASSERT_TRUE(id);
  const std::string path = envelope_path(*id);
  const std::string original = read_file(path);
  // The AEAD covers only the value; the ID, being the digest of every byte, covers the rest.
  for (size_t i = 0; i < original.size(); ++i) {
    std::string changed = original;
    changed[i] = static_cast<char>(changed[i] ^ 0x01);
    ASSERT_TRUE(util::WriteFileExact(path, changed, 0600));
    auto failed = store->Get(*id);
    ASSERT_FALSE(failed) << "byte " << i;
    EXPECT_EQ(failed.error().message(),
              "decrypt: decryption failed (wrong key or corrupted data): envelope does not match "
              "its ID")
        << "byte " << i;
  }
}

// Each case is stored under its own digest, so the ID check passes and only the content decides
// the outcome.
TEST_F(StoreTest, EnvelopesWrittenAtTheirOwnDigest) {
  // What someone with write access to the store could place: an envelope named after its own
  // digest, so that only its content decides.
  auto store = open();
  ASSERT_TRUE(store);
  auto id = store->Create("name", "value");
  ASSERT_TRUE(id);
  const std::string original = read_file(envelope_path(*id));
  std::smatch match;
  ASSERT_TRUE(std::regex_search(original, match, std::regex("\"ciphertext\":\"([0-9a-f]+)\"")));
  std::string flipped = match[1];
  // Changing the fourth hex digit changes one byte inside the sealed data.
  flipped[3] = flipped[3] == '0' ? '1' : '0';

  struct Case {
    std::string envelope;
    std::string error;  // empty: opens
  };
  const std::string decrypt = "decrypt: decryption failed (wrong key or corrupted data): ";
  // Renaming opens, because the name is covered only by the ID and not by the AEAD. Forty-six 'a's
  // give a 23-byte nonce and 62 give a 31-byte key. "abc" has an odd length. A top-level null
  // decodes to an empty envelope, which is then refused for its version 0.
  const std::vector<Case> cases = {
      {with_member(original, "name", "\"renamed\""), ""},
      {with_member(original, "version", "2"), "decrypt: unsupported envelope version: 2"},
      {with_member(original, "ciphertext", "\"" + flipped + "\""),
       decrypt + "message authentication failed"},
      {with_member(original, "ciphertext", "\"00\""), decrypt + "message authentication failed"},
      {with_member(original, "nonce", "\"" + std::string(46, 'a') + "\""),
       decrypt + "bad nonce length: 23, expected 24"},
      {with_member(original, "nonce", "\"abc\""),
       "decrypt: decode nonce: encoding/hex: odd length hex string"},
      {with_member(original, "public_key", "\"" + std::string(62, 'a') + "\""),
       "decrypt: X25519 key exchange: bad point length: 31, expected 32"},
      {with_member(original, "public_key", "\"" + std::string(64, '0') + "\""),
       "decrypt: X25519 key exchange: bad input point: low order point"},
      {with_member(original, "public_key", "\"zz\""),
       "decrypt: decode ephemeral public key: encoding/hex: invalid byte: U+007A 'z'"},
      {with_member(original, "ciphertext", "\"xy\""),
       "decrypt: decode ciphertext: encoding/hex: invalid byte: U+0078 'x'"},
      {with_member(original, "version", "\"1\""),
       "parse envelope: version: expected an integer, got a string"},
      {"[" + original + "]", "parse envelope: expected a JSON object, got a list"},
      {"null", "decrypt: unsupported envelope version: 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.envelope);
    // The path is computed per case from the planted bytes, so each envelope sits at its own
    // digest.
    const std::string digits = util::Sha256Hex(c.envelope);
    const std::string planted = "sha256:" + digits;
    ASSERT_TRUE(util::MakeDirs(cas + "/secrets/" + digits.substr(0, 2), 0700));
    ASSERT_TRUE(util::WriteFileExact(envelope_path(planted), c.envelope, 0600));
    auto secret = store->Get(planted);
    if (c.error.empty()) {
      ASSERT_TRUE(secret) << secret.error().message();
      EXPECT_EQ(secret->Name, "renamed");
      EXPECT_EQ(secret->Value.view(), "value");
    } else {
      ASSERT_FALSE(secret);
      EXPECT_EQ(secret.error().message(), c.error);
    }
  }

  // Half an envelope, stored under its own digest and asked for by its bare digits, has to reach
  // the JSON parser and fail there.
  const std::string truncated = original.substr(0, original.size() / 2);
  const std::string digits = util::Sha256Hex(truncated);
  ASSERT_TRUE(util::MakeDirs(cas + "/secrets/" + digits.substr(0, 2), 0700));
  ASSERT_TRUE(util::WriteFileExact(envelope_path("sha256:" + digits), truncated, 0600));
  auto failed = store->Get(digits);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message().starts_with("parse envelope: invalid JSON at byte "))
      << failed.error().message();
}

// Only "sha256:" plus 64 lower-case hex digits, or the bare digits, can name a secret. Everything
// else reports not found, and the planted "x" stays where path joining would have reached it.
TEST_F(StoreTest, OnlyWellFormedIDsNameASecret) {
  auto store = open();
  ASSERT_TRUE(store);
  auto id = store->Create("kept", "value");
  ASSERT_TRUE(id);
  const std::string digits = id->substr(7);
  std::string upper = digits;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  // A file a path-joining store would reach with some of these.
  dir.write("cas/secrets/" + digits.substr(0, 2) + "/x", "not an envelope");

  const std::vector<std::string> ids = {
      "",
      "sha256:",
      "sha256:" + upper,
      "sha256:" + digits.substr(1),
      "sha256:" + digits + "0",
      "sha256:" + digits + "/",
      "sha256:sha256:" + digits,
      "sha512:" + digits,
      "../" + digits.substr(0, 2) + "/x",
      "sha256:../../secrets/" + digits.substr(0, 2) + "/" + digits,
      "sha256:" + digits.substr(0, 62) + "..",
      "sha256:" + std::string(64, '0'),  // well formed, names nothing
  };
  for (const std::string& bad : ids) {
    SCOPED_TRACE(bad);
    auto secret = store->Get(bad);
    ASSERT_FALSE(secret);
    EXPECT_EQ(secret.error().message(), "secret not found: " + bad);
    // Deleting something that names no secret succeeds and touches nothing.
    EXPECT_TRUE(store->Delete(bad));
  }
  EXPECT_TRUE(fs::exists(envelope_path(*id)));
  EXPECT_TRUE(fs::exists(metadata_path(*id)));
  EXPECT_TRUE(fs::exists(dir / ("cas/secrets/" + digits.substr(0, 2) + "/x")));
  EXPECT_TRUE(store->Get(*id));
}

TEST_F(StoreTest, DeleteRemovesBothFilesAndReportsWhatItCannotRemove) {
  auto store = open();
  ASSERT_TRUE(store);
  auto id = store->Create("n", "v");
  ASSERT_TRUE(id);
  ASSERT_TRUE(store->Delete(*id));
  EXPECT_FALSE(fs::exists(envelope_path(*id)));
  EXPECT_FALSE(fs::exists(metadata_path(*id)));
  // Deleting an ID that is already gone also succeeds.
  EXPECT_TRUE(store->Delete(*id));  // gone already
  auto listed = store->List();
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty());

  // Directories where the files should be cannot be removed by a file removal.
  auto second = store->Create("n", "v");
  ASSERT_TRUE(second);
  fs::remove(envelope_path(*second));
  fs::create_directories(envelope_path(*second) + "/inside");
  // The envelope is removed before the metadata. When the envelope cannot go, the error is
  // reported and the metadata stays.
  auto failed = store->Delete(*second);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(),
            "remove CAS blob: remove " + envelope_path(*second) + ": is a directory");
  EXPECT_TRUE(fs::exists(metadata_path(*second)));

  // Now the envelope is absent and the metadata path is a directory, so the error comes from the
  // metadata step.
  fs::remove_all(envelope_path(*second));
  fs::remove(metadata_path(*second));
  fs::create_directories(metadata_path(*second) + "/inside");
  failed = store->Delete(*second);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(),
            "remove metadata: remove " + metadata_path(*second) + ": is a directory");
}

// Only names ending in ".json" are read. Records that do not parse, have wrong types or are too
// large, directories and FIFOs are skipped without an error, and the FIFO is never opened to wait
// for a writer.
TEST_F(StoreTest, ListSkipsWhatItCannotReadAndNeverWaits) {
  auto store = open();
  ASSERT_TRUE(store);
  auto id = store->Create("real", "v");
  ASSERT_TRUE(id);
  const std::string listed_text = read_file(metadata_path(*id));
  dir.write("meta/.json", "{\"name\":\"dot\"}");  // a name of five characters still counts
  dir.write("meta/bad.json", "{\"name\":");
  dir.write("meta/wrong.json", "{\"size\":\"big\"}");
  dir.write("meta/other.txt", listed_text);
  dir.write("meta/x.json.tmp-abc", listed_text);
  // The name alone is k_max_record_size bytes, so with the braces and quotes around it the record
  // is over the limit.
  dir.write("meta/huge.json", "{\"name\":\"" + std::string(k_max_record_size, 'a') + "\"}");
  fs::create_directory(dir / "meta/dir.json");
  ASSERT_EQ(::mkfifo((dir / "meta/fifo.json").c_str(), 0600), 0);

  auto listed = store->List();
  ASSERT_TRUE(listed) << listed.error().message();
  ASSERT_EQ(listed->size(), 2u);
  // ".json" comes first because '.' (0x2E) sorts before every hex digit ('0' is 0x30).
  EXPECT_EQ((*listed)[0].Name, "dot");
  EXPECT_EQ((*listed)[1].ID, *id);

  // A missing metadata directory gives an empty list. A file in its place is an error.
  fs::remove_all(metadata);
  listed = store->List();
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty());

  dir.write("meta", "a file");
  listed = store->List();
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().message(),
            "read metadata directory: open " + metadata + ": not a directory");
}

TEST_F(StoreTest, FailedCreatesLeaveNoEnvelope) {
  auto store = open();
  ASSERT_TRUE(store);
  struct Case {
    std::string name;
    std::string value;
    std::string error;
  };
  // The checks run before anything is written. The name limit is reported with k_max_record_size
  // and the value limit with k_max_value_size.
  const std::vector<Case> refused = {
      {"", "v", "secret name is required"},
      {"n", "", "secret value is required"},
      {"n", std::string(k_max_value_size + 1, 'v'), "secret value is larger than 1048576 bytes"},
      {std::string(k_max_record_size, 'n'), "v", "secret name is too long (4194304 bytes)"},
  };
  for (const Case& c : refused) {
    auto id = store->Create(c.name, c.value);
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().message(), c.error);
  }
  EXPECT_TRUE(files_below(cas).empty());
  // The value limit includes its end: exactly k_max_value_size bytes is accepted.
  EXPECT_TRUE(store->Create("n", std::string(k_max_value_size, 'v')));  // the largest value fits

  // The metadata cannot be written: the envelope just written goes again.
  fs::remove_all(cas);
  fs::remove_all(metadata);
  dir.write("meta", "a file");
  auto id = store->Create("n", "v");
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().message(), "save metadata: open " + metadata + ": not a directory");
  EXPECT_TRUE(files_below(cas).empty());

  fs::remove_all(cas);
  // A file where the envelope directory belongs stops Create at the mkdir step.
  dir.write("cas/secrets", "a file");
  id = store->Create("n", "v");
  ASSERT_FALSE(id);
  EXPECT_TRUE(id.error().message().starts_with("create CAS path: mkdir " + cas + "/secrets"))
      << id.error().message();
}

// Missing directories are made with 0700 even under umask 0. An existing directory keeps its 0755,
// and with no key path no key file is written.
TEST_F(StoreTest, OpeningCreatesTheDirectoriesOnly) {
  ScopedUmask umask(0);
  fs::create_directories(dir / "existing");
  fs::permissions(dir / "existing", fs::perms(0755));
  auto store = NewCASSecretStore(dir / "a/b/cas", dir / "existing", "");
  ASSERT_TRUE(store) << store.error().message();
  EXPECT_EQ(PermissionsOf(dir / "a"), 0700u);
  EXPECT_EQ(PermissionsOf(dir / "a/b/cas"), 0700u);
  EXPECT_EQ(PermissionsOf(dir / "existing"), 0755u);
  EXPECT_TRUE(files_below(dir.path().string()).empty());

  dir.write("file", "x");
  auto failed = NewCASSecretStore(dir / "file/cas", metadata, "");
  ASSERT_FALSE(failed);
  // The message names the directory that was asked for and the path component that failed.
  EXPECT_EQ(failed.error().message(), "failed to create directory " + (dir / "file/cas") +
                                          ": mkdir " + (dir / "file") + ": not a directory");
}

TEST_F(StoreTest, OneStoreServesSeveralThreads) {
  auto store = open();
  ASSERT_TRUE(store);
  // 4 threads each create 5 secrets, so 20 are expected.
  constexpr int k_threads = 4;
  constexpr int k_each = 5;
  std::vector<std::vector<std::string>> ids(k_threads);
  std::vector<std::thread> threads;
  for (int t = 0; t < k_threads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < k_each; ++i) {
        // Each value is different, so a read that returned another thread's secret would fail the
        // comparison.
        const std::string value = std::to_string(t) + ":" + std::to_string(i);
        auto id = store->Create("n", value);
        // A failed Create or read simply adds no ID, so the count checks below catch it.
        if (!id) continue;
        auto secret = store->Get(*id);
        if (secret && secret->Value.view() == value) ids[t].push_back(*id);
        (void)store->List();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<std::string> all;
  for (const auto& list : ids) all.insert(list.begin(), list.end());
  // All 20 IDs must be distinct and each must have read back its own value, while List ran
  // alongside.
  EXPECT_EQ(all.size(), size_t{k_threads * k_each});
  auto listed = store->List();
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), size_t{k_threads * k_each});
}

}  // namespace
}  // namespace tessaline::secrets
