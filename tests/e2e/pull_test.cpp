// `tessaline pull` against a loopback manifest and blob server, with the node's default paths on
// private mounts: signed, unsigned and --insecure pulls, every kind of refusal from the manifest
// server, private namespaced images with tokens, and a pull that fails part-way and is resumed.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "shared/manifest.hpp"
#include "support/http_fault_server.hpp"
#include "support/pki.hpp"
#include "support/pki_signer.hpp"
#include "support/run_binary.hpp"
#include "support/temp_dir.hpp"
#include "util/sha256.hpp"

namespace tessaline::testing {
namespace {

// Public key path named in the trust policy; pull writes the current m_key's public PEM here.
constexpr const char* k_key_path = "/etc/tess/keys/builder.pub";
// Key id used both in the signature and in the trust policy; it is the identity the verified pull
// prints.
constexpr const char* k_key_id = "builder-2026";

// A built image: the manifest JSON as served and the blob contents, keyed by the hex digest of
// each content.
struct Image {
  std::string json;
  // hex digest -> content
  std::map<std::string, std::string> blobs;
};

// One HttpFaultServer plays both manifest and blob server; make_image signs with m_key, and pull
// trusts whatever m_key is when it runs, so a test can change the key between the two.
class PullTest : public ::testing::Test {
 protected:
  // An image of `files` regular files (two of them with the same content), a hard link, a
  // directory and a symlink; signed by the trusted key unless `sign` is false.
  Image make_image(const std::string& id, int files, bool sign = true) {
    // The manifest lists `files` file entries, a link entry, the /data directory and one symlink,
    // written in that order but kept by path in m.Files.
    shared::TessalineManifest m;
    m.ID = id;
    m.Version = "1.0";
    m.FormatVersion = "3.0";
    m.SourceImage = "docker.io/library/app:1.0";
    m.Runtime.Entrypoint = {"/bin/app"};
    Image image;
    // Each loop turn adds a path /data/f<i> and its blob; since the last file repeats variant 0,
    // `files` files give `files` - 1 distinct blobs, e.g. 12 files give 11 (checked in
    // SignedImageIsStoredWithEveryBlob).
    for (int i = 0; i < files; ++i) {
      // The last file repeats the first one's content.
      const int variant = i == files - 1 ? 0 : i;
      // Content differs by variant and grows by 100 'x' bytes per variant, so every variant has
      // its own digest.
      const std::string content = "content of file " + std::to_string(variant) + "\n" +
                                  std::string(static_cast<size_t>(variant) * 100, 'x');
      const std::string hex = util::Sha256Hex(content);
      // A repeated content maps to the same key, so the blob map holds each digest once.
      image.blobs[hex] = content;
      shared::FileEntry entry;
      entry.Type = "file";
      entry.Hash = "sha256:" + hex;
      entry.Size = static_cast<int64_t>(content.size());
      entry.Mode = 0644;
      // Keyed by path, so repeated contents still get separate entries that share one hash.
      m.Files.insert_or_assign("/data/f" + std::to_string(i), entry);
    }
    // A file-type entry with only a Target and no hash or size, aimed at /data/f0.
    shared::FileEntry link;
    link.Type = "file";
    link.Target = "/data/f0";
    m.Files.insert_or_assign("/data/link", link);
    shared::FileEntry dir;
    dir.Type = "directory";
    dir.Mode = 0755;
    m.Files.insert_or_assign("/data", dir);
    shared::FileEntry symlink;
    symlink.Type = "symlink";
    symlink.Target = "data/f1";
    m.Files.insert_or_assign("/latest", symlink);
    // Signed over the unsigned JSON, after which the manifest is marshalled again with the
    // signature attached; `image.json` is the signed text when `sign` holds.
    image.json = m.marshal_json();
    if (sign) {
      auto signature = SignManifest(image.json, m_key, k_key_id);
      EXPECT_TRUE(signature) << signature.error().message();
      m.Signatures.push_back(*signature);
      image.json = m.marshal_json();
    }
    return image;
  }

  // Registers the manifest at `manifest_path` and each blob at "/sha256/<hex>", the form
  // blob_request_paths filters on.
  void serve(const Image& image, const std::string& manifest_path) {
    m_server.set_reply(manifest_path, FaultReply::Ok(image.json));
    for (const auto& [hex, content] : image.blobs) {
      m_server.set_reply("/sha256/" + hex, FaultReply::Ok(content));
    }
  }

  // Runs the program with the server as both manifest and blob server and the builder's key
  // trusted; `after` inspects the node's directories afterwards.
  BinaryResult pull(std::vector<std::string> args, const std::string& after = {},
                    std::vector<std::string> env = {}) {
    // "pull" is prepended so callers pass only its own arguments and flags.
    args.insert(args.begin(), "pull");
    // The same server URL for manifests and the CDN, so every request lands on m_server.
    std::string config = "manifest_url: " + m_server.url() + "\ncdn_url: " + m_server.url() + "\n";
    // Empty unless a test sets it; the resume test redirects the stores here.
    config += m_extra_config;
    PrivateMounts mounts;
    // Config, trust policy and the trusted public key, the last at the path the policy names.
    mounts.files = {
        {"/etc/tess/config.yaml", config},
        {"/etc/tess/trust-policy.yaml",
         std::string("version: \"1.0\"\ntrust_roots:\n  local_keys:\n"
                     "    - path: ") +
             k_key_path + "\n      keyid: " + k_key_id + "\n"},
        {k_key_path, m_key.public_pem()},
    };
    mounts.after = after;
    // The three variables are unset so the surrounding environment cannot supply a token, a mode
    // or a signature-failure action; only `env` adds variables.
    return RunTessalineInPrivateMounts(
        BinaryRun{.args = std::move(args),
                  .env = std::move(env),
                  .unset_env = {"TESSALINE_AUTH_TOKEN", "TESSALINE_MODE",
                                "TESSALINE_SIGNATURE_FAILURE_ACTION"}},
        mounts);
  }

  // Blob requests only, in the order received, across every pull this fixture has run, so tests
  // that run twice compare slices.
  std::vector<std::string> blob_request_paths() const {
    std::vector<std::string> paths;
    for (const RecordedRequest& request : m_server.requests()) {
      // rfind with position 0 only matches at the start, so this is a prefix test.
      if (request.path.rfind("/sha256/", 0) == 0) paths.push_back(request.path);
    }
    return paths;
  }

  HttpFaultServer m_server;
  // Appended to the node's configuration.
  std::string m_extra_config;
  // A fresh ed25519 key per test; replacing it after make_image leaves the image signed by a key
  // the node no longer trusts.
  TestKey m_key = TestKey::Generate(KeyType::ed25519);
};

// Lists every stored file with its mode, and the stores' contents.
constexpr const char* k_list_stores =
    "cd /var/lib/tess/blobs && find . -type f -printf '%m %p\\n' | sort; "
    "cd /var/lib/tess/manifests && find . -type f -printf 'store %m %p\\n' | sort; "
    "cd /var/cache/tessaline/manifests && find . -type f -printf 'cache %m %p\\n' | sort";

// A full signed pull of 12 files and 11 blobs, checking its output, the stored files with their
// modes, the order and count of blob requests, and the absence of credentials.
TEST_F(PullTest, SignedImageIsStoredWithEveryBlob) {
  const Image image = make_image("app-1.0", 12);
  // 12 files with one repeated content leave 11 distinct blobs.
  ASSERT_EQ(image.blobs.size(), 11u);
  serve(image, "/v2/public/app-1.0/latest.json");

  // k_list_stores runs after the pull inside the same mounts, listing the CAS, the manifest store
  // and the download cache.
  BinaryResult result = pull({"app:1.0"}, k_list_stores);
  ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
  EXPECT_EQ(result.out,
            "Pulling app:1.0\n"
            "Fetching manifest from: " +
                m_server.url() +
                "/v2/public/app-1.0/latest.json\n"
                "Manifest: app-1.0 (format v3.0)\n"
                "Source: docker.io/library/app:1.0\n"
                "Verifying signature...\n"
                "✓ Signature verified: type=local, identity=builder-2026\n"
                "Downloading 11 blobs (0.01 MB)...\n"
                "  Progress: 10/11 blobs\n"
                "\n✓ Successfully pulled app:1.0\n"
                "  Manifest ID: app-1.0\n"
                "  Blobs: 11\n"
                "\nNext steps:\n"
                "  tessaline create app-1.0\n"
                "  tessaline start app-1.0\n");

  // Blobs are expected read-only (444) under two fan-out levels from the first two and next two
  // hex digits; map order matches the `sort` order of these lines since each line is fixed by its
  // digest.
  std::string want_listing;
  for (const auto& [hex, content] : image.blobs) {
    want_listing += "444 ./" + hex.substr(0, 2) + "/" + hex.substr(2, 2) + "/" + hex + "\n";
  }
  // The manifest is kept in both the store and the cache, mode 644.
  want_listing += "store 644 ./app-1.0.json\ncache 644 ./app-1.0.json\n";
  EXPECT_EQ(result.inspect, want_listing);

  // Each blob once, in sorted order, over one reused connection (plus the manifest's).
  std::vector<std::string> want_paths;
  for (const auto& [hex, content] : image.blobs) want_paths.push_back("/sha256/" + hex);
  // The test expects exactly one request per blob, in digest order, with no repeat.
  EXPECT_EQ(blob_request_paths(), want_paths);
  // At most two connections: one for the manifest and one reused for every blob.
  EXPECT_LE(m_server.connections(), 2u);
  for (const RecordedRequest& request : m_server.requests()) {
    // A public pull carries no Authorization header on any request.
    EXPECT_EQ(request.header("Authorization"), "") << request.path;
  }
}

// Signature checking happens after the manifest is fetched and cached but before any blob request
// or store write.
TEST_F(PullTest, UnsignedImageIsRefusedBeforeAnythingIsStored) {
  serve(make_image("app-1.0", 3, /*sign=*/false), "/v2/public/app-1.0/latest.json");
  BinaryResult result = pull({"app:1.0"}, k_list_stores);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.err.find("Error: signature verification failed: "), std::string::npos)
      << result.err;
  // The download cache keeps the manifest; the store and the CAS stay empty.
  EXPECT_EQ(result.inspect, "cache 644 ./app-1.0.json\n");
  // Refused before any blob was requested.
  EXPECT_TRUE(blob_request_paths().empty());
}

TEST_F(PullTest, ImageSignedByAnUntrustedKeyIsRefused) {
  const Image image = make_image("app-1.0", 3);
  // The image keeps the old key's signature while the trust policy now holds the new key's public
  // PEM.
  m_key = TestKey::Generate(KeyType::ed25519);  // the node now trusts another key
  serve(image, "/v2/public/app-1.0/latest.json");
  BinaryResult result = pull({"app:1.0"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.err.find("Error: signature verification failed: "), std::string::npos)
      << result.err;
  // Like the unsigned case, the refusal comes before any blob request.
  EXPECT_TRUE(blob_request_paths().empty());
}

// --insecure lets an unsigned image through, and the two warnings go to standard error whether or
// not -q is given.
TEST_F(PullTest, InsecureSkipsVerificationWithTwoWarnings) {
  serve(make_image("app-1.0", 3, /*sign=*/false), "/v2/public/app-1.0/latest.json");
  const std::string warnings =
      "⚠️  WARNING: Skipping signature verification (--insecure). This bypasses the entire "
      "security model.\n"
      "⚠️  DO NOT use --insecure in production. Manifests may be tampered with.\n";

  // -q empties standard output but not the warnings, and the manifest still reaches the store.
  BinaryResult quiet = pull({"--insecure", "-q", "app:1.0"}, k_list_stores);
  ASSERT_EQ(quiet.exit_code, 0) << quiet.err;
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(quiet.err, warnings);
  EXPECT_NE(quiet.inspect.find("store 644 ./app-1.0.json"), std::string::npos) << quiet.inspect;

  BinaryResult loud = pull({"--insecure", "app:1.0"});
  ASSERT_EQ(loud.exit_code, 0) << loud.err;
  EXPECT_EQ(loud.err, warnings);
  // With --insecure the verification step is skipped, not reported.
  EXPECT_EQ(loud.out.find("Verifying signature"), std::string::npos) << loud.out;
}

// --quiet is the long form of -q and also silences a signed pull.
TEST_F(PullTest, QuietSignedPullPrintsNothing) {
  serve(make_image("app-1.0", 3), "/v2/public/app-1.0/latest.json");
  BinaryResult result = pull({"--quiet", "app:1.0"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "");
}

// Every manifest-server refusal must end in an error and leave the manifest store empty; the last
// two expected errors are prefixes, matched by find.
TEST_F(PullTest, ManifestServerRefusals) {
  // 52428800 bytes is 50 MiB of padding, so with its wrapper the body exceeds 50 MiB and must be
  // refused with the same message as a JSON array.
  std::string oversized = "{\"pad\": \"";
  oversized.append(52428800, 'a');
  oversized += "\"}";
  struct Case {
    const char* name;
    FaultReply reply;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"401", FaultReply::Status(401),
       "failed to fetch manifest: authentication required - use --private --token <token>"},
      {"403", FaultReply::Status(403),
       "failed to fetch manifest: access denied - check your auth token"},
      {"404", FaultReply::Status(404), "failed to fetch manifest: image not found (HTTP 404)"},
      {"503", FaultReply::Status(503, "maintenance"),
       "failed to fetch manifest: HTTP 503: maintenance"},
      {"JSON array", FaultReply::Ok("[{\"id\": \"app-1.0\"}]"),
       "failed to fetch manifest: invalid manifest format: not valid JSON"},
      {"over 50 MiB", FaultReply::Ok(oversized),
       "failed to fetch manifest: invalid manifest format: not valid JSON"},
      {"not a manifest", FaultReply::Ok("{\"id\": 5}"), "failed to parse manifest: "},
      {"invalid manifest", FaultReply::Ok("{\"id\": \"app-1.0\"}"), "invalid manifest: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case replaces the manifest reply; nothing is served at any blob path, so a blob fetch
    // would also fail.
    m_server.set_reply("/v2/public/app-1.0/latest.json", c.reply);
    BinaryResult result = pull({"-q", "app:1.0"}, k_list_stores);
    EXPECT_EQ(result.exit_code, 1);
    const std::string last_line = "Error: " + c.error;
    EXPECT_NE(result.err.find(last_line), std::string::npos) << result.err;
    // No "store" line, so the manifest store stays empty; the cache's lines start with "cache" and
    // do not match.
    EXPECT_EQ(result.inspect.find("store"), std::string::npos) << result.inspect;
  }
  // Across all eight cases, no blob request was made.
  EXPECT_TRUE(blob_request_paths().empty());
}

// A namespaced private image is looked up under /v2/private, with name and tag joined as "app-v1".
TEST_F(PullTest, PrivateNamespacedImageSendsTheToken) {
  serve(make_image("myorg/app-v1", 3), "/v2/private/myorg/app-v1/latest.json");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string token;
  };
  const std::vector<Case> cases = {
      {"flag", {"--private", "--token", "t0ken", "myorg/app:v1"}, {}, "t0ken"},
      {"environment",
       {"--private", "myorg/app:v1"},
       {"TESSALINE_AUTH_TOKEN=env-t0ken"},
       "env-t0ken"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Requests already recorded are skipped so each case checks only its own.
    const size_t seen = m_server.requests().size();
    BinaryResult result = pull(c.args, k_list_stores, c.env);
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("  Namespace: myorg\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("  tessaline create myorg/app-v1\n"), std::string::npos);
    // The store nests the namespace as a directory while the cache flattens it with "_".
    EXPECT_NE(result.inspect.find("store 644 ./myorg/app-v1.json\n"), std::string::npos)
        << result.inspect;
    EXPECT_NE(result.inspect.find("cache 644 ./myorg_app-v1.json\n"), std::string::npos)
        << result.inspect;
    const auto requests = m_server.requests();
    ASSERT_GT(requests.size(), seen);
    // Every request of the run, the manifest and each blob alike, must carry the same bearer
    // token.
    for (size_t i = seen; i < requests.size(); ++i) {
      EXPECT_EQ(requests[i].header("Authorization"), "Bearer " + c.token) << requests[i].path;
    }
  }

  // Without a token the private pull stops before any request.
  const size_t before = m_server.requests().size();
  // Neither --token nor TESSALINE_AUTH_TOKEN is given, since pull unsets the variable and this
  // call passes no environment.
  BinaryResult missing = pull({"--private", "myorg/app:v1"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.err.find("Error: --token required for private repositories (or set "
                             "TESSALINE_AUTH_TOKEN)"),
            std::string::npos)
      << missing.err;
  // The request count is unchanged: the refusal happens before any connection.
  EXPECT_EQ(m_server.requests().size(), before);
}

// The stores are moved out of the private mounts so a second run sees what the first left; one
// blob keeps failing until the server is given its real content.
TEST_F(PullTest, FailedPullResumesWithOnlyTheMissingBlobs) {
  // The stores must outlive one run's private mounts.
  TempDir state;
  // TempDir's "/" yields a string here, so the config lines point the CAS, manifest store and
  // cache into `state`.
  m_extra_config = "cas_directory: " + state / "blobs" +
                   "\nmanifest_store: " + state / "manifests" +
                   "\ncache_directory: " + state / "cache" + "\n";
  // The cache is not listed, only the CAS and the manifest store.
  const std::string list_stores =
      "cd " + state / "blobs" + " && find . -type f -printf '%m %p\\n' | sort; cd " +
      state / "manifests" + " && find . -type f -printf 'store %m %p\\n' | sort";
  // 6 files give 5 distinct blobs; the third in digest order is the one that fails.
  const Image image = make_image("app-1.0", 6);
  serve(image, "/v2/public/app-1.0/latest.json");
  // The third blob (in the fetch order) comes back corrupted on every attempt.
  auto third = std::next(image.blobs.begin(), 2);
  // "tampered" does not hash to the requested digest, so the fetch of this blob must fail.
  m_server.set_reply("/sha256/" + third->first, FaultReply::Ok("tampered"));

  BinaryResult failed = pull({"-q", "app:1.0"}, list_stores);
  EXPECT_EQ(failed.exit_code, 1);
  // The message names the blob by "sha256:" and its first nine hex digits.
  EXPECT_NE(
      failed.err.find("Error: failed to fetch blob sha256:" + third->first.substr(0, 9) + ": "),
      std::string::npos)
      << failed.err;
  // The manifest and the two blobs before the bad one stay; nothing corrupt is kept.
  EXPECT_NE(failed.inspect.find("store 644 ./app-1.0.json"), std::string::npos) << failed.inspect;
  // Exactly the first two blobs in digest order are kept; the bad one and those after it are
  // absent, which relies on blobs being fetched in that order.
  for (auto it = image.blobs.begin(); it != image.blobs.end(); ++it) {
    const bool kept = failed.inspect.find(it->first) != std::string::npos;
    EXPECT_EQ(kept, it == image.blobs.begin() || it == std::next(image.blobs.begin())) << it->first;
  }

  // The server recovers; the second pull downloads the bad blob and those after it, once each.
  m_server.set_reply("/sha256/" + third->first, FaultReply::Ok(third->second));
  // The first run's blob requests are counted so that only the second run's remain after the erase
  // below.
  const std::vector<std::string> first_run = blob_request_paths();
  BinaryResult resumed = pull({"-q", "app:1.0"}, list_stores);
  ASSERT_EQ(resumed.exit_code, 0) << resumed.err;
  std::vector<std::string> second_run = blob_request_paths();
  // What remains is the second run's requests alone.
  second_run.erase(second_run.begin(), second_run.begin() + static_cast<long>(first_run.size()));
  std::vector<std::string> want;
  // Only the third blob and those after it: the two already in the CAS are not requested again.
  for (auto it = third; it != image.blobs.end(); ++it) want.push_back("/sha256/" + it->first);
  EXPECT_EQ(second_run, want);
  // After the resumed pull every blob is in the CAS under its fan-out path.
  for (const auto& [hex, content] : image.blobs) {
    EXPECT_NE(
        resumed.inspect.find("444 ./" + hex.substr(0, 2) + "/" + hex.substr(2, 2) + "/" + hex),
        std::string::npos)
        << hex;
  }
}

}  // namespace
}  // namespace tessaline::testing
