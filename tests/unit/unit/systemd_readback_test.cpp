// systemd itself reads a generated unit back: the manager binary's test mode (run as an
// unprivileged user, on a unit directory of our own) loads the unit as a booted systemd would and
// prints what it understood. The values must be exactly what the manifest says.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "generator_fixture.hpp"
#include "support/temp_dir.hpp"
#include "unit/generator.hpp"
#include "util/process.hpp"

namespace tessaline::unit {
namespace {

using tessaline::testing::TempDir;
using testing::FakeDecision;

// The systemd manager binary, run in --test mode; require_systemd checks that it can be executed.
constexpr const char* k_systemd = "/lib/systemd/systemd";

// Filled from systemd's printed dump. commands maps an Exec setting name such as "ExecStart" to
// one word list per command it holds.
struct UnitDump {
  std::string description;
  std::vector<std::string> environment;
  std::string inaccessible_paths;
  std::map<std::string, std::vector<std::vector<std::string>>> commands;  // by Exec setting
  std::vector<std::string> complaints;  // systemd's warnings about the unit file
};

// The words of systemd's printed command line: bare, or in double quotes with C escapes.
std::vector<std::string> split_command_line(const std::string& line) {
  // Words are separated by single spaces; a word starting with '"' runs to the next unescaped
  // quote.
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ') {
      ++i;
      continue;
    }
    std::string word;
    if (line[i] == '"') {
      for (++i; i < line.size() && line[i] != '"'; ++i) {
        char c = line[i];
        if (c == '\\' && i + 1 < line.size()) {
          c = line[++i];
          c = c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
        }
        word += c;
      }
      // Skips the closing quote, so "" still yields an empty word.
      ++i;
    } else {
      while (i < line.size() && line[i] != ' ') word += line[i++];
    }
    words.push_back(word);
  }
  return words;
}

// Loads `unit_name` (and what it pulls in) from `unit_dir` with systemd's test mode; the dump
// of every unit of `unit_dir` that was loaded, by name.
std::map<std::string, UnitDump> load_with_systemd(const std::string& unit_dir,
                                                  const std::string& unit_name) {
  std::map<std::string, UnitDump> dumps;
  util::ProcessOptions options;
  // setpriv drops to uid and gid 65534 with no groups before systemd starts, so nothing runs
  // privileged.
  options.argv = {"/usr/bin/setpriv", "--reuid=65534",
                  "--regid=65534",    "--clear-groups",
                  k_systemd,          "--test",
                  "--system",         "--unit=" + unit_name,
                  "--no-pager",       "--log-level=notice"};
  // The trailing ":" makes systemd append its usual unit search path after unit_dir.
  options.env = std::vector<std::string>{"SYSTEMD_UNIT_PATH=" + unit_dir + ":",
                                         "SYSTEMD_LOG_TARGET=console", "PATH=/usr/bin:/bin"};
  options.timeout = std::chrono::seconds(120);
  auto ran = util::RunProcess(options);
  // On a failed run the map comes back empty, and callers then read default, empty dumps.
  if (!ran) {
    ADD_FAILURE() << ran.error().message();
    return dumps;
  }
  // Dump lines and log lines may go to either stream, so both are searched.
  const std::string output = ran->stdout_data + ran->stderr_data;
  std::istringstream lines(output);
  std::string line, exec;
  UnitDump* unit = nullptr;
  while (std::getline(lines, line)) {
    // Complaints name the file: "<dir>/<unit>:<line>: ...".
    if (line.rfind(unit_dir + "/", 0) == 0) {
      // The unit name lies between "<dir>/" and the next colon. Complaints are filed whether or
      // not that unit's section is open.
      const size_t colon = line.find(':', unit_dir.size() + 1);
      dumps[line.substr(unit_dir.size() + 1, colon - unit_dir.size() - 1)].complaints.push_back(
          line);
    }
    // The dump indents with tabs; lines made only of tabs are skipped.
    const size_t text = line.find_first_not_of('\t');
    if (text == std::string::npos) continue;
    std::string_view body = std::string_view(line).substr(text);
    if (body.rfind("-> Unit ", 0) == 0) {
      unit = nullptr;
      // Drops the "-> Unit " prefix and the trailing character, a colon.
      const std::string name(body.substr(8, body.size() - 9));
      // Only units whose file lies in unit_dir get a dump. Units pulled in from elsewhere set unit
      // to null, so their properties are ignored.
      if (::access((unit_dir + "/" + name).c_str(), F_OK) == 0) unit = &dumps[name];
      continue;
    }
    if (unit == nullptr) continue;
    auto value = [&](std::string_view key) -> std::optional<std::string> {
      if (body.rfind(key, 0) != 0) return std::nullopt;
      return std::string(body.substr(key.size()));
    };
    if (auto v = value("Description: ")) unit->description = *v;
    if (auto v = value("Environment: ")) unit->environment.push_back(*v);
    if (auto v = value("InaccessiblePaths: ")) unit->inaccessible_paths = *v;
    // "-> ExecStart:" becomes "ExecStart"; the Command Line lines that follow are filed under it.
    if (body.rfind("-> Exec", 0) == 0) exec = std::string(body.substr(3, body.size() - 4));
    if (auto v = value("Command Line: ")) unit->commands[exec].push_back(split_command_line(*v));
  }
  // An empty description means the unit was not loaded. operator[] creates the entry, so the
  // caller's lookup still works.
  if (dumps[unit_name].description.empty()) {
    ADD_FAILURE() << "systemd did not load " << unit_name << "; its output:\n" << output;
  }
  return dumps;
}

void require_systemd() {
  // ASSERT only returns from this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop
  // the test.
  ASSERT_EQ(::access(k_systemd, X_OK), 0)
      << k_systemd << " is missing: install the systemd package (scripts/bootstrap.sh)";
  ASSERT_EQ(::access("/usr/bin/setpriv", X_OK), 0) << "setpriv is missing: install util-linux";
  // Root is needed because setpriv changes the user ID.
  ASSERT_EQ(::geteuid(), 0u) << "this test switches to an unprivileged user and needs root";
}

// Before running the command, systemd turns $$ into $ (and would substitute $NAME and ${NAME}).
std::vector<std::string> as_parsed(const std::vector<std::string>& argv) {
  std::vector<std::string> parsed;
  for (const std::string& arg : argv) {
    std::string word;
    // Each '$' becomes "$$", e.g. "${X}" becomes "$${X}", matching how the printed command line
    // keeps literal dollars.
    for (char c : arg) word += c == '$' ? std::string("$$") : std::string(1, c);
    parsed.push_back(word);
  }
  return parsed;
}

TEST(SystemdReadbackTest, SystemdReadsBackExactlyWhatTheManifestSays) {
  ASSERT_NO_FATAL_FAILURE(require_systemd());
  TempDir dir;
  // The unprivileged user must be able to enter the temporary directory to read the units.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  FakeDecision decision;
  Generator generator(testing::settings_in(dir, decision));

  shared::TessalineManifest m;
  m.ID = "myorg/quoting:1";
  m.Version = "100% %h";
  // Each value exercises one escaping rule: specifiers, backslashes, blanks, quotes, dollars, a
  // trailing backslash, a tab and the empty value.
  m.Runtime.Env = {{"PERCENT", "100%"},
                   {"BACKSLASH_N", R"(a\nb)"},
                   {"SPECIFIER", "%h"},
                   {"SPACES", "  two  spaces  "},
                   {"QUOTES", R"(say "hi" and 'bye')"},
                   {"DOLLARS", "$HOME ${X} $$"},
                   {"TRAILING", R"(ends\)"},
                   {"TAB", "a\tb"},
                   {"EMPTY", ""}};
  m.Runtime.Entrypoint = {"/bin/sh", "-c", R"(printf '%s\n' "$@" 100% "a b")", "sh"};
  // The empty word and the "#", ";", "$" and "%" words test that no argument vanishes, turns into
  // a comment, or is substituted.
  m.Runtime.Cmd = {"",     "#not-a-comment", ";",    R"(q"uote)", "it's", R"(back\slash)",
                   "%h%%", "$HOME",          "${X}", "a\tb",      "x;y",  R"(\)"};
  m.Security.InaccessiblePaths = {"/opt/100%", R"(/opt/back\slash)", "/opt/%h"};
  m.Security.FIPSMode = true;
  m.Security.FIPSConfigPath = "/etc/ssl/fips 100%.cnf";
  shared::TessalineHints hints;
  hints.Network.Ports = {{.Container = 80, .Host = 8080}};
  hints.HealthCheck = shared::HealthCheck{
      .Type = "exec", .Command = R"x(test "$(cat /run/x)" = '100%' && echo \o/)x"};
  m.DeploymentSpecs.Tessaline = hints;

  // A blank and "%h" in the directory check quoting and escaping of specifiers in the nspawn
  // arguments.
  const std::string vorivev = "/var/lib/tess/vorivev/my dir/%h";
  ASSERT_TRUE(generator.GenerateV2(m, vorivev));
  // The unit name follows the ID: "/" and ":" become "-", giving tessaline-myorg-quoting-1.
  UnitDump dump = load_with_systemd(
      dir / "units", "tessaline-myorg-quoting-1.service")["tessaline-myorg-quoting-1.service"];

  EXPECT_TRUE(dump.complaints.empty()) << ::testing::PrintToString(dump.complaints);
  // "%" and "%h" must come back literally, not as expanded specifiers.
  EXPECT_EQ(dump.description, "Tessaline Container: myorg/quoting:1 v100% %h");

  // OPENSSL_CONF comes from the config path; with no provider path, OPENSSL_MODULES is
  // /usr/lib/ossl-modules.
  std::vector<std::string> want_env = {"OPENSSL_CONF=/etc/ssl/fips 100%.cnf",
                                       "OPENSSL_MODULES=/usr/lib/ossl-modules", "OPENSSL_FIPS=1"};
  for (const auto& [key, value] : m.Runtime.Env) want_env.push_back(key + "=" + value);
  // Both sides are sorted because Environment line order is not part of the check.
  std::sort(want_env.begin(), want_env.end());
  std::sort(dump.environment.begin(), dump.environment.end());
  EXPECT_EQ(dump.environment, want_env);

  EXPECT_EQ(dump.inaccessible_paths, R"(/opt/100% /opt/back\slash /opt/%h)");

  // The reference argv uses the "map" answer.
  const auto argv = NspawnArgv(m, vorivev, nullptr, "map");
  ASSERT_EQ(dump.commands["ExecStart"].size(), 1u);
  EXPECT_EQ(dump.commands["ExecStart"][0], as_parsed(argv));

  const auto& post = dump.commands["ExecStartPost"];
  ASSERT_EQ(post.size(), 2u);
  // The network attach step gets an empty fifth argument, 20, the bridge, and the port pair as
  // tcp:<host>:<container>.
  EXPECT_EQ(post[0], (std::vector<std::string>{"/bin/bash", "/opt/tessaline/lib/network.sh",
                                               "attach", "tessaline-myorg-quoting-1", "", "20",
                                               "tessbr0", "tcp:8080:80"}));
  // An exec check runs through /bin/sh -c with the manifest command, dollars doubled like any
  // ExecStart word.
  EXPECT_EQ(post[1], as_parsed({"/bin/sh", "-c", hints.HealthCheck->Command}));
}

// Every golden unit loads in systemd without a single complaint (unknown setting, bad value,
// unresolvable specifier, invalid assignment).
TEST(SystemdReadbackTest, GoldenUnitsLoadWithoutComplaint) {
  ASSERT_NO_FATAL_FAILURE(require_systemd());
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  // A target that Wants every golden unit, so one systemd run loads them all.
  std::string wants = "[Unit]\nDescription=golden units\n";
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(testing::golden_dir())) {
    if (entry.path().extension() != ".service") continue;
    // The prefix keeps the copies apart from any other unit name.
    const std::string name = "tessaline-golden-" + entry.path().stem().string() + ".service";
    std::filesystem::copy_file(entry.path(), dir / name);
    // 0644 lets the unprivileged user read the copies.
    ASSERT_EQ(::chmod((dir / name).c_str(), 0644), 0);
    wants += "Wants=" + name + "\n";
    names.push_back(name);
  }
  // Exactly the five golden cases must be present.
  ASSERT_EQ(names.size(), 5u);
  dir.write("tessaline-golden.target", wants);
  ASSERT_EQ(::chmod((dir / "tessaline-golden.target").c_str(), 0644), 0);

  // Each Wants target is in the temporary directory, so each gets a dump.
  auto dumps = load_with_systemd(dir.path().string(), "tessaline-golden.target");
  for (const std::string& name : names) {
    ASSERT_TRUE(dumps.count(name)) << name << " was not loaded";
    EXPECT_TRUE(dumps[name].complaints.empty())
        << name << ": " << ::testing::PrintToString(dumps[name].complaints);
    EXPECT_EQ(dumps[name].description.rfind("Tessaline Container: ", 0), 0u) << name;
    EXPECT_EQ(dumps[name].commands["ExecStart"].size(), 1u) << name;
  }
}

}  // namespace
}  // namespace tessaline::unit
