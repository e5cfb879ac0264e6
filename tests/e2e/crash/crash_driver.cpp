// Kills the program with SIGKILL at many instants of a command's run and checks what each kill
// left on the node. Run inside the private mount namespace of the end-to-end tests (the node's
// default directories are fresh there), as
//
//   crash_driver <program> <command> <kills> <image reference> <manifest id>
//
// where <command> is one of pull, create, destroy, "secret create", "zarududo snapshot",
// "zarududo restore" and "trust add".
//
// with the image's manifest and blobs served where the node's configuration points. Prints, per
// command, "@@command <name> attempts=<n> kills=<n> instants=<n> span_us=<n> failures=<n>", and
// "@@failure <name> #<attempt> at <us>us: <what>" for each fault found.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "util/sha256.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string g_program;
std::string g_scratch;

struct Run {
  bool killed = false;
  bool exited = false;
  int status = -1;
  std::string out, err;
  int64_t elapsed_us = 0;
};

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs the program with `args`; with `kill_after_us` >= 0 it is sent SIGKILL that long after it
// was started, unless it has ended by then.
Run run(const std::vector<std::string>& args, int64_t kill_after_us = -1) {
  const std::string out_path = g_scratch + "/out", err_path = g_scratch + "/err";
  std::vector<std::string> argv = {g_program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> raw;
  for (std::string& arg : argv) raw.push_back(arg.data());
  raw.push_back(nullptr);
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::execv(raw[0], raw.data());
    ::_exit(127);
  }
  Run result;
  if (kill_after_us >= 0) {
    const auto left = start + std::chrono::microseconds(kill_after_us) - Clock::now();
    if (left > Clock::duration::zero()) {
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      struct timespec until {};
      until.tv_sec = static_cast<time_t>(ns / 1000000000);
      until.tv_nsec = static_cast<long>(ns % 1000000000);
      while (::clock_nanosleep(CLOCK_MONOTONIC, 0, &until, &until) == EINTR) {
      }
    }
    // Killed unless it has ended already (then it is a zombie until waited for, so its pid
    // cannot have been taken by another process).
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == 0) {
      ::kill(pid, SIGKILL);
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.elapsed_us =
      std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
  result.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  result.exited = WIFEXITED(status);
  result.status = result.exited ? WEXITSTATUS(status) : -1;
  result.out = slurp(out_path);
  result.err = slurp(err_path);
  return result;
}

bool is_hex_digest(const std::string& name) {
  return name.size() == 64 && std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// A temporary file or directory beside its final name.
bool is_temporary(const std::string& name) {
  return name.starts_with(".") &&
         (name.find(".tmp") != std::string::npos || name.find(".partial") != std::string::npos);
}

const std::vector<std::string> k_node_dirs = {"/var/lib/tess", "/etc/tess", "/etc/systemd",
                                              "/var/corvane", "/run/tessaline"};

// Every file under a final name is whole: a file named by a SHA-256 digest (CAS blobs, sealed
// secrets) has that digest, and every JSON or YAML file parses. Returns what is wrong.
std::vector<std::string> partial_files() {
  std::vector<std::string> wrong;
  for (const std::string& top : k_node_dirs) {
    std::error_code ec;
    if (!fs::exists(top, ec)) continue;
    for (auto it = fs::recursive_directory_iterator(top, fs::directory_options::none, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const std::string name = it->path().filename().string();
      const std::string path = it->path().string();
      if (is_temporary(name)) {
        if (it->is_directory(ec)) it.disable_recursion_pending();
        continue;
      }
      // A container's own tree is judged by whether destroy removes it, not file by file.
      if (path.starts_with("/var/lib/tess/instances/")) {
        if (it->is_directory(ec)) it.disable_recursion_pending();
        continue;
      }
      if (it->is_symlink(ec) || !it->is_regular_file(ec)) continue;
      const std::string content = slurp(path);
      if (is_hex_digest(name)) {
        if (tessaline::util::Sha256Hex(content) != name) {
          wrong.push_back(path + " does not match its digest");
        }
      } else if (name.ends_with(".json")) {
        if (!nlohmann::json::accept(content)) wrong.push_back(path + " is not whole JSON");
      } else if (name.ends_with(".yaml") || name.ends_with(".yml")) {
        try {
          if (!YAML::Load(content).IsMap()) wrong.push_back(path + " is not a YAML mapping");
        } catch (const std::exception& e) {
          wrong.push_back(path + " is not whole YAML: " + e.what());
        }
      }
    }
  }
  return wrong;
}

// One line per entry below `root`: its path and, for a regular file, its content's digest.
std::string describe(const std::string& root) {
  std::vector<std::string> lines;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::string line = fs::relative(it->path(), root).string();
    if (it->is_regular_file()) line += " " + tessaline::util::Sha256Hex(slurp(it->path()));
    lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

std::string expect_ok(const Run& r, const std::string& what) {
  if (r.exited && r.status == 0) return {};
  return what + " failed (status " + std::to_string(r.status) + "): " + first_line(r.err);
}

struct Command {
  std::string name;
  // Before each attempt: brings the node to the state the command starts from; returns what went
  // wrong.
  std::function<std::string()> prepare;
  // The command line of attempt `k` (negative for the uninterrupted runs that measure the span).
  std::function<std::vector<std::string>(int k)> args;
  // After the kill and the check of partial files: runs again and checks; returns what is wrong.
  std::function<std::vector<std::string>(int k)> recover;
};

void drive(const Command& command, int wanted_kills) {
  const auto started = Clock::now();
  // The span of an uninterrupted run, the middle of three.
  std::vector<int64_t> spans;
  for (int i = 0; i < 3; ++i) {
    if (std::string failed = command.prepare(); !failed.empty()) {
      std::cout << "@@failure " << command.name << " preparing: " << failed << "\n";
      return;
    }
    Run whole = run(command.args(-1 - i));
    if (std::string failed = expect_ok(whole, "uninterrupted run"); !failed.empty()) {
      std::cout << "@@failure " << command.name << " " << failed << "\n";
      return;
    }
    spans.push_back(whole.elapsed_us);
    (void)command.recover(-1 - i);
  }
  // The shortest run seen so far: an instant past it may find the program already ended.
  int64_t span = *std::min_element(spans.begin(), spans.end());

  // Instants spread evenly over the run however many attempts it takes: the k-th is the span
  // times the k-th fraction of the van der Corput sequence (1/2, 1/4, 3/4, 1/8, 5/8, ...). Runs
  // that end before their instant count as attempts, not kills, and shorten the span; attempts
  // go on until `wanted_kills` kills have landed.
  auto fraction = [](int k) {
    double f = 0, base = 0.5;
    for (int n = k; n > 0; n >>= 1, base /= 2) {
      if (n & 1) f += base;
    }
    return f;
  };
  int attempts = 0, kills = 0, failures = 0;
  std::set<int64_t> instants;
  for (int k = 1; kills < wanted_kills && attempts < 3 * wanted_kills; ++k) {
    ++attempts;
    const int64_t at = static_cast<int64_t>(static_cast<double>(span) * fraction(k));
    auto fail = [&](const std::string& what) {
      ++failures;
      std::cout << "@@failure " << command.name << " #" << k << " at " << at << "us: " << what
                << "\n";
    };
    if (std::string failed = command.prepare(); !failed.empty()) {
      fail("preparing: " + failed);
      continue;
    }
    const Run killed = run(command.args(k), at);
    if (killed.killed) {
      ++kills;
      instants.insert(at);
    } else if (killed.exited && killed.status == 0) {
      span = std::min(span, killed.elapsed_us);
    }
    for (const std::string& wrong : partial_files()) fail(wrong);
    for (const std::string& wrong : command.recover(k)) {
      if (!wrong.empty()) fail(wrong);
    }
    for (const std::string& wrong : partial_files()) fail("after running again: " + wrong);
  }
  std::cout << "@@command " << command.name << " attempts=" << attempts << " kills=" << kills
            << " instants=" << instants.size() << " span_us=" << span << " failures=" << failures
            << " took_s="
            << std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started).count()
            << "\n";
}

const std::string k_volume = "/var/corvane/zarududo/volumes/vol";

// What remains of container `id` on the node.
std::vector<std::string> container_leftovers(const std::string& id) {
  std::vector<std::string> left;
  for (const std::string& path :
       {"/var/lib/tess/instances/" + id, "/etc/systemd/system/tessaline-" + id + ".service",
        "/etc/systemd/nspawn/tessaline-" + id + ".nspawn"}) {
    std::error_code ec;
    if (fs::symlink_status(path, ec).type() != fs::file_type::not_found) left.push_back(path);
  }
  return left;
}

// Destroys container `id` and reports what it left.
std::vector<std::string> destroy_leaves_nothing(const std::string& id, const std::string& what) {
  Run destroyed = run({"destroy", id});
  std::vector<std::string> wrong;
  for (const std::string& left : container_leftovers(id)) {
    wrong.push_back(what + " (status " + std::to_string(destroyed.status) + ": " +
                    first_line(destroyed.err) + ") left " + left);
  }
  return wrong;
}

std::string numbered(const std::string& prefix, int k) { return prefix + std::to_string(k + 10); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::cerr << "usage: crash_driver <program> <command> <kills> <image reference> "
                 "<manifest id>\n";
    return 2;
  }
  std::cout << std::unitbuf;
  g_program = argv[1];
  const std::string wanted = argv[2];
  const int wanted_kills = std::stoi(argv[3]);
  const std::string reference = argv[4];
  const std::string image = argv[5];
  g_scratch = (fs::temp_directory_path() / ("crash-driver-" + std::to_string(::getpid())));
  fs::create_directories(g_scratch);

  std::vector<Command> commands;
  commands.push_back(Command{.name = "pull",
                             .prepare =
                                 [] {
                                   fs::remove_all("/var/lib/tess/manifests");
                                   fs::remove_all("/var/lib/tess/blobs");
                                   return std::string();
                                 },
                             .args =
                                 [&](int) {
                                   return std::vector<std::string>{"pull", reference};
                                 },
                             .recover = [&](int) -> std::vector<std::string> {
                               return {expect_ok(run({"pull", reference}), "pull again")};
                             }});

  commands.push_back(
      Command{.name = "create",
              .prepare = [] { return std::string(); },
              .args =
                  [&](int) {
                    return std::vector<std::string>{"create", image};
                  },
              .recover = [&](int k) -> std::vector<std::string> {
                std::vector<std::string> wrong;
                if (k >= 0) {
                  // Whatever the killed create left, destroy removes, and create then succeeds.
                  wrong = destroy_leaves_nothing(image, "destroy after the kill");
                  wrong.push_back(expect_ok(run({"create", image}), "create after destroy"));
                }
                for (const std::string& w : destroy_leaves_nothing(image, "destroy"))
                  wrong.push_back(w);
                return wrong;
              }});

  commands.push_back(Command{.name = "destroy",
                             .prepare =
                                 [&] {
                                   return expect_ok(run({"create", image}), "create");
                                 },
                             .args =
                                 [&](int) {
                                   return std::vector<std::string>{"destroy", image};
                                 },
                             .recover = [&](int) -> std::vector<std::string> {
                               // Run again, destroy finishes; when the killed one had removed
                               // everything, it says so.
                               Run again = run({"destroy", image});
                               std::vector<std::string> wrong;
                               if (!(again.exited && again.status == 0) &&
                                   again.err.find("not found") == std::string::npos) {
                                 wrong.push_back(expect_ok(again, "destroy again"));
                               }
                               for (const std::string& left : container_leftovers(image)) {
                                 wrong.push_back("destroy again left " + left);
                               }
                               return wrong;
                             }});

  commands.push_back(
      Command{.name = "secret create",
              .prepare = [] { return std::string(); },
              .args =
                  [](int k) {
                    return std::vector<std::string>{"secret", "create", numbered("s", k),
                                                    "value " + std::to_string(k)};
                  },
              .recover = [](int k) -> std::vector<std::string> {
                return {expect_ok(run({"secret", "create", numbered("s", k), "again"}),
                                  "secret create again")};
              }});

  auto set_up = [](const std::vector<std::string>& args) {
    const std::string failed = expect_ok(run(args), args.front() + " " + args.back());
    if (!failed.empty()) std::cout << "@@failure setting up: " << failed << "\n";
    return failed.empty();
  };
  // The image the container commands start from.
  if ((wanted == "create" || wanted == "destroy") && !set_up({"pull", reference})) return 1;
  // A volume whose delta holds enough files for a snapshot and a restore to take a while.
  if (wanted.starts_with("zarududo") && !set_up({"zarududo", "create", "vol"})) return 1;
  if (wanted.starts_with("zarududo")) {
    for (int i = 0; i < 120; ++i) {
      const std::string dir = k_volume + "/delta/d" + std::to_string(i % 10);
      fs::create_directories(dir);
      std::ofstream(dir + "/f" + std::to_string(i)) << std::string(static_cast<size_t>(i) * 7, 'z');
    }
  }
  const std::string delta_tree = describe(k_volume + "/delta");

  commands.push_back(Command{
      .name = "zarududo snapshot",
      .prepare = [] { return std::string(); },
      .args =
          [](int k) {
            return std::vector<std::string>{"zarududo", "snapshot", "vol", numbered("s", k)};
          },
      .recover = [&](int k) -> std::vector<std::string> {
        const std::string id = numbered("s", k);
        const std::string snapshot = k_volume + "/snapshots/" + id;
        std::vector<std::string> wrong;
        // Either the snapshot is there whole, or it is not there and taking it again works.
        if (!fs::exists(snapshot)) {
          wrong.push_back(expect_ok(run({"zarududo", "snapshot", "vol", id}), "snapshot again"));
        }
        if (describe(snapshot + "/delta") != delta_tree) {
          wrong.push_back("snapshot " + id + " is not the delta it was taken of");
        }
        fs::remove_all(snapshot);
        return wrong;
      }});

  commands.push_back(
      Command{.name = "zarududo restore",
              .prepare =
                  [&] {
                    if (!fs::exists(k_volume + "/snapshots/base")) {
                      std::string failed =
                          expect_ok(run({"zarududo", "snapshot", "vol", "base"}), "snapshot");
                      if (!failed.empty()) return failed;
                    }
                    // A change for the restore to undo.
                    std::ofstream(k_volume + "/delta/changed") << "changed";
                    return std::string();
                  },
              .args =
                  [](int) {
                    return std::vector<std::string>{"zarududo", "restore", "vol", "base"};
                  },
              .recover = [&](int) -> std::vector<std::string> {
                std::vector<std::string> wrong = {
                    expect_ok(run({"zarududo", "restore", "vol", "base"}), "restore again")};
                if (describe(k_volume + "/delta") != delta_tree) {
                  wrong.push_back("the restored delta is not the snapshot");
                }
                return wrong;
              }});

  commands.push_back(Command{
      .name = "trust add",
      .prepare = [] { return std::string(); },
      .args =
          [](int k) {
            return std::vector<std::string>{"trust", "add", "local", numbered("/k/", k) + ".pub"};
          },
      .recover = [](int k) -> std::vector<std::string> {
        const std::string key = numbered("/k/", k) + "-again.pub";
        std::vector<std::string> wrong = {
            expect_ok(run({"trust", "add", "local", key}), "trust add again")};
        if (slurp("/etc/tess/trust-policy.yaml").find(key) == std::string::npos) {
          wrong.push_back("the policy lacks " + key);
        }
        return wrong;
      }});

  for (const Command& command : commands) {
    if (command.name == wanted) drive(command, wanted_kills);
  }
  fs::remove_all(g_scratch);
  return 0;
}
