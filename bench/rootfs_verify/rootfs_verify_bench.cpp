// The root file system check before a run against sha256sum of the same files. Builds a tree of
// --files files totalling about --mb megabytes (sizes spread from a few hundred bytes to a few
// megabytes, as in a real image) under --dir, warms the page cache, then times
// verifyRootfsAgainstManifest and `find <root> -type f -print0 | xargs -0 sha256sum` (best of
// --runs each) and prints both times and the ratio.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "runner/rootfs_verify.hpp"
#include "shared/manifest.hpp"
#include "util/sha256.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
namespace shared = tessaline::shared;

namespace {

// Settings from the command line; threads is handed to the verifier unchanged, and 0 is reported
// as the hardware concurrency when printing.
struct Options {
  std::string dir;
  size_t files = 50000;
  size_t megabytes = 400;
  int runs = 3;
  unsigned threads = 0;
};

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: rootfs_verify_bench --dir DIR [--files N] [--mb M] [--runs R] "
               "[--threads T]\n");
  std::exit(2);
}

// Every flag takes the next argument as its value, so a trailing flag with no value, an unknown
// flag, a missing --dir, zero files or fewer than one run all end in usage and exit 2; a
// non-numeric number makes std::stoul or std::stoi throw.
Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (i + 1 >= argc) usage();
    const std::string value = argv[++i];
    if (flag == "--dir") {
      options.dir = value;
    } else if (flag == "--files") {
      options.files = std::stoul(value);
    } else if (flag == "--mb") {
      options.megabytes = std::stoul(value);
    } else if (flag == "--runs") {
      options.runs = std::stoi(value);
    } else if (flag == "--threads") {
      options.threads = static_cast<unsigned>(std::stoul(value));
    } else {
      usage();
    }
  }
  if (options.dir.empty() || options.files == 0 || options.runs < 1) usage();
  return options;
}

// File sizes with a long tail: most files small, a few large, scaled to the total asked for.
std::vector<size_t> file_sizes(const Options& options) {
  // The fixed seed gives the same sizes for the same options on every run, which the tree reuse in
  // build_tree depends on; the log-normal median is about e^8, near 3 KB.
  std::mt19937_64 random(42);
  std::lognormal_distribution<double> shape(8.0, 1.6);
  std::vector<double> raw(options.files);
  double sum = 0;
  for (double& size : raw) sum += (size = shape(random));
  // Scales the raw sizes so they sum to the requested megabytes; truncation to size_t leaves the
  // real total a little below it.
  const double scale = static_cast<double>(options.megabytes) * 1024 * 1024 / sum;
  std::vector<size_t> sizes;
  sizes.reserve(raw.size());
  for (double size : raw) sizes.push_back(static_cast<size_t>(size * scale));
  return sizes;
}

// Writes the tree (once: a marker records the parameters) and returns its manifest.
shared::TessalineManifest build_tree(const Options& options, const std::string& root) {
  const std::string marker = options.dir + "/.params";
  const std::string params =
      std::to_string(options.files) + " " + std::to_string(options.megabytes);
  // Reuses the tree only if the root exists and the marker's first line equals the current
  // parameters, such as "50000 400"; the marker is written only after the last file.
  const bool reuse = fs::exists(root) && [&] {
    std::ifstream in(marker);
    std::string line;
    std::getline(in, line);
    return line == params;
  }();
  if (!reuse) {
    fs::remove_all(root);
    std::fprintf(stderr, "writing %zu files (%zu MB) under %s ...\n", options.files,
                 options.megabytes, root.c_str());
  }
  shared::TessalineManifest manifest;
  // Content is regenerated even when the tree is reused, because the manifest hashes come from
  // these bytes and not from disk; the fixed seed makes them match the files written earlier.
  std::mt19937_64 random(7);
  const std::vector<size_t> sizes = file_sizes(options);
  std::string content;
  for (size_t i = 0; i < sizes.size(); ++i) {
    // File i goes into directory d(i % 500), so the files spread over 500 directories.
    const std::string path = "/usr/share/d" + std::to_string(i % 500) + "/f" + std::to_string(i);
    content.resize(sizes[i]);
    // Fills eight random bytes at a time and cuts the last word short: for a size of 13, b = 0
    // copies 8 bytes and b = 8 copies 5.
    for (size_t b = 0; b < content.size(); b += 8) {
      const uint64_t word = random();
      std::memcpy(content.data() + b, &word, std::min<size_t>(8, content.size() - b));
    }
    if (!reuse) {
      fs::create_directories(fs::path(root + path).parent_path());
      std::ofstream(root + path, std::ios::binary).write(content.data(), content.size());
    }
    shared::FileEntry entry;
    entry.Type = "file";
    entry.Size = static_cast<int64_t>(content.size());
    entry.Hash = "sha256:" + tessaline::util::Sha256Hex(content);
    // Paths are unique per index, so each file gets exactly one manifest entry.
    manifest.Files.insert_or_assign(path, entry);
  }
  if (!reuse) std::ofstream(marker) << params << "\n";
  return manifest;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double time_sha256sum(const std::string& root) {
  const std::string command =
      "find '" + root + "' -type f -print0 | xargs -0 sha256sum > /dev/null";
  const auto start = Clock::now();
  // A non-zero status from the shell pipeline aborts the whole benchmark.
  const int status = std::system(command.c_str());
  const double elapsed = seconds_since(start);
  if (status != 0) {
    std::fprintf(stderr, "sha256sum pipeline failed (%d)\n", status);
    std::exit(1);
  }
  return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  const std::string root = options.dir + "/root";
  fs::create_directories(options.dir);
  const shared::TessalineManifest manifest = build_tree(options, root);

  // Page cache warm for both: one untimed pass of each.
  time_sha256sum(root);
  tessaline::runner::RootfsVerifyOptions verify_options;
  verify_options.threads = options.threads;
  // The warm pass also confirms that the tree matches the manifest before anything is timed.
  if (auto warm = tessaline::runner::verifyRootfsAgainstManifest(manifest, root, verify_options);
      !warm) {
    std::fprintf(stderr, "verification failed: %s\n", warm.error().message().c_str());
    return 1;
  }

  // Large starting values that the first run replaces; parse guarantees at least one run.
  double best_verify = 1e9, best_sha256sum = 1e9;
  for (int run = 0; run < options.runs; ++run) {
    const auto start = Clock::now();
    auto verified = tessaline::runner::verifyRootfsAgainstManifest(manifest, root, verify_options);
    // The time is recorded before the result is checked, but a failed run exits anyway.
    best_verify = std::min(best_verify, seconds_since(start));
    if (!verified) {
      std::fprintf(stderr, "verification failed: %s\n", verified.error().message().c_str());
      return 1;
    }
    // The two tools alternate within each run, so both see similar machine state.
    best_sha256sum = std::min(best_sha256sum, time_sha256sum(root));
  }
  const unsigned threads =
      options.threads != 0 ? options.threads : std::thread::hardware_concurrency();
  std::printf("files: %zu, total: %zu MB, hashing threads: %u, best of %d\n", manifest.Files.size(),
              options.megabytes, threads, options.runs);
  // Throughput uses the requested megabytes, not the slightly smaller sum of the truncated sizes.
  std::printf("verifyRootfsAgainstManifest: %.3f s (%.0f MB/s)\n", best_verify,
              static_cast<double>(options.megabytes) / best_verify);
  std::printf("find | xargs sha256sum:      %.3f s (%.0f MB/s)\n", best_sha256sum,
              static_cast<double>(options.megabytes) / best_sha256sum);
  std::printf("ratio (sha256sum / verify): %.2fx\n", best_sha256sum / best_verify);
  return 0;
}
