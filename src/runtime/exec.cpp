/*
 * Runs a command inside a running container. ExecInContainer checks the command and the unit, then
 * asks machinectl for the machine's leader. When that leader's root has no system bus socket, it
 * enters the container itself; otherwise it replaces this process with machinectl shell. Direct
 * entry forks twice: enter_and_run gathers the leader's root, namespaces, limits and cgroup in an
 * Entry, the child joins them and forks a grandchild, and the grandchild takes the user's identity
 * and execs. Set-up failures travel back on a close-on-exec pipe, and the command's exit status
 * travels back as the child's.
 */
#include "runtime/exec.hpp"

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <sstream>

#include "runtime/container_user.hpp"
#include "runtime/manager.hpp"
#include "unit/names.hpp"
#include "util/c_string.hpp"
#include "util/capability_bounding.hpp"
#include "util/fs.hpp"
#include "util/openat2.hpp"
#include "util/process.hpp"
#include "util/quote.hpp"
#include "util/unique_fd.hpp"

namespace tessaline::runtime {

namespace {

// Cap on reading the leader's status and cgroup files.
constexpr size_t k_status_limit = 64 * 1024;
constexpr const char* k_container_path =
    "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
// The namespaces entered, the user namespace first: the others belong to it.
constexpr const char* k_namespaces[] = {"user", "cgroup", "ipc", "uts", "net", "pid", "mnt"};

bool parse_number(std::string_view text, uint64_t& value) {
  if (text.empty()) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

// The leader of the machine as machined knows it, or 0.
pid_t machine_leader(const std::string& machinectl, const std::string& machine) {
  util::ProcessOptions run;
  run.argv = {machinectl, "show", "-p", "Leader", "--value", machine};
  run.timeout = std::chrono::seconds(30);
  auto shown = util::RunProcess(run);
  // Any failure of machinectl yields 0, which sends the caller down the machinectl shell path.
  if (!shown || !shown->success()) return 0;
  std::string text = shown->stdout_data;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  uint64_t pid = 0;
  // Zero and values beyond pid_t's range are refused; "1234\n" gives 1234.
  if (!parse_number(text, pid) || pid == 0 || pid > INT32_MAX) return 0;
  return static_cast<pid_t>(pid);
}

// Whether the container behind `root_fd` has a system bus socket, looked up inside its root.
bool has_system_bus(int root_fd) {
  auto socket =
      util::Openat2(root_fd, "run/dbus/system_bus_socket", O_PATH, util::k_resolve_chroot);
  // Failing to open the socket, including when it is absent, counts as no bus.
  if (!socket) return false;
  struct stat info {};
  return ::fstat(socket->get(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// What the leader runs with: its capability bounding set and no-new-privileges setting.
struct LeaderLimits {
  // This is the default when CapBnd is absent: every bit set, so nothing is dropped.
  uint64_t bounding = ~uint64_t{0};
  bool no_new_privs = false;
};

util::Result<LeaderLimits> leader_limits(const std::string& proc_dir) {
  TRY_ASSIGN(std::string status, util::ReadFile(proc_dir + "/status", k_status_limit));
  LeaderLimits limits;
  std::istringstream lines(status);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("CapBnd:", 0) == 0) {
      std::string hex = line.substr(7);
      hex.erase(0, hex.find_first_not_of(" \t"));
      // The value is parsed as hexadecimal after skipping blanks; text after the digits is not
      // checked.
      auto [end, error] = std::from_chars(hex.data(), hex.data() + hex.size(), limits.bounding, 16);
      if (error != std::errc()) return util::Failf("unreadable CapBnd in {}/status", proc_dir);
    } else if (line.rfind("NoNewPrivs:", 0) == 0) {
      // Any 1 in the line turns no-new-privileges on.
      limits.no_new_privs = line.find('1') != std::string::npos;
    }
  }
  return limits;
}

// The leader's cgroup.procs file as this process sees the cgroup tree, or "".
std::string leader_cgroup_procs(const std::string& proc_dir, const std::string& cgroup_root) {
  auto text = util::ReadFile(proc_dir + "/cgroup", k_status_limit);
  if (!text) return {};
  std::istringstream lines(*text);
  for (std::string line; std::getline(lines, line);) {
    // Only the unified hierarchy's line, beginning 0::/, is used.
    if (line.rfind("0::/", 0) != 0) continue;
    // Example: 0::/machine.slice/x with cgroup root R gives R/machine.slice/x/cgroup.procs.
    const std::string path = line.substr(3);
    // A path containing /.. yields "", so the cgroup join is skipped.
    if (path.find("/..") != std::string::npos) return {};
    return cgroup_root + path + "/cgroup.procs";
  }
  return {};
}

// Reports a set-up failure to the waiting parent and ends this child.
[[noreturn]] void fail_child(int report_fd, const std::string& message) {
  (void)!::write(report_fd, message.data(), message.size());
  ::_exit(125);
}

// Example: exit 3 gives 3, and a kill by signal 9 gives 137.
int status_of(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return 1;
}

// Everything the child needs, gathered in the parent before forking. namespaces[i] belongs to
// k_namespaces[i] and is empty when this process is already in that namespace.
struct Entry {
  std::vector<util::UniqueFd> namespaces;
  util::UniqueFd root;
  LeaderLimits limits;
  std::string cgroup_procs;
  std::string passwd_path;
};

// In the grandchild: inside every namespace and the root; becomes the user and runs the command.
[[noreturn]] void run_command(const Entry& entry, const std::string& user,
                              const std::vector<std::string>& command, int report_fd) {
  // The passwd path is opened after the chroot, so it is looked up inside the container's root.
  auto found = LookupContainerUser(entry.passwd_path, user);
  if (!found) fail_child(report_fd, found.error().message());
  const ContainerUser& who = *found;
  // Limits are applied while the process is still privileged, because after setuid to a non-root
  // user it could no longer drop bounding capabilities.
  if (auto dropped = util::DropBoundingExcept(entry.limits.bounding); !dropped) {
    fail_child(report_fd, dropped.error().message());
  }
  if (entry.limits.no_new_privs && ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    fail_child(report_fd, "set no-new-privileges: " + util::ErrnoText(errno));
  }
  // Supplementary groups are reduced to the primary group. Groups are set before setuid, which
  // would remove the right to change them.
  const gid_t groups[] = {who.gid};
  if (::setgroups(1, groups) != 0 || ::setgid(who.gid) != 0 || ::setuid(who.uid) != 0) {
    fail_child(report_fd,
               fmt::format("become user {}: {}", util::Quote(who.name.empty() ? user : who.name),
                           util::ErrnoText(errno)));
  }
  if (::chdir(who.home.c_str()) != 0) (void)::chdir("/");
  // The environment is rebuilt from these four entries plus the caller's TERM; nothing else from
  // the caller's environment reaches the command.
  std::vector<std::string> env = {std::string("PATH=") + k_container_path, "HOME=" + who.home,
                                  "USER=" + who.name, "LOGNAME=" + who.name};
  if (const char* term = std::getenv("TERM"); term != nullptr)
    env.push_back(std::string("TERM=") + term);
  std::vector<char*> argv;
  argv.reserve(command.size() + 1);
  for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (const std::string& entry_text : env) envp.push_back(const_cast<char*>(entry_text.c_str()));
  envp.push_back(nullptr);
  ::execvpe(argv[0], argv.data(), envp.data());
  // Reached only when execvpe fails; a successful exec closes the close-on-exec report pipe
  // instead.
  fail_child(report_fd,
             fmt::format("exec {}: {}", util::Quote(command[0]), util::ErrnoText(errno)));
}

// In the child: joins the leader's cgroup and namespaces, enters its root, and runs the command
// in a grandchild (a new PID namespace applies to children only); ends with its status.
[[noreturn]] void enter(const Entry& entry, const std::string& user,
                        const std::vector<std::string>& command, int report_fd) {
  // The cgroup is joined before the namespaces, while the path still resolves in this process's
  // view of the cgroup tree; writing 0 moves the writing process itself.
  if (!entry.cgroup_procs.empty()) {
    // Best effort: a process outside the container's cgroup still runs, but is not frozen or
    // stopped with it.
    util::UniqueFd procs(::open(entry.cgroup_procs.c_str(), O_WRONLY | O_CLOEXEC));
    if (procs) (void)!::write(procs.get(), "0", 1);
  }
  for (size_t i = 0; i < entry.namespaces.size(); ++i) {
    // An empty descriptor marks a namespace this process already shares.
    if (!entry.namespaces[i]) continue;
    if (::setns(entry.namespaces[i].get(), 0) != 0) {
      fail_child(report_fd,
                 fmt::format("enter {} namespace: {}", k_namespaces[i], util::ErrnoText(errno)));
    }
  }
  // The root descriptor was opened before the mount namespace was entered, and chrooting to it
  // gives the leader's root.
  if (::fchdir(entry.root.get()) != 0 || ::chroot(".") != 0 || ::chdir("/") != 0) {
    fail_child(report_fd, "enter container root: " + util::ErrnoText(errno));
  }
  const pid_t child = ::fork();
  if (child < 0) fail_child(report_fd, "fork: " + util::ErrnoText(errno));
  // The grandchild keeps report_fd until its exec. The child closes its own copy, so the parent's
  // read ends once the grandchild has exec'd or failed.
  if (child == 0) run_command(entry, user, command, report_fd);
  ::close(report_fd);
  ::signal(SIGINT, SIG_IGN);
  ::signal(SIGQUIT, SIG_IGN);
  int wait_status = 0;
  // The child's own exit status is the command's, or 128 plus its signal.
  while (::waitpid(child, &wait_status, 0) < 0 && errno == EINTR) {
  }
  ::_exit(status_of(wait_status));
}

util::Result<int> enter_and_run(pid_t leader, const std::string& user,
                                const std::vector<std::string>& command,
                                const ExecOptions& options) {
  // Example: procRoot /proc and leader 1234 give /proc/1234.
  const std::string proc_dir = options.procRoot + "/" + std::to_string(leader);
  Entry entry;
  entry.root =
      util::UniqueFd(::open((proc_dir + "/root").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!entry.root) return util::Fail(util::SysError("open", proc_dir + "/root", errno));
  // One descriptor is pushed per name, which keeps the indexes aligned with k_namespaces.
  for (const char* name : k_namespaces) {
    const std::string theirs = proc_dir + "/ns/" + name;
    const std::string ours = options.procRoot + "/self/ns/" + name;
    struct stat their_info {
    }, our_info{};
    util::UniqueFd fd(::open(theirs.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd || ::fstat(fd.get(), &their_info) != 0) {
      return util::Fail(util::SysError("open", theirs, errno));
    }
    // Entering the namespace this process is already in is refused for user namespaces, and
    // pointless for the others.
    if (::stat(ours.c_str(), &our_info) == 0 && our_info.st_ino == their_info.st_ino &&
        our_info.st_dev == their_info.st_dev) {
      fd.reset();
    }
    entry.namespaces.push_back(std::move(fd));
  }
  // Failing to read the leader's limits ends the call before any fork.
  TRY_ASSIGN(entry.limits, leader_limits(proc_dir));
  entry.cgroup_procs = leader_cgroup_procs(proc_dir, options.cgroupRoot);
  entry.passwd_path = options.passwdPath;

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return util::Fail(util::SysError("pipe", errno));
  util::UniqueFd report_read(report[0]);
  util::UniqueFd report_write(report[1]);
  // The terminal's interrupt reaches the command; this process waits for its status.
  struct sigaction ignore {
  }, old_int{}, old_quit{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGINT, &ignore, &old_int);
  ::sigaction(SIGQUIT, &ignore, &old_quit);
  const pid_t child = ::fork();
  if (child < 0) {
    const int saved = errno;
    ::sigaction(SIGINT, &old_int, nullptr);
    ::sigaction(SIGQUIT, &old_quit, nullptr);
    return util::Fail(util::SysError("fork", saved));
  }
  // The child restores the caller's signal dispositions so the grandchild inherits them; enter
  // ignores them again only in the child, after forking.
  if (child == 0) {
    ::sigaction(SIGINT, &old_int, nullptr);
    ::sigaction(SIGQUIT, &old_quit, nullptr);
    report_read.reset();
    enter(entry, user, command, report_write.get());
  }
  // The parent keeps only the read end; otherwise its own write end would stop the read below from
  // ever seeing end of file.
  report_write.reset();
  std::string failure;
  char buffer[512];
  for (;;) {
    const ssize_t n = ::read(report_read.get(), buffer, sizeof buffer);
    if (n > 0) {
      // Appending stops once 4096 bytes are held, though the last chunk may go past that, but
      // reading goes on to end of file.
      if (failure.size() < 4096) failure.append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  int wait_status = 0;
  while (::waitpid(child, &wait_status, 0) < 0 && errno == EINTR) {
  }
  ::sigaction(SIGINT, &old_int, nullptr);
  ::sigaction(SIGQUIT, &old_quit, nullptr);
  // Any report text means set-up failed; the child's status, then 125, is not returned.
  if (!failure.empty()) {
    return util::Failf("failed to enter container: {}", util::EscapeControls(failure));
  }
  return status_of(wait_status);
}

}  // namespace

// Example: user alice and command ls -l give shell --uid=alice <machine name> ls -l; an empty user
// adds no --uid.
std::vector<std::string> MachinectlShellArgs(const std::string& manifest_id,
                                             const std::string& user,
                                             const std::vector<std::string>& command) {
  std::vector<std::string> args = {"shell"};
  if (!user.empty()) args.push_back("--uid=" + user);
  args.push_back(unit::MachineName(manifest_id));
  args.insert(args.end(), command.begin(), command.end());
  return args;
}

util::Result<int> ExecInContainer(const std::string& id, const std::vector<std::string>& command,
                                  const std::string& user, const ExecOptions& options) {
  if (command.empty()) return util::Failf("no command specified");
  ManagerOptions manager_options;
  manager_options.systemctlPath = options.systemctlPath;
  Manager manager(manager_options);
  // Checked before the argument checks, using a Manager built only with the configured systemctl
  // path.
  if (!manager.IsRunning(id)) return util::Failf("container {} is not running", util::Quote(id));
  for (const std::string& word : command) {
    // Words reach execvpe or the machinectl argv as C strings, where a NUL would silently cut them
    // short.
    if (word.find('\0') != std::string::npos) return util::Failf("command contains a NUL byte");
  }
  std::vector<std::string> shell_args = MachinectlShellArgs(id, user, command);
  auto machinectl = util::LookPath(options.machinectl);
  if (!machinectl) {
    std::string message =
        fmt::format("machinectl not found: {}\nEnsure systemd-container package is installed",
                    machinectl.error().message());
    return util::Fail(util::WrapAs(std::move(machinectl).error(), std::move(message)));
  }
  // The machine name is derived from the ID, as it is for the shell arguments.
  const pid_t leader = machine_leader(*machinectl, unit::MachineName(id));
  if (leader > 0) {
    util::UniqueFd root(::open((options.procRoot + "/" + std::to_string(leader) + "/root").c_str(),
                               O_PATH | O_DIRECTORY | O_CLOEXEC));
    // Direct entry is taken only when the leader and its root are found and no system bus socket
    // exists there; every other case uses machinectl shell.
    if (root && !has_system_bus(root.get())) return enter_and_run(leader, user, command, options);
  }
  // Argument zero is the name as it was looked up ("machinectl").
  shell_args.insert(shell_args.begin(), options.machinectl);
  // Whatever comes back from this call is treated as the failure of the replacement.
  auto replaced = util::ExecReplace(shell_args);
  return util::Fail(util::Wrap(replaced.error(), "failed to exec machinectl"));
}

}  // namespace tessaline::runtime
