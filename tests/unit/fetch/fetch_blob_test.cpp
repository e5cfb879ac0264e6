// FetchBlob against a real loopback HTTP server that misbehaves in every way a blob server can.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cas_fixture.hpp"
#include "fetch/blob_fetcher.hpp"
#include "http/client.hpp"
#include "support/http_fault_server.hpp"
#include "support/temp_dir.hpp"

namespace tessaline::fetch {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FaultReply;
using testing::HttpFaultServer;
using testing::TempDir;

// Deterministic content: byte i is seed + (i*31) % 251. For example, byte 0 is seed and byte 1 is
// seed + 31. Different seeds give different digests.
std::string blob_content(size_t size, char seed) {
  std::string content(size, '\0');
  for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>(seed + (i * 31) % 251);
  return content;
}

// The server path for a digest. The fetcher requests cdnURL followed by /sha256/<hex>.
std::string blob_path(const std::string& hex) { return "/sha256/" + hex; }

// server is declared first, so server.url() is ready when the fetcher is built. Pauses are
// recorded instead of slept.
class FetchBlobTest : public ::testing::Test {
 protected:
  HttpFaultServer server;
  TempDir dir;
  std::string root = dir / "cas";
  std::vector<std::chrono::nanoseconds> pauses;
  BlobFetcher fetcher = TestFetcher(server.url(), root, &pauses);

  // The path a stored blob must have: root/h[0..2]/h[2..4]/h.
  std::string final_path(const std::string& content) const {
    std::string hex = util::Sha256Hex(content);
    return root + "/" + hex.substr(0, 2) + "/" + hex.substr(2, 2) + "/" + hex;
  }
};

TEST_F(FetchBlobTest, DownloadsVerifiesAndStoresReadOnly) {
  std::string content = blob_content(100000, 'a');
  std::string hex = util::Sha256Hex(content);
  server.set_reply(blob_path(hex), FaultReply::Ok(content));
  fetcher.authToken = "secret-token";

  ASSERT_TRUE(fetcher.FetchBlob("sha256:" + hex, static_cast<int64_t>(content.size())));
  EXPECT_EQ(testing::read_file(final_path(content)), content);
  EXPECT_TRUE(CasIsClean(root));
  EXPECT_TRUE(fetcher.Verify(hex));
  struct stat st {};
  ASSERT_EQ(::stat((root + "/" + hex.substr(0, 2)).c_str(), &st), 0);
  // The fan-out directory the fetch created has mode 0755, while the blob itself is 0444.
  EXPECT_EQ(st.st_mode & 07777, 0755u);

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/sha256/" + hex);
  EXPECT_EQ(requests[0].header("User-Agent"), "Tessaline/1.0");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer secret-token");
  // The first attempt succeeded, so no back-off pause was taken.
  EXPECT_TRUE(pauses.empty());
}

TEST_F(FetchBlobTest, PublicDownloadsSendNoAuthorization) {
  std::string content = "public";
  server.set_reply(blob_path(util::Sha256Hex(content)), FaultReply::Ok(content));
  ASSERT_TRUE(fetcher.FetchBlob(util::Sha256Hex(content), 6));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  // authToken is left unset, so the request carries no Authorization header.
  EXPECT_EQ(requests[0].headers.count("Authorization"), 0u);
}

TEST_F(FetchBlobTest, EmptyBlobOfSizeZero) {
  server.set_reply(blob_path(util::Sha256Hex("")), FaultReply::Ok(""));
  // Size 0 with an empty body is accepted and stores an empty file.
  ASSERT_TRUE(fetcher.FetchBlob(Digest(""), 0));
  EXPECT_TRUE(fs::is_regular_file(final_path("")));
  EXPECT_EQ(fs::file_size(final_path("")), 0u);
  EXPECT_TRUE(CasIsClean(root));
}

TEST_F(FetchBlobTest, PresentAndCorrectBlobCostsNoTraffic) {
  std::string content = blob_content(5000, 'p');
  std::string hex = util::Sha256Hex(content);
  server.set_reply(blob_path(hex), FaultReply::Ok(content));
  ASSERT_TRUE(fetcher.FetchBlob(hex, 5000));
  ASSERT_TRUE(fetcher.FetchBlob(hex, 5000));
  ASSERT_TRUE(fetcher.FetchBlob("sha256:" + hex, 5000));
  // The second and third calls find the blob present and intact, so only one request reaches the
  // server, whether or not the digest has the prefix.
  EXPECT_EQ(server.request_count(blob_path(hex)), 1u);
}

TEST_F(FetchBlobTest, CorruptedStoredBlobIsRemovedAndFetchedAgain) {
  std::string content = blob_content(5000, 'c');
  std::string hex = util::Sha256Hex(content);
  server.set_reply(blob_path(hex), FaultReply::Ok(content));
  ASSERT_TRUE(fetcher.FetchBlob(hex, 5000));

  std::string path = final_path(content);
  std::string corrupted = content;
  corrupted[100] ^= 0x5a;
  // The stored blob is 0444, so owner write is added before overwriting it.
  fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
  // dir.write takes a path relative to dir, so the dir prefix and its slash are cut off.
  dir.write(path.substr(dir.path().string().size() + 1), corrupted);
  ASSERT_FALSE(fetcher.Verify(hex));

  // FetchBlob finds that the stored content no longer matches, removes it and downloads it again,
  // which is the second request.
  ASSERT_TRUE(fetcher.FetchBlob(hex, 5000));
  EXPECT_EQ(server.request_count(blob_path(hex)), 2u);
  EXPECT_EQ(testing::read_file(path), content);
  EXPECT_TRUE(CasIsClean(root));
}

TEST_F(FetchBlobTest, LeftoversOfInterruptedRunsDoNotDisturbADownload) {
  // Whatever an interrupted run left beside the final name (a partial file, even a directory), a
  // new attempt writes a file of its own; the leftovers stay orphans for `cas cleanup`.
  std::string content = blob_content(3000, 's');
  std::string hex = util::Sha256Hex(content);
  std::string relative = final_path(content).substr(dir.path().string().size() + 1);
  dir.write(relative + ".tmp", "leftover junk");
  // A leftover directory whose name ends in .tmp.
  fs::create_directories(dir / (relative + ".abcdef.tmp"));
  server.set_reply(blob_path(hex), FaultReply::Ok(content));
  ASSERT_TRUE(fetcher.FetchBlob(hex, 3000));
  EXPECT_EQ(testing::read_file(final_path(content)), content);
  EXPECT_EQ(testing::read_file(final_path(content) + ".tmp"), "leftover junk");
  // Three entries: the blob, the leftover .tmp file and the leftover directory. The fetch's own
  // temporary file is gone.
  EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(final_path(content)).parent_path()),
                          fs::directory_iterator()),
            3);
}

TEST_F(FetchBlobTest, RetriesEveryFailureWithDoublingPauses) {
  std::string hex = util::Sha256Hex("never served");
  // With the default settings there are 1 attempt + 3 retries = 4 requests, with pauses of 2s, 4s
  // and 8s that double from the first.
  auto fetched = fetcher.FetchBlob(hex, 12);
  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error().message(), "failed after 3 retries: failed to fetch blob: HTTP 404");
  EXPECT_EQ(server.request_count(blob_path(hex)), 4u);
  EXPECT_EQ(pauses, (std::vector<std::chrono::nanoseconds>{2s, 4s, 8s}));
  EXPECT_TRUE(CasIsClean(root));
  // A fetch that never succeeded leaves not even the fan-out directory behind.
  EXPECT_FALSE(fs::exists(root + "/" + hex.substr(0, 2)));

  // The loop follows the fields: one retry, a short back-off.
  pauses.clear();
  fetcher.maxRetries = 1;
  fetcher.retryBackoff = 250ms;
  // One retry gives two more requests (4 + 2 = 6) and a single 250ms pause.
  fetched = fetcher.FetchBlob(hex, 12);
  EXPECT_EQ(fetched.error().message(), "failed after 1 retries: failed to fetch blob: HTTP 404");
  EXPECT_EQ(pauses, (std::vector<std::chrono::nanoseconds>{250ms}));
  EXPECT_EQ(server.request_count(blob_path(hex)), 6u);
}

TEST_F(FetchBlobTest, RecoversWhenALaterAttemptSucceeds) {
  std::string content = blob_content(20000, 'r');
  std::string hex = util::Sha256Hex(content);
  // Attempt 1 gets HTTP 500, attempt 2 is reset after 7000 bytes, attempt 3 succeeds, so pauses
  // are 2s then 4s.
  server.set_replies(blob_path(hex), {FaultReply::Status(500, "oops"),
                                      FaultReply::CutShort(content, 7000, FaultReply::Cut::Reset),
                                      FaultReply::Ok(content)});
  ASSERT_TRUE(fetcher.FetchBlob(hex, 20000));
  EXPECT_EQ(server.request_count(blob_path(hex)), 3u);
  EXPECT_EQ(pauses, (std::vector<std::chrono::nanoseconds>{2s, 4s}));
  EXPECT_EQ(testing::read_file(final_path(content)), content);
  EXPECT_TRUE(CasIsClean(root));
}

// Each fault served on every attempt: the fetch fails after four attempts with the last attempt's
// error, and the CAS holds nothing but complete, verified blobs (one fetched before the fault).
TEST_F(FetchBlobTest, EveryFaultLeavesTheStoreClean) {
  std::string good = blob_content(4096, 'g');
  server.set_reply(blob_path(util::Sha256Hex(good)), FaultReply::Ok(good));
  // A good blob fetched first; each case below must leave it intact.
  ASSERT_TRUE(fetcher.FetchBlob(Digest(good), 4096));

  std::string content = blob_content(64 * 1024, 'f');
  std::string hex = util::Sha256Hex(content);
  std::string wrong = content;
  wrong[5] ^= 1;
  // The URL as it appears quoted in transport errors.
  std::string url = "\"" + server.url() + "/sha256/" + hex + "\"";

  struct Case {
    std::string name;
    FaultReply reply;
    int64_t size;
    std::string message_prefix;
    std::string message_part;
    // Only the cases about the time limit run under a short one; the others get room enough
    // that a loaded machine never turns their fault into a time-out.
    std::chrono::milliseconds timeout = 10s;
  } cases[] = {
      {"404", FaultReply::Status(404, "no such blob"), 65536,
       "failed after 3 retries: failed to fetch blob: HTTP 404", ""},
      {"500", FaultReply::Status(500, content), 65536,
       "failed after 3 retries: failed to fetch blob: HTTP 500", ""},
      {"reset mid-body", FaultReply::CutShort(content, 30000, FaultReply::Cut::Reset), 65536,
       "failed after 3 retries: failed to download blob: GET " + url + ": ", "reset"},
      {"truncated body", FaultReply::CutShort(content, 30000, FaultReply::Cut::Truncate), 65536,
       "failed after 3 retries: failed to download blob: GET " + url + ": ",
       "35536 bytes remaining"},
      {"wrong bytes of the right length", FaultReply::Ok(wrong), 65536,
       "failed after 3 retries: hash mismatch: expected " + hex + ", got " + Digest(wrong), ""},
      // The count is what had arrived when the excess showed, which depends on how the body was
      // split into pieces on its way.
      {"body longer than the size", FaultReply::Ok(content + "extra"), 65536,
       "failed after 3 retries: size mismatch: expected 65536, got 65", ""},
      {"body shorter than the size", FaultReply::Ok(content.substr(0, 1000)), 65536,
       "failed after 3 retries: size mismatch: expected 65536, got 1000", ""},
      {"entry without a size", FaultReply::Ok(content), 0,
       "failed after 3 retries: size mismatch: expected 0, got ", ""},
      {"slower than the limit", FaultReply::Paced(content, 4096, 60ms), 65536,
       "failed after 3 retries: failed to download blob: GET " + url + ": operation timed out", "",
       250ms},
      {"headers later than the limit", FaultReply::Delayed(content, 1000ms), 65536,
       "failed after 3 retries: failed to fetch blob: GET " + url + ": operation timed out", "",
       250ms},
  };
  // Each case uses the same digest; the server keeps counting requests across cases.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The timeout is set on every case, so the short limits of the last two never carry over to
    // another case.
    fetcher.httpClient.set_timeout(c.timeout);
    server.set_reply(blob_path(hex), c.reply);
    pauses.clear();
    // The request count before this case, since the server counts requests across all cases.
    size_t before = server.request_count(blob_path(hex));
    auto fetched = fetcher.FetchBlob(hex, c.size);
    ASSERT_FALSE(fetched);
    const std::string& message = fetched.error().message();
    EXPECT_TRUE(message.starts_with(c.message_prefix)) << message;
    EXPECT_NE(message.find(c.message_part), std::string::npos) << message;
    // Four requests per case: the first attempt plus three retries, with three pauses between
    // them.
    EXPECT_EQ(server.request_count(blob_path(hex)) - before, 4u);
    EXPECT_EQ(pauses.size(), 3u);
    EXPECT_FALSE(fs::exists(final_path(content)));
    // Neither the final name nor a .tmp beside it exists after the failed case.
    EXPECT_FALSE(fs::exists(final_path(content) + ".tmp"));
    EXPECT_TRUE(CasIsClean(root));
    // The earlier good blob is unharmed by any of the failures.
    EXPECT_TRUE(fetcher.Verify(Digest(good)));
    if (c.name.starts_with("slower") || c.name.starts_with("headers")) {
      // The timeout cases wrap http::ErrHttpTimeout, which util::Is finds beneath the retry and
      // download prefixes.
      EXPECT_TRUE(util::Is(fetched.error(), http::ErrHttpTimeout));
    }
  }
}

TEST_F(FetchBlobTest, UnreachableServerIsAFetchFailure) {
  // A port that was free a moment ago and has no listener now.
  std::string url;
  {
    // The server is destroyed at the end of this block, so its port has no listener when the fetch
    // runs.
    HttpFaultServer gone;
    url = gone.url();
  }
  fetcher.cdnURL = url;
  auto fetched = fetcher.FetchBlob(util::Sha256Hex("x"), 1);
  ASSERT_FALSE(fetched);
  EXPECT_TRUE(fetched.error().message().starts_with(
      "failed after 3 retries: failed to fetch blob: GET \"" + url + "/sha256/"))
      << fetched.error().message();
  EXPECT_TRUE(CasIsClean(root));
}

TEST_F(FetchBlobTest, ReusesOneConnectionAcrossBlobs) {
  std::vector<std::string> contents;
  for (char seed = 'a'; seed < 'a' + 6; ++seed) {
    // Sizes 10000 + seed make each blob a different length as well as different content.
    contents.push_back(blob_content(10000 + seed, seed));
    server.set_reply(blob_path(util::Sha256Hex(contents.back())), FaultReply::Ok(contents.back()));
  }
  for (const auto& content : contents) {
    ASSERT_TRUE(fetcher.FetchBlob(Digest(content), static_cast<int64_t>(content.size())));
  }
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), contents.size());
  // One connection, and every request arriving from the same client port, means the client kept a
  // single connection alive across all six fetches.
  EXPECT_EQ(server.connections(), 1u);
  for (const auto& request : requests) EXPECT_EQ(request.remote_port, requests[0].remote_port);
  EXPECT_TRUE(CasIsClean(root));
}

TEST_F(FetchBlobTest, LocalFailuresAreReported) {
  std::string content = "blocked";
  std::string hex = util::Sha256Hex(content);
  server.set_reply(blob_path(hex), FaultReply::Ok(content));
  // With no retries, the error comes from the single attempt.
  fetcher.maxRetries = 0;

  // Something other than a directory in the way of the blob's directory.
  fs::create_directories(root);
  // A dangling symlink where the first-level directory belongs makes the mkdir fail.
  fs::create_symlink(root + "/nowhere", root + "/" + hex.substr(0, 2));
  auto fetched = fetcher.FetchBlob(hex, 7);
  ASSERT_FALSE(fetched);
  EXPECT_TRUE(fetched.error().message().starts_with(
      "failed after 0 retries: failed to create CAS directory: mkdir " + root + "/" +
      hex.substr(0, 2)))
      << fetched.error().message();
  // The dangling link is removed once its error has been checked.
  fs::remove(root + "/" + hex.substr(0, 2));
}

TEST_F(FetchBlobTest, EndlessBodyIsCutJustPastTheDeclaredSize) {
  // Declared as 10 bytes, the body never ends: the attempt stops at the first piece that goes past
  // the size instead of filling the disk until the time limit.
  std::string hex = util::Sha256Hex("ten bytes.");
  server.set_reply(blob_path(hex), FaultReply::Endless(std::string(64 * 1024, 'z')));
  fetcher.maxRetries = 1;
  fetcher.httpClient.set_timeout(5s);
  auto fetched = fetcher.FetchBlob(hex, 10);
  ASSERT_FALSE(fetched);
  const std::string prefix = "failed after 1 retries: size mismatch: expected 10, got ";
  const std::string& message = fetched.error().message();
  ASSERT_TRUE(message.starts_with(prefix)) << message;
  // The count follows the prefix; it must be past the declared 10 bytes yet far below what an
  // unbounded read would reach.
  long long got = std::stoll(message.substr(prefix.size()));
  EXPECT_GT(got, 10);
  // 4 << 20 is 4194304 bytes, that is, 4 MiB.
  EXPECT_LE(got, 4 << 20);
  // One retry, so two requests, each cut short.
  EXPECT_EQ(server.request_count(blob_path(hex)), 2u);
  EXPECT_TRUE(CasIsClean(root));
  EXPECT_FALSE(fs::exists(root + "/" + hex.substr(0, 2) + "/" + hex.substr(2, 2) + "/" + hex));
}

// Several fetches of one blob at once, each with its own client, the later ones starting while
// the earlier ones are halfway through a slow body, and with a umask that takes nothing away.
// Every fetch succeeds, the blob is whole as soon as any fetch returns, and no temporary file is
// ever writable by others.
TEST_F(FetchBlobTest, ConcurrentFetchesOfOneBlobNeverShareATemporaryFile) {
  const std::string content = blob_content(192 * 1024, 'k');
  const std::string hex = util::Sha256Hex(content);
  // 192 KiB in 8 KiB pieces 10ms apart is 24 pieces, about 240ms per fetch. Starting fetches 60ms
  // apart makes them overlap.
  server.set_reply(blob_path(hex), FaultReply::Paced(content, 8 * 1024, 10ms));
  const std::string blob_dir = fs::path(final_path(content)).parent_path();
  // The directory is created in advance so the polling loop can list it from the start.
  fs::create_directories(blob_dir);

  // With umask 0, any looser mode the fetcher asked for would show up unmasked in the check below.
  const mode_t old_umask = ::umask(0);
  constexpr int k_fetches = 4;
  std::vector<std::string> outcomes(k_fetches);
  std::vector<std::thread> threads;
  std::atomic<int> finished{0};
  for (int i = 0; i < k_fetches; ++i) {
    threads.emplace_back([&, i] {
      BlobFetcher own = TestFetcher(server.url(), root);
      // Each thread gets a single attempt, so a clash between fetches shows up as a failure
      // instead of being retried away.
      own.maxRetries = 0;
      auto fetched = own.FetchBlob(hex, static_cast<int64_t>(content.size()));
      if (!fetched) {
        outcomes[i] = fetched.error().message();
      } else if (auto whole = own.Verify(hex); !whole) {
        outcomes[i] = "stored blob: " + whole.error().message();
      } else {
        outcomes[i] = "ok";
      }
      // finished is incremented only after outcomes[i] is written, so the polling loop stops only
      // when every outcome is set.
      ++finished;
    });
    std::this_thread::sleep_for(60ms);
  }
  std::set<mode_t> temp_modes;
  // The loop samples the modes of .tmp entries until all fetches finish. lstat reports the entry
  // itself without following links.
  while (finished < k_fetches) {
    // The error_code overload keeps the iterator from throwing when the directory cannot be
    // listed.
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(blob_dir, ignored)) {
      struct stat st {};
      if (entry.path().string().ends_with(".tmp") && ::lstat(entry.path().c_str(), &st) == 0) {
        temp_modes.insert(st.st_mode & 07777);
      }
    }
    std::this_thread::sleep_for(1ms);
  }
  // Threads are joined before restoring the umask, because umask is process-wide and the fetches
  // create files under it.
  for (auto& thread : threads) thread.join();
  ::umask(old_umask);

  for (int i = 0; i < k_fetches; ++i) EXPECT_EQ(outcomes[i], "ok") << "fetch " << i;
  EXPECT_EQ(testing::read_file(final_path(content)), content);
  EXPECT_TRUE(CasIsClean(root));
  EXPECT_FALSE(temp_modes.empty());
  for (mode_t mode : temp_modes) {
    // A temporary file may be 0600 while being written or 0444 once made read-only before its
    // rename; any group or other write bit fails here.
    EXPECT_TRUE(mode == 0600 || mode == 0444) << "temporary file with mode " << std::oct << mode;
  }
}

}  // namespace
}  // namespace tessaline::fetch
