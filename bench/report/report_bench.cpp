// Times `tessaline comply report` over a loopback ledger holding N images (10,000 by default), in
// each of the four formats, against the peer: the same ledger requests (the health check, the
// workload list, then a compliance status and an attestation per image) made bare by the ledger
// client in a process of its own. Prints the medians, the time rendering and writing add to the
// requests (goal: at most 20%), each run's peak memory, and the bytes per image worked out from a
// second fleet a tenth the size (memory should grow linearly).
//
//   report_bench [--images 10000] [--runs 3] [--tessaline PATH]
// The peer is report_bench_requests, linked like tessaline (statically).
// or simply bench/report/run.sh.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/loopback_ledger.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace {

using namespace tessaline;
using Clock = std::chrono::steady_clock;

struct Measured {
  double seconds = 0;
  long peak_kib = 0;
  bool ok = false;
};

// Runs argv to completion under GNU time with both outputs sent to /dev/null: its wall time and
// peak resident memory. (The peak is read by time, a small process of its own, because a child
// spawned straight from this one could be charged with this process's memory at the spawn.)
Measured measure(const std::vector<std::string>& argv, const std::string& scratch) {
  const std::string stats = scratch + "/time.out";
  std::vector<std::string> full = {"/usr/bin/time", "-o", stats, "-f", "%e %M"};
  full.insert(full.end(), argv.begin(), argv.end());
  std::vector<char*> args;
  for (const std::string& arg : full) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  Measured out;
  pid_t pid = 0;
  const auto start = Clock::now();
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    std::fprintf(stderr, "%s: %s\n", args[0], std::strerror(spawned));
    return out;
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return out;
  out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  double elapsed = 0;
  if (FILE* file = std::fopen(stats.c_str(), "r")) {
    if (std::fscanf(file, "%lf %ld", &elapsed, &out.peak_kib) != 2) out.peak_kib = 0;
    std::fclose(file);
  }
  out.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && out.peak_kib > 0;
  return out;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// The fleet's fixture: workloads, and per image a compliance status with two frameworks and
// FIPS posture, and an attestation.
void write_fleet(const testing::TempDir& dir, int images) {
  nlohmann::json workloads = nlohmann::json::array();
  for (int i = 0; i < images; ++i) {
    const std::string name =
        fmt::format("registry.example/team-{}/service-{}:v1.{}", i % 50, i, i % 7);
    workloads.push_back({{"image_digest", fmt::format("sha256:{:064x}", i)}, {"image_name", name}});
    const std::string segment = testing::LedgerPathSegment(name);
    nlohmann::json status = {
        {"image_digest", fmt::format("sha256:{:064x}", i)},
        {"overall", i % 9 == 0 ? "partial" : "compliant"},
        {"frameworks",
         {{{"framework", "NIST-800-171"},
           {"status", i % 9 == 0 ? "fail" : "pass"},
           {"controls", 110},
           {"passing", 104},
           {"failing", 6}},
          {{"framework", "CMMC-L2"},
           {"status", "pass"},
           {"controls", 22},
           {"passing", 22},
           {"failing", 0}}}},
        {"cve_summary",
         {{"critical", i % 13 == 0 ? 1 : 0},
          {"high", i % 5},
          {"medium", 3},
          {"low", 7},
          {"total", (i % 13 == 0 ? 1 : 0) + i % 5 + 10}}},
        {"has_sbom", true},
        {"has_attestation", i % 11 != 0},
        {"score", 94.5},
        {"labels", {{"data_classification", "internal"}}},
        {"fips",
         {{"enabled", true},
          {"provider_path", "/usr/lib/ossl-modules/fips.so"},
          {"cmvp_certificate", "4985"},
          {"standard", "FIPS 140-3"},
          {"validated_algorithms", {"AES-256-GCM", "SHA-256"}},
          {"provider_verified", true}}},
    };
    dir.write("v1/compliance/" + segment + ".json", status.dump());
    dir.write("v1/attestations/" + segment + ".json",
              nlohmann::json{{"image_digest", name},
                             {"predicate_type", "https://slsa.dev/provenance/v1"},
                             {"trust_level", i % 3 == 0 ? "staging" : "production"},
                             {"signers", nlohmann::json::array()},
                             {"created_at", "2026-11-02T09:15:00Z"},
                             {"signature_count", 1}}
                  .dump());
  }
  dir.write("v1/workloads.json", workloads.dump());
}

struct Fleet {
  testing::TempDir dir;
  std::unique_ptr<testing::LoopbackLedger> ledger;
  std::string config;

  explicit Fleet(int images) {
    write_fleet(dir, images);
    ledger = std::make_unique<testing::LoopbackLedger>(dir.path().string());
    std::string yaml = "ledger_url: \"" + ledger->url() + "\"\n";
    for (const char* key : {"cas_directory", "manifest_store", "vorivev_directory",
                            "cache_directory", "zarududo_root"})
      yaml += std::string(key) + ": " + (dir / "node") + "/" + key + "\n";
    yaml += "trust_policy_path: " + (dir / "node/trust-policy.yaml") + "\n";
    yaml += "logging:\n  output_path: " + (dir / "node/log") + "\n";
    config = dir.write("node/config.yaml", yaml);
  }
};

}  // namespace

int main(int argc, char** argv) {
  int images = 10000;
  int runs = 3;
  std::string binary = TESSALINE_BINARY;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--images" && i + 1 < argc) {
      images = std::atoi(argv[++i]);
    } else if (arg == "--runs" && i + 1 < argc) {
      runs = std::atoi(argv[++i]);
    } else if (arg == "--tessaline" && i + 1 < argc) {
      binary = argv[++i];
    } else {
      std::fprintf(stderr, "usage: report_bench [--images N] [--runs N] [--tessaline PATH]\n");
      return 2;
    }
  }
  const std::string peer_binary = REQUESTS_BINARY;
  const std::vector<std::string> formats = {"text", "html", "json", "xccdf"};

  struct Series {
    std::vector<double> seconds;
    long peak_kib = 0;
    double bytes = 0;
  };
  // Index 0: the bare requests; then one per format. Measured on both fleets.
  const auto run_fleet = [&](int count, int repeat) {
    Fleet fleet(count);
    std::vector<Series> series(formats.size() + 1);
    // One unmeasured pass first, so that no side pays for a cold start alone.
    (void)measure({peer_binary, fleet.ledger->url()}, fleet.dir.path().string());
    // Both sides must ask the ledger exactly the same: 2 requests per image and 2 more.
    size_t before = fleet.ledger->requests().size();
    const auto asked = [&]() {
      const size_t now = fleet.ledger->requests().size();
      const size_t made = now - before;
      before = now;
      return made;
    };
    const size_t expected = 2 * static_cast<size_t>(count) + 2;
    (void)asked();
    // Each report is timed right after a run of the peer, so that both see the same machine.
    for (int run = 0; run < repeat; ++run) {
      for (size_t f = 0; f < formats.size(); ++f) {
        const Measured peer =
            measure({peer_binary, fleet.ledger->url()}, fleet.dir.path().string());
        if (!peer.ok || asked() != expected) {
          std::fprintf(stderr, "the bare requests failed\n");
          std::exit(1);
        }
        series[0].seconds.push_back(peer.seconds);
        series[0].peak_kib = std::max(series[0].peak_kib, peer.peak_kib);
        const std::string out = fleet.dir / ("report." + formats[f]);
        const Measured report = measure({binary, "--config", fleet.config, "comply", "report",
                                         "--format", formats[f], "-o", out},
                                        fleet.dir.path().string());
        if (!report.ok || asked() != expected) {
          std::fprintf(stderr, "comply report --format %s failed\n", formats[f].c_str());
          std::exit(1);
        }
        series[f + 1].seconds.push_back(report.seconds);
        series[f + 1].peak_kib = std::max(series[f + 1].peak_kib, report.peak_kib);
        series[f + 1].bytes = static_cast<double>(std::filesystem::file_size(out));
      }
    }
    (void)fleet.ledger->take_violations();
    return series;
  };

  const int small = std::max(1, images / 10);
  const std::vector<Series> big = run_fleet(images, runs);
  const std::vector<Series> tenth = run_fleet(small, runs);

  const double peer = median(big[0].seconds);
  fmt::print("comply report of {} images from the loopback ledger, {} runs, medians\n", images,
             runs);
  fmt::print("peer: bare ledger requests ({} per image + 2): {:.3f} s, peak {} KiB\n", 2, peer,
             big[0].peak_kib);
  fmt::print("{:<6} {:>9} {:>9} {:>11} {:>12} {:>14} {:>12}\n", "format", "seconds", "ratio",
             "added", "peak KiB", "bytes/image", "doc MiB");
  double worst = 0;
  for (size_t f = 0; f < formats.size(); ++f) {
    const double seconds = median(big[f + 1].seconds);
    const double ratio = seconds / peer;
    worst = std::max(worst, ratio);
    // Peak memory growth per image between the two fleets.
    const double per_image = static_cast<double>(big[f + 1].peak_kib - tenth[f + 1].peak_kib) *
                             1024 / static_cast<double>(images - small);
    fmt::print("{:<6} {:>9.3f} {:>9.3f} {:>10.1f}% {:>12} {:>14.0f} {:>12.1f}\n", formats[f],
               seconds, ratio, (ratio - 1) * 100, big[f + 1].peak_kib, per_image,
               big[f + 1].bytes / (1024 * 1024));
  }
  const double peer_per_image = static_cast<double>(big[0].peak_kib - tenth[0].peak_kib) * 1024 /
                                static_cast<double>(images - small);
  fmt::print(
      "peer bytes/image: {:.0f}; peak KiB at {} images: peer {}, text {}, html {}, json {}, "
      "xccdf {}\n",
      peer_per_image, small, tenth[0].peak_kib, tenth[1].peak_kib, tenth[2].peak_kib,
      tenth[3].peak_kib, tenth[4].peak_kib);
  fmt::print("worst ratio against the bare requests: {:.3f} (goal: at most 1.20)\n", worst);
  return 0;
}
