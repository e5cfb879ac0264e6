// Times VoriVev building and removal on generated 50,000-file images against the standard tools
// that do the equivalent work, and prints each ratio:
//   all files 0444 (every file a hard link): Create     vs  cp -al of the same tree
//   realistic mix (most files copied):       Create     vs  cp -a, then sha256sum of every file
//   the realistic tree:                      Destroy    vs  rm -rf
// and, for the choice of copy method, the copy-and-verify of the mix's copied files against
// copy_file_range followed by hashing the written copy.
//
//   vorivev_bench generate --dir DIR [--files N]
//   vorivev_bench run --dir DIR [--runs R]
//   vorivev_bench create|destroy --dir DIR --id ID [--image links|mixed]   (one step, timed)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "fetch/blob_fetcher.hpp"
#include "shared/manifest.hpp"
#include "util/fs.hpp"
#include "util/process.hpp"
#include "util/sha256.hpp"
#include "vorivev/copy_and_verify.hpp"
#include "vorivev/manager.hpp"

namespace {

using namespace tessaline;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Writes the message to stderr and exits with status 1, so no cleanup after a failure runs.
[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "vorivev_bench: %s\n", message.c_str());
  std::exit(1);
}

// Returns the result's value or dies with "<what>: <message>"; for Result<void> it returns
// nothing, so it can wrap steps that only succeed or fail.
template <typename T>
T check(util::Result<T> result, const char* what) {
  if (!result) die(std::string(what) + ": " + result.error().message());
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// Deterministic content of any length, cheap enough to make hundreds of megabytes quickly.
std::string make_content(std::mt19937_64& random, size_t size) {
  std::string out(size, '\0');
  // Each draw fills eight bytes and the last word is cut to what remains: size 13 takes one whole
  // word and five bytes of a second.
  for (size_t i = 0; i < size; i += 8) {
    uint64_t word = random();
    std::memcpy(out.data() + i, &word, std::min<size_t>(8, size - i));
  }
  return out;
}

void generate(const std::string& dir, int files) {
  fs::create_directories(dir);
  auto fetcher = fetch::NewBlobFetcher("", dir + "/cas");
  // The fixed seed makes every generate with the same --files produce the same sizes, contents and
  // modes.
  std::mt19937_64 random(20240501);
  // Sizes of image files: a few kilobytes typically, with a long tail.
  std::lognormal_distribution<double> size_of(std::log(2048.0), 1.5);
  std::uniform_int_distribution<int> percent(0, 99);

  shared::TessalineManifest links, mixed;
  links.ID = "bench-links";
  mixed.ID = "bench-mixed";
  int64_t total = 0;
  // About twenty files to a directory, four levels deep.
  const int dirs = std::max(1, files / 20);
  // Directory d is pkg d/50, sub (d/5)%10, part d%5: d=123 gives pkg002/sub4/part3. Each d gives a
  // distinct path, and 50,000 files make 2,500 directories.
  for (int d = 0; d < dirs; ++d) {
    std::string path = fmt::format("usr/lib/pkg{:03}/sub{}/part{}", d / 50, (d / 5) % 10, d % 5);
    shared::FileEntry entry;
    entry.Type = "directory";
    entry.Mode = 0755;
    // Walks from the leaf upward, e.g. part3, sub4, pkg002, usr/lib, usr, stopping after the entry
    // with no slash; insert_or_assign lets siblings re-add shared parents.
    for (std::string prefix = path;; prefix = fs::path(prefix).parent_path().string()) {
      links.Files.insert_or_assign(prefix, entry);
      mixed.Files.insert_or_assign(prefix, entry);
      if (prefix.find('/') == std::string::npos) break;
    }
  }
  for (int i = 0; i < files; ++i) {
    // Files go to directories round robin: with 2,500 directories, file 2623 lands in d=123.
    const int d = i % dirs;
    std::string path =
        fmt::format("usr/lib/pkg{:03}/sub{}/part{}/file{:05}", d / 50, (d / 5) % 10, d % 5, i);
    // The lognormal median is 2,048 bytes and its 95th percentile about 24 KB; the tail is capped
    // at 2 MiB and the cast truncates.
    size_t size = static_cast<size_t>(std::min(size_of(random), 2.0 * 1024 * 1024));
    std::string content = make_content(random, size);
    total += static_cast<int64_t>(size);
    std::string hash = "sha256:" + util::Sha256Hex(content);
    // Identical content hashes to the same blob path, so each blob is written once, and generating
    // again into the same directory skips blobs already there.
    std::string blob = check(fetcher.GetPath(hash), "blob path");
    if (!fs::exists(blob)) {
      fs::create_directories(fs::path(blob).parent_path());
      check(util::WriteFileExact(blob, content, 0444), "write blob");
    }
    shared::FileEntry entry;
    entry.Type = "file";
    entry.Hash = hash;
    entry.Size = static_cast<int64_t>(size);
    entry.Mode = 0444;
    links.Files.insert_or_assign(path, entry);
    const int p = percent(random);
    // The links image keeps 0444; the mixed image reuses the entry with a drawn mode: p 0–64 gives
    // 0644, 65–84 gives 0755, 85–94 gives 0444, 95–99 gives 0.
    entry.Mode = p < 65 ? 0644 : p < 85 ? 0755 : p < 95 ? 0444 : 0;
    mixed.Files.insert_or_assign(path, entry);
  }
  // A few symbolic links, as images have.
  for (int i = 0; i < files / 100; ++i) {
    shared::FileEntry entry;
    entry.Type = "symlink";
    entry.Target = fmt::format("../lib/pkg{:03}/sub0/part0/file{:05}", i % 10, i);
    links.Files.insert_or_assign(fmt::format("usr/bin/link{:04}", i), entry);
    mixed.Files.insert_or_assign(fmt::format("usr/bin/link{:04}", i), entry);
  }
  // The two manifests hold the same paths, hashes, sizes and symlinks and differ only in file
  // modes.
  check(util::WriteFileAtomic(dir + "/links.json", links.marshal_json(), 0644), "write manifest");
  check(util::WriteFileAtomic(dir + "/mixed.json", mixed.marshal_json(), 0644), "write manifest");
  std::printf("generated %d files (%.1f MB of content) in %s\n", files, total / 1048576.0,
              dir.c_str());
}

shared::TessalineManifest load(const std::string& path) {
  shared::TessalineManifest manifest;
  std::string text = check(util::ReadFile(path), "read manifest");
  check(manifest.UnmarshalJSON(text), "decode manifest");
  return manifest;
}

void sync_all() { ::sync(); }

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Output is not captured, so the tool writes to the terminal; the time includes starting the
// process, and an unsuccessful exit dies naming the tool and its last argument.
double run_peer(const std::vector<std::string>& argv) {
  util::ProcessOptions options;
  options.argv = argv;
  options.capture_stdout = false;
  options.capture_stderr = false;
  auto start = Clock::now();
  auto result = check(util::RunProcess(options), argv[0].c_str());
  double elapsed = seconds_since(start);
  if (!result.success()) die("peer failed: " + argv[0] + " " + argv.back());
  return elapsed;
}

void remove_if_there(const std::string& path) {
  std::error_code ec;
  // Errors are ignored, so an absent path is not a failure.
  fs::remove_all(path, ec);
}

// Sorts a copy and takes the upper middle for even counts, e.g. index 2 of 4 runs; main keeps runs
// at least 1, so it is never empty.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Runs `prepare` (untimed) and `timed` alternately for both sides, `runs` times, and returns
// the medians.
std::pair<double, double> compare(int runs, const std::function<void()>& prepare_ours,
                                  const std::function<double()>& ours,
                                  const std::function<void()>& prepare_peer,
                                  const std::function<double()>& peer) {
  // Both sides run within each iteration, so changes over the course of the benchmark fall on both
  // alike; the sync before each timed step writes out what preparation left dirty, so that writing
  // is not timed.
  std::vector<double> a, b;
  for (int i = 0; i < runs; ++i) {
    prepare_ours();
    sync_all();
    a.push_back(ours());
    prepare_peer();
    sync_all();
    b.push_back(peer());
  }
  return {median(a), median(b)};
}

void report(const char* what, const char* peer, std::pair<double, double> t, double goal) {
  // The ratio is ours over the peer's; the goal is printed, not enforced: 0.9 s against 0.6 s
  // prints ratio 1.50 beside goal 1.5.
  std::printf("%-44s %7.3fs vs %-34s %7.3fs  ratio %.2f (goal <= %.1f)\n", what, t.first, peer,
              t.second, t.first / t.second, goal);
  std::fflush(stdout);
}

// The other way to make a checked copy: an in-kernel copy, then the written copy read back
// through SHA-256. Two passes over the data, kept here only to measure against.
void copy_range_then_hash(const std::string& src, int dir_fd, const std::string& name,
                          const std::string& want, mode_t mode) {
  util::UniqueFd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC));
  // O_EXCL needs a name not yet present; the copy is made 0600 and given the entry's mode only
  // after it has been hashed.
  util::UniqueFd out(
      ::openat(dir_fd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!in || !out) die("copy_file_range: open");
  for (;;) {
    // With null offsets the calls advance the file positions; each asks for up to 1 GiB, and a
    // return of 0 marks the end of the source.
    ssize_t n = ::copy_file_range(in.get(), nullptr, out.get(), nullptr, 1 << 30, 0);
    if (n < 0) die("copy_file_range failed");
    if (n == 0) break;
  }
  util::Sha256 hash;
  static char buffer[256 * 1024];
  for (off_t offset = 0;;) {
    // pread from offset 0 reads the written copy back regardless of the position the copy left.
    ssize_t n = ::pread(out.get(), buffer, sizeof buffer, offset);
    if (n < 0) die("pread failed");
    if (n == 0) break;
    hash.update(buffer, static_cast<size_t>(n));
    offset += n;
  }
  if (::fchmod(out.get(), mode) != 0) die("fchmod failed");
  // substr(7) drops the "sha256:" prefix that generate puts on every hash.
  if (want.substr(7) != hash.hex_digest()) die("copy_file_range copy differs");
}

void run(const std::string& dir, int runs) {
  const auto links = load(dir + "/links.json");
  const auto mixed = load(dir + "/mixed.json");
  auto fetcher = fetch::NewBlobFetcher("", dir + "/cas");
  const std::string vv = dir + "/vorivev";
  vorivev::Manager manager(vv, fetcher);
  // Both lambdas act on directories under dir/vorivev; destroy acts only when the directory
  // exists, so it works on a clean directory and after rm -rf has removed a tree.
  auto create = [&](const char* id, const shared::TessalineManifest& m) {
    check(manager.Create(id, m), "create");
  };
  auto destroy = [&](const char* id) {
    if (fs::exists(vv + "/" + id)) check(manager.Destroy(id), "destroy");
  };
  auto timed = [](const std::function<void()>& body) {
    auto start = Clock::now();
    body();
    return seconds_since(start);
  };

  // The trees the tools copy: the images as built once.
  destroy("src-links");
  // The source trees are rebuilt by the manager so each tool copies the same image; destroying
  // first replaces any left by an earlier run.
  destroy("src-mixed");
  create("src-links", links);
  create("src-mixed", mixed);
  const std::string peer_out = dir + "/peer-out";
  std::printf("%zu entries per image, %d runs each, medians:\n", links.Files.size(), runs);

  report(
      "Create, all files hard links", "cp -al",
      compare(
          runs, [&] { destroy("links"); }, [&] { return timed([&] { create("links", links); }); },
          [&] { remove_if_there(peer_out); },
          [&] {
            return run_peer({"cp", "-al", vv + "/src-links", peer_out});
          }),
      1.5);

  report(
      "Create, mixed modes (copied and verified)", "cp -a + sha256sum of every file",
      compare(
          runs, [&] { destroy("mixed"); }, [&] { return timed([&] { create("mixed", mixed); }); },
          [&] { remove_if_there(peer_out); },
          [&] {
            // "sh" is $0, so the source is $1 and the target $2; the paths are passed as arguments
            // rather than spliced into the script.
            return run_peer({"sh", "-c",
                             "cp -a \"$1\" \"$2\" && find \"$2\" -type f -print0 | "
                             "xargs -0 sha256sum >/dev/null",
                             "sh", vv + "/src-mixed", peer_out});
          }),
      1.0);

  // Both sides rebuild "mixed" untimed before each timed removal, so each removes an identical
  // tree.
  report("Destroy, mixed tree", "rm -rf",
         compare(
             runs,
             [&] {
               destroy("mixed");
               create("mixed", mixed);
             },
             [&] { return timed([&] { check(manager.Destroy("mixed"), "destroy"); }); },
             [&] {
               destroy("mixed");
               create("mixed", mixed);
             },
             [&] {
               return run_peer({"rm", "-rf", vv + "/mixed"});
             }),
         1.2);

  // Copy methods over the mix's copied files, into one flat directory.
  std::vector<std::pair<std::string, shared::FileEntry>> copies;
  for (const auto& [path, entry] : mixed.Files) {
    // Per the header, 0444 files become hard links; these files, with neither mode 0 nor 0444, are
    // the copied ones.
    if (entry.Type == "file" && entry.Mode != 0 && entry.Mode != 0444) {
      copies.emplace_back(check(fetcher.GetPath(std::string(entry.Hash)), "path"), entry.entry());
    }
  }
  const std::string flat = dir + "/copies";
  // Names in the flat directory are reused every pass, and the O_EXCL open needs them absent, so
  // the directory is emptied before each timed pass.
  auto fresh_flat = [&] {
    remove_if_there(flat);
    fs::create_directories(flat);
  };
  auto copy_all = [&](bool single_pass) {
    // The directory is opened outside the timed body; files are named "0", "1" and so on by
    // position, so nested paths never clash in the flat directory.
    util::UniqueFd fd(::open(flat.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    return timed([&] {
      int i = 0;
      for (const auto& [blob, entry] : copies) {
        std::string name = std::to_string(i++);
        if (single_pass) {
          check(vorivev::copyAndVerify(blob, {fd.get(), name, flat + "/" + name}, entry.Hash,
                                       entry.Mode),
                "copy");
        } else {
          copy_range_then_hash(blob, fd.get(), name, entry.Hash, entry.Mode);
        }
      }
    });
  };
  char label[96];
  std::snprintf(label, sizeof label, "copy and verify %zu files, read-hash-write", copies.size());
  auto methods = compare(
      runs, fresh_flat, [&] { return copy_all(true); }, fresh_flat,
      [&] { return copy_all(false); });
  std::printf("%-44s %7.3fs vs %-34s %7.3fs  ratio %.2f\n", label, methods.first,
              "copy_file_range + hash of the copy", methods.second, methods.first / methods.second);

  // src-links and src-mixed are left in place; the next run destroys and rebuilds them.
  remove_if_there(flat);
  remove_if_there(peer_out);
  destroy("mixed");
  destroy("links");
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) die("usage: vorivev_bench generate|run --dir DIR [--files N] [--runs R]");
  std::string dir, id, image = "mixed";
  int files = 50000, runs = 5;
  // args[0] is the command; flags are read in pairs from index 1, and a last flag with no value is
  // not read.
  for (size_t i = 1; i + 1 < args.size(); i += 2) {
    if (args[i] == "--dir") {
      dir = args[i + 1];
    } else if (args[i] == "--files") {
      // A non-number gives 0, which the positivity check below rejects.
      files = std::atoi(args[i + 1].c_str());
    } else if (args[i] == "--id") {
      id = args[i + 1];
    } else if (args[i] == "--image") {
      image = args[i + 1];
    } else if (args[i] == "--runs") {
      runs = std::atoi(args[i + 1].c_str());
    } else {
      die("unknown flag " + args[i]);
    }
  }
  if (dir.empty()) die("--dir is required");
  if (files <= 0 || runs <= 0) die("--files and --runs must be positive");
  if (args[0] == "generate") {
    generate(dir, files);
  } else if (args[0] == "run") {
    run(dir, runs);
  } else if (args[0] == "create" || args[0] == "destroy") {
    if (id.empty()) die("--id is required");
    auto fetcher = fetch::NewBlobFetcher("", dir + "/cas");
    vorivev::Manager manager(dir + "/vorivev", fetcher);
    // Destroy reads no manifest; the empty default gives both arms the same type.
    const auto manifest =
        args[0] == "create" ? load(dir + "/" + image + ".json") : shared::TessalineManifest{};
    // Only the Create or Destroy call is timed, not the manifest load.
    auto start = Clock::now();
    check(args[0] == "create" ? manager.Create(id, manifest) : manager.Destroy(id),
          args[0].c_str());
    std::printf("%s %s: %.3fs\n", args[0].c_str(), id.c_str(), seconds_since(start));
  } else {
    die("unknown command " + args[0]);
  }
  return 0;
}
