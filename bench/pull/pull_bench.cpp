// Times `tessaline pull` of a signed 2,000-file image (about 200 MB, sizes spread from 1 KiB to
// 1 MiB) served by a local nginx, against curl fetching the same 2,000 blob URLs in one process
// over one reused connection followed by `sha256sum -c` of what it wrote, and prints the ratio.
// Each side starts from an empty store on every run; the runs alternate and the medians are
// compared.
//
// Run it against a release build (the bench finds tessaline and tessaline-pack in its build tree):
//   cmake -S . -B build/pack-release -G Ninja -DCMAKE_BUILD_TYPE=Release
//   ninja -C build/pack-release pull_bench
//   build/pack-release/bench/pull/pull_bench [--dir /var/tmp/tessaline-pull-bench] [--runs 5]
//       [--files 2000] [--total-mb 200] [--tessaline PATH] [--pack PATH] [--nginx PATH]
// or simply bench/pull/run.sh. The data directory must be on a disk, not tmpfs.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "config/trust_policy.hpp"
#include "config/trust_policy_file.hpp"
#include "util/fs.hpp"
#include "util/process.hpp"
#include "util/sha256.hpp"

namespace {

using namespace tessaline;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The packer is given this name and tag, and pull asks for them joined as name:tag, so both places
// use the same pair.
constexpr const char* k_image_name = "pullbench";
constexpr const char* k_image_tag = "v1";

// The nginx started by this program, stopped on every way out.
pid_t g_nginx_pid = -1;

// SIGQUIT is nginx's graceful stop, and waitpid reaps the child. Resetting the pid to -1 makes any
// later call, from die or from the destructor, do nothing.
void stop_nginx() {
  if (g_nginx_pid <= 0) return;
  ::kill(g_nginx_pid, SIGQUIT);
  int status = 0;
  ::waitpid(g_nginx_pid, &status, 0);
  g_nginx_pid = -1;
}

// Stops nginx itself, because std::exit does not unwind the stack, so the Nginx destructor in main
// would not run.
[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "pull_bench: %s\n", message.c_str());
  stop_nginx();
  std::exit(1);
}

// Unwraps a Result or dies with `what` and the error message. For Result<void> it only checks.
template <typename T>
T check(util::Result<T> result, const std::string& what) {
  if (!result) die(what + ": " + result.error().message());
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// Defaults. parse_options fills tessaline and pack from the build tree and then lets flags
// override any field.
struct Options {
  std::string dir = "/var/tmp/tessaline-pull-bench";
  int runs = 5;
  int files = 2000;
  int64_t total_mb = 200;
  std::string tessaline;
  std::string pack;
  std::string nginx = "nginx";
};

// Resolves /proc/self/exe, so this needs procfs.
std::string self_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) die("cannot find the bench program's own path");
  return exe.parent_path().string();
}

Options parse_options(int argc, char** argv) {
  Options options;
  // <build>/bench/pull/pull_bench: the programs are <build>/src/cli/tessaline and
  // <build>/tools/tessaline-pack.
  const fs::path build = fs::path(self_dir()).parent_path().parent_path();
  options.tessaline = (build / "src/cli/tessaline").string();
  options.pack = (build / "tools/tessaline-pack").string();
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // value() takes the next argument by advancing i, so the for loop skips it. A flag given last
    // without its value dies instead of reading past argv.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) die("missing value for " + arg);
      return argv[++i];
    };
    if (arg == "--dir") {
      options.dir = value();
    } else if (arg == "--runs") {
      options.runs = std::stoi(value());
    } else if (arg == "--files") {
      options.files = std::stoi(value());
    } else if (arg == "--total-mb") {
      options.total_mb = std::stoll(value());
    } else if (arg == "--tessaline") {
      options.tessaline = value();
    } else if (arg == "--pack") {
      options.pack = value();
    } else if (arg == "--nginx") {
      options.nginx = value();
    } else {
      die("unknown argument " + arg);
    }
  }
  if (options.runs < 1 || options.files < 1 || options.total_mb < 1) die("bad counts");
  return options;
}

void run_checked(const std::vector<std::string>& argv, const std::string& working_directory = {}) {
  util::ProcessOptions process;
  process.argv = argv;
  process.working_directory = working_directory;
  util::ProcessResult result = check(util::RunProcess(process), argv[0]);
  // Any failure to start, a non-zero exit or a fatal signal ends the bench. The message includes
  // the child's output.
  if (!result.success()) {
    die(fmt::format("{} failed (exit {}, signal {}): {}{}", argv[0], result.exit_code,
                    result.term_signal, result.stdout_data, result.stderr_data));
  }
}

// Sizes between 1 KiB and 1 MiB, even on a log scale, scaled so that they add up to about
// `total` bytes.
std::vector<int64_t> file_sizes(std::mt19937_64& random, int count, int64_t total) {
  // The exponent is drawn uniformly between log 1 KiB and log 1 MiB, so the sizes are log-uniform.
  constexpr double k_min = 1024, k_max = 1 << 20;
  std::uniform_real_distribution<double> exponent(std::log(k_min), std::log(k_max));
  std::vector<double> raw(count);
  for (double& size : raw) size = std::exp(exponent(random));
  std::vector<int64_t> sizes(count);
  double scale = 1;
  // Clamping moves the sum off target after each rescale, so up to 20 passes rescale by total/sum.
  // A pass stops once the sum is within 0.1% of total. For example, 200 MB is 209,715,200 bytes,
  // and any sum within 209,715 of it is accepted.
  for (int round = 0; round < 20; ++round) {
    int64_t sum = 0;
    for (int i = 0; i < count; ++i) {
      sizes[i] = static_cast<int64_t>(std::clamp(raw[i] * scale, k_min, k_max));
      sum += sizes[i];
    }
    if (std::abs(static_cast<double>(sum - total)) < total * 0.001) break;
    scale *= static_cast<double>(total) / static_cast<double>(sum);
  }
  return sizes;
}

void generate_image(const std::string& image, int files, int64_t total) {
  // A fixed seed makes the same file count and total produce the same files on one build. This is
  // what lets main reuse an image whose .shape matches.
  std::mt19937_64 random(20240501);
  const std::vector<int64_t> sizes = file_sizes(random, files, total);
  std::vector<char> content;
  for (int i = 0; i < files; ++i) {
    content.resize(static_cast<size_t>(sizes[i]));
    // Fills eight random bytes at a time, and the last copy is cut short. For example, a
    // 1,027-byte file ends with a 3-byte copy.
    for (size_t at = 0; at < content.size(); at += 8) {
      const uint64_t word = random();
      std::memcpy(content.data() + at, &word, std::min<size_t>(8, content.size() - at));
    }
    // Files are grouped 100 to a directory: file index 250 becomes pkg02/file0250.bin.
    const std::string dir = fmt::format("{}/usr/share/pkg{:02}", image, i / 100);
    check(util::MakeDirs(dir, 0755), "mkdir");
    check(util::WriteFileExact(fmt::format("{}/file{:04}.bin", dir, i),
                               std::string_view(content.data(), content.size()), 0644),
          "write image file");
  }
}

// A fresh Ed25519 key; returns the SHA-256 fingerprint of its public key, the key id the packer
// signs with by default.
std::string make_key(const std::string& private_path, const std::string& public_path) {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  if (key == nullptr) die("cannot make an Ed25519 key");
  auto write_pem = [&](const std::string& path, bool is_private) {
    BIO* bio = BIO_new(BIO_s_mem());
    const int ok = is_private
                       ? PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr)
                       : PEM_write_bio_PUBKEY(bio, key);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    if (ok != 1) die("cannot encode the key");
    check(util::WriteFileExact(path, std::string_view(data, length), is_private ? 0600 : 0644),
          "write key");
    BIO_free(bio);
  };
  write_pem(private_path, true);
  write_pem(public_path, false);
  unsigned char* der = nullptr;
  // The returned fingerprint is SHA-256 over the DER form of the public key. main gives the trust
  // policy this same value.
  const int length = i2d_PUBKEY(key, &der);
  std::string fingerprint = util::Sha256Hex(std::string_view(reinterpret_cast<char*>(der), length));
  OPENSSL_free(der);
  EVP_PKEY_free(key);
  return fingerprint;
}

// Binding loopback port 0 makes the kernel choose a port, which getsockname reads back. The socket
// is closed before nginx binds the port.
int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    die("cannot find a free port");
  }
  const int port = ntohs(address.sin_port);
  ::close(fd);
  return port;
}

// A successful connect means something is listening. The constructor polls nginx's start with
// this.
bool port_open(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  const bool open = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return open;
}

// nginx in the foreground, as the current user, everything it writes below `dir`.
class Nginx {
 public:
  // Writes a config that keeps the pid file, logs and temp paths under dir and serves root as
  // static files on a free loopback port. It then forks nginx and waits for the port to accept
  // connections.
  Nginx(const Options& options, const std::string& dir, const std::string& root) {
    m_port = free_port();
    check(util::MakeDirs(dir + "/temp", 0755), "mkdir");
    std::string user_line;
    if (::geteuid() == 0) {
      // Workers of a root master switch to "nobody" unless told otherwise.
      const passwd* pw = ::getpwuid(0);
      user_line = fmt::format("user {};\n", pw != nullptr ? pw->pw_name : "root");
    }
    // Doubled braces are fmt's escape for the literal braces of nginx's block syntax.
    // keepalive_requests is set high so that curl's one reused connection stays open across all
    // the requests.
    const std::string conf = fmt::format(
        "{}daemon off;\nworker_processes 1;\npid {}/nginx.pid;\nerror_log {}/error.log;\n"
        "events {{ worker_connections 64; }}\n"
        "http {{\n"
        "  access_log {}/access.log;\n"
        "  client_body_temp_path {}/temp/body;\n  proxy_temp_path {}/temp/proxy;\n"
        "  fastcgi_temp_path {}/temp/fastcgi;\n  uwsgi_temp_path {}/temp/uwsgi;\n"
        "  scgi_temp_path {}/temp/scgi;\n"
        "  types {{ application/json json; }}\n  default_type application/octet-stream;\n"
        "  sendfile on;\n  tcp_nopush on;\n  keepalive_timeout 75s;\n"
        "  keepalive_requests 1000000;\n"
        "  server {{\n    listen 127.0.0.1:{};\n    root {};\n    location / {{ }}\n  }}\n"
        "}}\n",
        user_line, dir, dir, dir, dir, dir, dir, dir, dir, m_port, root);
    const std::string conf_path = dir + "/nginx.conf";
    check(util::WriteFileExact(conf_path, conf, 0644), "write nginx.conf");
    const std::string nginx = check(util::LookPath(options.nginx), "nginx");
    const pid_t pid = ::fork();
    if (pid < 0) die("fork failed");
    // In the child, exec replaces the process with nginx. -p and -e point the prefix and the
    // startup error log into dir. If exec fails, _Exit leaves without running atexit handlers or
    // flushing the stdio buffers copied from the parent.
    if (pid == 0) {
      const std::string error_log = dir + "/error.log";
      ::execl(nginx.c_str(), nginx.c_str(), "-p", dir.c_str(), "-e", error_log.c_str(), "-c",
              conf_path.c_str(), static_cast<char*>(nullptr));
      std::perror("exec nginx");
      std::_Exit(127);
    }
    g_nginx_pid = pid;
    // Waits at most 200 × 25 ms, about 5 s. A WNOHANG check catches an nginx that exits during
    // start-up, so the bench stops at once rather than after the full wait.
    for (int i = 0; i < 200 && !port_open(m_port); ++i) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        // The child is already reaped at this point, so the pid is cleared before die, and
        // stop_nginx does not signal it.
        g_nginx_pid = -1;
        die("nginx exited at start; see " + dir + "/error.log");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (!port_open(m_port)) die("nginx did not start listening");
  }
  ~Nginx() { stop_nginx(); }
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;
  std::string base() const { return fmt::format("http://127.0.0.1:{}", m_port); }

 private:
  int m_port = 0;
};

double seconds_of(const std::vector<std::string>& argv, const std::string& working_directory = {}) {
  ::sync();  // the previous run's writes are not charged to this one
  const auto start = Clock::now();
  run_checked(argv, working_directory);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Needs at least one value. main passes one per run, and runs is at least 1. On an even count it
// averages the two middle values.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Space-separated values with three decimals, for the per-run detail printed next to each median.
std::string list(const std::vector<double>& values) {
  std::string out;
  for (double v : values) out += fmt::format("{}{:.3f}", out.empty() ? "" : " ", v);
  return out;
}

// remove_all treats a missing path as no error, so this also serves to reset directories that may
// not exist yet.
void remove_tree(const std::string& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) die("cannot remove " + path + ": " + ec.message());
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse_options(argc, argv);
  for (const std::string& program : {options.tessaline, options.pack}) {
    if (::access(program.c_str(), X_OK) != 0) die(program + " is not built");
  }
  check(util::MakeDirs(options.dir, 0755), "mkdir");
  struct statfs fs_info {};
  // A failed statfs does not stop the run. Only a confirmed tmpfs does.
  if (::statfs(options.dir.c_str(), &fs_info) == 0 && fs_info.f_type == 0x01021994) {
    die(options.dir + " is on tmpfs; choose a directory on a disk");
  }
  // A canonical absolute path keeps the paths written into the nginx, curl and node configs valid
  // whatever the working directory of the program that reads them.
  const std::string dir = fs::canonical(options.dir).string();

  // The image, packed and signed with a fresh key; made again when its shape changes.
  const std::string shape = fmt::format("{} files {} MB", options.files, options.total_mb);
  const std::string image = dir + "/image";
  const std::string www = dir + "/www";
  // The image is made again only when .shape is missing or differs from the current files and MB.
  // www is removed with it.
  if (util::ReadFile(dir + "/.shape").value_or("") != shape) {
    remove_tree(image);
    remove_tree(www);
    std::printf("generating %s in %s\n", shape.c_str(), image.c_str());
    generate_image(image, options.files, options.total_mb << 20);
    check(util::WriteFileExact(dir + "/.shape", shape, 0644), "write shape");
  }
  // www and the key are made again on every invocation, so the packed tree is always signed with
  // the key written just now.
  remove_tree(www);
  const std::string fingerprint = make_key(dir + "/signing.pem", dir + "/signing.pub");
  run_checked({options.pack, "--source", image, "--name", k_image_name, "--tag", k_image_tag,
               "--out", www, "--key", dir + "/signing.pem"});

  // What curl fetches: every blob of the tree, with its digest for sha256sum.
  std::vector<std::string> blobs;
  // The blob file names in www/sha256 serve as their digests. Each checksum line below pairs a
  // name with itself.
  for (const auto& entry : fs::directory_iterator(www + "/sha256")) {
    blobs.push_back(entry.path().filename().string());
  }
  // Sorted, so curl fetches and sha256sum checks in a fixed order on every run.
  std::sort(blobs.begin(), blobs.end());
  int64_t blob_bytes = 0;
  for (const std::string& blob : blobs) {
    blob_bytes += static_cast<int64_t>(fs::file_size(www + "/sha256/" + blob));
  }

  // The destructor stops nginx on a normal return, and die covers every other exit.
  Nginx nginx(options, dir + "/nginx", www);
  const std::string node = dir + "/node";
  const std::string curl_out = dir + "/curl";
  std::string curl_config, checksums;
  for (const std::string& blob : blobs) {
    // One url and output pair per blob in a single config file, so one curl process fetches them
    // all.
    curl_config += fmt::format("url = \"{}/sha256/{}\"\noutput = \"{}/{}\"\n", nginx.base(), blob,
                               curl_out, blob);
    checksums += fmt::format("{}  {}\n", blob, blob);
  }
  check(util::WriteFileExact(dir + "/curl.cfg", curl_config, 0644), "write curl config");
  check(util::WriteFileExact(dir + "/checksums.txt", checksums, 0644), "write checksums");

  config::TrustPolicy policy;
  policy.AddLocalKey(dir + "/signing.pub", "", fingerprint, "pull benchmark key");
  check(config::SaveTrustPolicy(policy, node + "/trust-policy.yaml"), "write trust policy");
  const std::string config_path = dir + "/config.yaml";
  // manifest_url and cdn_url both point at nginx. Every store path lies under node, so clearing
  // its subdirectories below empties the store between runs.
  check(util::WriteFileExact(
            config_path,
            fmt::format("cas_directory: {0}/blobs\nmanifest_store: {0}/manifests\n"
                        "vorivev_directory: {0}/instances\ncache_directory: {0}/cache\n"
                        "zarududo_root: \"\"\ntrust_policy_path: {0}/trust-policy.yaml\n"
                        "manifest_url: {1}\ncdn_url: {1}\nledger_url: \"\"\n"
                        "logging:\n  output_path: {0}/tessaline.log\n",
                        node, nginx.base()),
            0644),
        "write config");

  std::printf("image: %zu blobs, %.1f MB; nginx at %s; %d runs each\n", blobs.size(),
              static_cast<double>(blob_bytes) / 1048576.0, nginx.base().c_str(), options.runs);
  std::vector<double> tessaline_times, curl_times;
  const std::string reference = fmt::format("{}:{}", k_image_name, k_image_tag);
  for (int run = 0; run < options.runs; ++run) {
    // Only the stores are cleared. trust-policy.yaml in node and the log stay.
    for (const char* sub : {"/blobs", "/manifests", "/cache", "/instances"})
      remove_tree(node + sub);
    tessaline_times.push_back(
        seconds_of({options.tessaline, "--config", config_path, "pull", "-q", reference}));
    // The number of regular files under blobs has to equal the number of served blobs. A mismatch
    // in either direction ends the bench.
    const int64_t pulled = std::count_if(
        fs::recursive_directory_iterator(node + "/blobs"), fs::recursive_directory_iterator(),
        [](const fs::directory_entry& e) { return e.is_regular_file(); });
    if (pulled != static_cast<int64_t>(blobs.size())) {
      die(fmt::format("tessaline pulled {} blobs, expected {}", pulled, blobs.size()));
    }

    // curl's output directory starts empty on each run, and sync keeps earlier writes out of the
    // timed span.
    remove_tree(curl_out);
    check(util::MakeDirs(curl_out, 0755), "mkdir");
    ::sync();
    const auto start = Clock::now();
    run_checked({"curl", "-s", "-f", "-K", dir + "/curl.cfg"});
    // sha256sum runs inside curl_out, so the bare names in checksums.txt resolve to the downloaded
    // files. Its time is charged to the curl side.
    run_checked({"sha256sum", "-c", "--quiet", dir + "/checksums.txt"}, curl_out);
    curl_times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }

  const double tessaline_median = median(tessaline_times);
  const double curl_median = median(curl_times);
  std::printf("tessaline pull:      median %.3f s  (%s)\n", tessaline_median,
              list(tessaline_times).c_str());
  std::printf("curl + sha256sum -c: median %.3f s  (%s)\n", curl_median, list(curl_times).c_str());
  // A ratio of medians; for example, 4.0 s against 10.0 s prints 0.40, within the goal.
  std::printf("ratio tessaline/curl+sha256sum: %.2f (goal <= 0.5)\n",
              tessaline_median / curl_median);
  return 0;
}
