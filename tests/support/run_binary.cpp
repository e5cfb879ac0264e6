/*
 * Starts the program through util::RunProcess with an environment built from this process's plus
 * overrides, and maps the outcome into BinaryResult. For private mounts it stages file contents
 * below a temporary directory and builds a `unshare` command whose sh script mounts the tmpfs
 * directories, installs the staged files, runs `before`, the program and `after`, then exits with
 * the program's status.
 */
#include "support/run_binary.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/temp_dir.hpp"
#include "util/process.hpp"

extern char** environ;

namespace tessaline::testing {

namespace {

namespace fs = std::filesystem;

std::vector<std::string> environment_for(const BinaryRun& run) {
  // An entry without '=' counts as a name on its own.
  auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::string name = name_of(text);
    const bool replaced = std::any_of(run.env.begin(), run.env.end(),
                                      [&](const std::string& e) { return name_of(e) == name; });
    const bool removed =
        std::find(run.unset_env.begin(), run.unset_env.end(), name) != run.unset_env.end();
    // Example: environ PATH=/bin and HOME=/h, env {"HOME=/t"}, unset_env {"PATH"} gives
    // {"HOME=/t"}. Entries in run.env are appended even when their name is also in unset_env.
    if (!replaced && !removed) env.push_back(text);
  }
  env.insert(env.end(), run.env.begin(), run.env.end());
  return env;
}

BinaryResult run_argv(std::vector<std::string> argv, const BinaryRun& run) {
  util::ProcessOptions options;
  options.argv = std::move(argv);
  options.env = environment_for(run);
  options.stdin_data = run.stdin_data;
  options.timeout = run.timeout;
  options.working_directory = run.working_directory;
  BinaryResult result;
  auto finished = util::RunProcess(options);
  // A start failure fails the test and returns the default result, exit code -1.
  if (!finished) {
    ADD_FAILURE() << "cannot run " << options.argv.front() << ": " << finished.error().message();
    return result;
  }
  result.exit_code = finished->exit_code;
  result.term_signal = finished->term_signal;
  result.timed_out = finished->timed_out;
  result.out = std::move(finished->stdout_data);
  result.err = std::move(finished->stderr_data);
  return result;
}

// The namespace set-up, run by sh as: sh -c SCRIPT sh <stage> <binary> <args...>
std::string namespace_script(const std::vector<std::string>& directories,
                             const PrivateMounts& mounts) {
  std::string dirs;
  for (const std::string& dir : directories) {
    dirs += ' ';
    dirs += ShellQuote(dir);
  }
  // $1 is the stage directory; after shift "$@" is the binary and its arguments. Directories
  // missing on the host sit under an overlay of their top-level directory (for /var/lib/tess that
  // is /var, upper and work dirs under scratch/_var), mounted once per top-level; exit 125 with
  // the "private mounts:" prefix marks set-up failure.
  std::string script = R"(stage=$1
shift
die() { echo "private mounts: $*" >&2; exit 125; }
mount -t tmpfs -o mode=0700 tmpfs "$stage/scratch" || die "cannot mount scratch tmpfs"
overlaid=" "
for dir in)" + dirs + R"(; do
  [ -d "$dir" ] && continue
  top=/$(echo "$dir" | cut -d/ -f2)
  case "$overlaid" in *" $top "*) continue ;; esac
  name=$(echo "$top" | tr / _)
  mkdir -p "$stage/scratch/$name/upper" "$stage/scratch/$name/work" || die "mkdir"
  mount -t overlay overlay \
    -o "lowerdir=$top,upperdir=$stage/scratch/$name/upper,workdir=$stage/scratch/$name/work" \
    "$top" || die "cannot overlay $top"
  overlaid="$overlaid$top "
done
for dir in)" + dirs + R"(; do
  mkdir -p "$dir" || die "mkdir $dir"
  mount -t tmpfs -o mode=0755 tmpfs "$dir" || die "cannot mount tmpfs on $dir"
done
)";
  for (size_t i = 0; i < mounts.files.size(); ++i) {
    char mode[8];
    // Only permission bits are kept and printed as four octal digits: 0644 becomes "0644".
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(mounts.files[i].mode & 07777));
    script += "install -D -m " + std::string(mode) + " \"$stage/files/" + std::to_string(i) +
              "\" " + ShellQuote(mounts.files[i].path) + " || die 'cannot place " +
              mounts.files[i].path + "'\n";
  }
  script += mounts.before + "\n";
  script += "\"$@\"\nstatus=$?\n";
  // The lone ":" keeps the brace group valid when `after` is empty; stdin comes from /dev/null so
  // the commands cannot read the program's input.
  script += "{\n" + mounts.after + "\n:\n} >\"$stage/inspect\" 2>&1 </dev/null\n";
  script += "exit $status\n";
  return script;
}

}  // namespace

std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    // Each quote becomes '\'' so it closes the quoting, adds an escaped quote and reopens: it's
    // becomes 'it'\''s'.
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

BinaryResult RunBinary(const std::string& binary, const BinaryRun& run) {
  std::vector<std::string> argv{binary};
  argv.insert(argv.end(), run.args.begin(), run.args.end());
  return run_argv(std::move(argv), run);
}

const std::vector<std::string>& PrivateMountDirectories() {
  static const std::vector<std::string> directories{
      "/etc/tess",     "/etc/tessaline",       "/etc/systemd", "/run/tessaline",
      "/var/lib/tess", "/var/cache/tessaline", "/var/corvane",
  };
  return directories;
}

std::vector<std::string> PrivateMountsArgv(const std::string& binary,
                                           const std::vector<std::string>& args,
                                           const std::string& stage, const PrivateMounts& mounts) {
  // Files are written as stage/files/<index>, the names the script's install lines read.
  fs::create_directories(fs::path(stage) / "scratch");
  fs::create_directories(fs::path(stage) / "files");
  for (size_t i = 0; i < mounts.files.size(); ++i) {
    std::ofstream(fs::path(stage) / "files" / std::to_string(i), std::ios::binary)
        << mounts.files[i].content;
  }
  // "sh" becomes $0 of the script, so the stage directory arrives as $1.
  std::vector<std::string> argv{"unshare",
                                "--mount",
                                "--propagation",
                                "private",
                                "/bin/sh",
                                "-c",
                                namespace_script(PrivateMountDirectories(), mounts),
                                "sh",
                                stage,
                                binary};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

BinaryResult RunBinaryInPrivateMounts(const std::string& binary, const BinaryRun& run,
                                      const PrivateMounts& mounts) {
  TempDir stage;
  BinaryResult result =
      run_argv(PrivateMountsArgv(binary, run.args, stage.path().string(), mounts), run);
  // Needs both the status and the marker, so a program that itself exits 125 does not fail the
  // test.
  if (result.exit_code == 125 && result.err.find("private mounts:") != std::string::npos) {
    ADD_FAILURE() << "cannot set up the private mount namespace: " << result.err;
  }
  // Read after the run, while `stage` still exists; it is removed when this function returns.
  result.inspect = read_file((stage.path() / "inspect").string());
  return result;
}

}  // namespace tessaline::testing
