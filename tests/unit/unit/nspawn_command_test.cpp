/*
 * Table-driven checks that pin the exact systemd-nspawn argv NspawnArgv builds from a manifest, an
 * ownership answer and CommandSettings. Further tests cover the desktop pass-through, when an
 * ownership decision is needed, the ExecStart continuation text and the .nspawn settings text.
 * base_manifest, head and concat let each expected vector read as the fixed head plus the
 * conditional tail, in emission order. Each case changes a fresh base manifest through its change
 * function, so no case sees another's edits.
 */
#include "unit/nspawn_command.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace tessaline::unit {
namespace {

using Args = std::vector<std::string>;
using M = shared::TessalineManifest;

// ID "myorg/db" is what head() expects as machine name tessaline-myorg-db, with the directory
// /var/lib/tess/vorivev/myorg/db that the tests pass in.
M base_manifest() {
  M m;
  m.ID = "myorg/db";
  m.Version = "1";
  // hints() dereferences this optional, so it must hold a value before any case calls hints().
  m.DeploymentSpecs.Tessaline = shared::TessalineHints{};
  return m;
}

shared::TessalineHints& hints(M& m) { return *m.DeploymentSpecs.Tessaline; }

// The drop list expected when the manifest names no dropped capabilities; a manifest list replaces
// it, as the every-optional-argument case shows.
const std::string k_default_drop =
    "--drop-capability=CAP_SYS_ADMIN,CAP_SYS_PTRACE,CAP_SYS_MODULE,CAP_SYS_RAWIO,CAP_SYS_BOOT,"
    "CAP_SYS_TIME,CAP_NET_RAW,CAP_MAC_ADMIN,CAP_MAC_OVERRIDE,CAP_AUDIT_CONTROL";

// Every argv here starts with these four arguments, then the user-namespace arguments, before the
// network, mounts and capabilities.
Args head(const std::vector<std::string>& user_ns) {
  Args args = {"/usr/bin/systemd-nspawn", "--machine=tessaline-myorg-db",
               "--directory=/var/lib/tess/vorivev/myorg/db", "--as-pid2"};
  args.insert(args.end(), user_ns.begin(), user_ns.end());
  return args;
}

// Takes a by value, so the shared head vectors are never changed.
Args concat(Args a, const Args& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The user-namespace pair for ownership "map"; other answers pass through as
// --private-users-ownership=<answer>.
const Args k_map_users = {"--private-users=pick", "--private-users-ownership=map"};

struct ArgvCase {
  const char* name;
  std::function<void(M&)> change;
  std::string ownership;
  Args want;
  CommandSettings settings = {};
};

// Within a case, argument order matters: EXPECT_EQ compares whole vectors.
TEST(NspawnArgvTest, ArgumentsInOrderWithTheirConditions) {
  const ArgvCase cases[] = {
      {"nothing but the defaults", [](M&) {}, "map",
       concat(head(k_map_users), {"--network-bridge=tessbr0", k_default_drop})},
      {"SHARED_UID Yes in blanks opts out of the user namespace",
       [](M& m) { m.Runtime.Env["SHARED_UID"] = "  Yes "; }, "",
       concat(head({}),
              {"--network-bridge=tessbr0", k_default_drop, "--setenv=SHARED_UID=  Yes "})},
      {"the first non-empty setting wins, and 0 is no opt-out",
       [](M& m) {
         // TESSALINE_SHARED_UID is read first; "0" is non-empty, so it wins, is not an opt-out,
         // and SHARED_UID=yes is ignored, keeping the user namespace.
         m.Runtime.Env["TESSALINE_SHARED_UID"] = "0";
         // Both variables still reach the container; the --setenv arguments come out in key order,
         // not insertion order.
         m.Runtime.Env["SHARED_UID"] = "yes";
       },
       "chown",
       concat(head({"--private-users=pick", "--private-users-ownership=chown"}),
              {"--network-bridge=tessbr0", k_default_drop, "--setenv=SHARED_UID=yes",
               "--setenv=TESSALINE_SHARED_UID=0"})},
      {"an empty TESSALINE_SHARED_UID falls back to SHARED_UID",
       [](M& m) {
         // An empty value counts as unset, so SHARED_UID "shared" decides and opts out, while the
         // empty variable is still passed as --setenv=TESSALINE_SHARED_UID=.
         m.Runtime.Env["TESSALINE_SHARED_UID"] = "";
         m.Runtime.Env["SHARED_UID"] = "shared";
       },
       "",
       concat(head({}), {"--network-bridge=tessbr0", k_default_drop, "--setenv=SHARED_UID=shared",
                         "--setenv=TESSALINE_SHARED_UID="})},
      {"read-only root only when ID-mapped", [](M& m) { hints(m).NspawnOptions.ReadOnly = true; },
       "chown",
       concat(head({"--private-users=pick", "--private-users-ownership=chown"}),
              {"--network-bridge=tessbr0", k_default_drop})},
      {"every optional argument, in order",
       [](M& m) {
         auto& h = hints(m);
         // PrivateNetwork replaces --network-bridge, and --read-only appears because the ownership
         // answer is "map".
         h.NspawnOptions = {.PrivateNetwork = true,
                            .ReadOnly = true,
                            .NoNewPrivileges = true,
                            .Capabilities = {"CAP_CHOWN", "CAP_KILL"}};
         h.Network.Hostname = "db-1";
         // tmpfs gives --tmpfs without its size, ephemeral gives an overlay, and persistent binds
         // /var/lib/tess/data/<ID><path>. The type match is case-sensitive, so "/other" with
         // "Persistent" emits nothing.
         h.Storage.WritablePaths = {{"/tmp", "tmpfs", "64M"},
                                    {"/cache", "ephemeral", ""},
                                    {"/data", "persistent", ""},
                                    {"/other", "Persistent", ""}};
         // The manifest's dropped list replaces the default one, and the hints' Capabilities win
         // over CapabilitiesRequired, so CAP_NET_ADMIN is absent.
         m.Security.CapabilitiesDropped = {"CAP_SYS_ADMIN"};
         m.Security.CapabilitiesRequired = {"CAP_NET_ADMIN"};
         // With only a provider path, OPENSSL_CONF falls back to /etc/ssl/openssl.cnf and
         // OPENSSL_MODULES is the provider's directory, /opt/ossl.
         m.Security.FIPSMode = true;
         m.Security.FIPSProviderPath = "/opt/ossl/fips.so";
         m.Runtime.User = "postgres";
         m.Runtime.Workdir = "/var/lib/pg";
         // Values go into argv verbatim; quoting for the unit file happens later in ExecStartText.
         m.Runtime.Env["QUOTED"] = R"(say "hi")";
         m.Runtime.Entrypoint = {"/usr/bin/pg"};
         m.Runtime.Cmd = {"-D", "/data"};
       },
       "map",
       concat(head(k_map_users),
              {"--private-network", "--hostname=db-1", "--read-only", "--tmpfs=/tmp",
               "--overlay=/cache::/cache", "--bind=/var/lib/tess/data/myorg/db/data:/data",
               "--no-new-privileges=1", "--drop-capability=CAP_SYS_ADMIN",
               "--capability=CAP_CHOWN,CAP_KILL", "--user=postgres", "--chdir=/var/lib/pg",
               "--setenv=OPENSSL_CONF=/etc/ssl/openssl.cnf", "--setenv=OPENSSL_MODULES=/opt/ossl",
               "--setenv=OPENSSL_FIPS=1", R"(--setenv=QUOTED=say "hi")", "--", "/usr/bin/pg", "-D",
               "/data"})},
      {"colons and backslashes in paths are escaped for nspawn's option parsing",
       [](M& m) {
         // ":" becomes "\:" and "\" becomes "\\", in the bind source under the data directory too.
         hints(m).Storage.WritablePaths = {
             {"/a:b", "tmpfs", ""}, {"/c\\d", "ephemeral", ""}, {"/e:f", "persistent", ""}};
         // The template name is escaped the same way in the policy path, giving w\:1.json. A
         // template with a command adds the syscall filter, the wrapper and policy binds, and the
         // wrapper invocation ahead of the command.
         m.Security.LandlockTemplate = "w:1";
         m.Runtime.Cmd = {"run"};
       },
       "map",
       concat(
           head(k_map_users),
           {"--network-bridge=tessbr0", R"(--tmpfs=/a\:b)", R"(--overlay=/c\\d::/c\\d)",
            R"(--bind=/var/lib/tess/data/myorg/db/e\:f:/e\:f)", k_default_drop,
            "--system-call-filter=landlock_create_ruleset landlock_add_rule landlock_restrict_self",
            R"(--bind-ro=/usr/bin/tessaline:/.tess/tessaline)",
            R"(--bind-ro=/etc/tessaline/landlock/w\:1.json:/.tess/landlock-policy.json)", "--",
            "/.tess/tessaline", "landlock", "apply", "--policy", "/.tess/landlock-policy.json",
            "--quiet", "--", "run"})},
      {"required capabilities when the hints name none",
       [](M& m) {
         // Used only because the hints name no Capabilities. The default drop list still comes out
         // unchanged beside the granted ones.
         m.Security.CapabilitiesRequired = {"CAP_NET_ADMIN", "CAP_NET_RAW"};
       },
       "map",
       concat(head(k_map_users), {"--network-bridge=tessbr0", k_default_drop,
                                  "--capability=CAP_NET_ADMIN,CAP_NET_RAW"})},
      {"Landlock template with its default policy; a relative reference is ignored",
       [](M& m) {
         // A relative reference is dropped in favour of /etc/tessaline/landlock/<template>.json.
         m.Security.LandlockTemplate = "web";
         m.Security.LandlockPolicyRef = "policies/web.json";
         // The entrypoint words come before Cmd, after the wrapper's own "--".
         m.Runtime.Entrypoint = {"/bin/sh", "-c"};
         m.Runtime.Cmd = {"echo hi"};
       },
       "map",
       concat(
           head(k_map_users),
           {"--network-bridge=tessbr0", k_default_drop,
            "--system-call-filter=landlock_create_ruleset landlock_add_rule landlock_restrict_self",
            "--bind-ro=/usr/bin/tessaline:/.tess/tessaline",
            "--bind-ro=/etc/tessaline/landlock/web.json:/.tess/landlock-policy.json", "--",
            "/.tess/tessaline", "landlock", "apply", "--policy", "/.tess/landlock-policy.json",
            "--quiet", "--", "/bin/sh", "-c", "echo hi"})},
      {"an absolute policy reference and other host paths",
       [](M& m) {
         m.Security.LandlockTemplate = "web";
         // An absolute reference is bound as it stands, and landlockWrapPath in this case's
         // settings changes where the wrapper binary is bound from.
         m.Security.LandlockPolicyRef = "/srv/web.json";
         m.Runtime.Cmd = {"run"};
       },
       "map",
       concat(
           head(k_map_users),
           {"--network-bridge=tessbr0", k_default_drop,
            "--system-call-filter=landlock_create_ruleset landlock_add_rule landlock_restrict_self",
            "--bind-ro=/opt/t/tessaline:/.tess/tessaline",
            "--bind-ro=/srv/web.json:/.tess/landlock-policy.json", "--", "/.tess/tessaline",
            "landlock", "apply", "--policy", "/.tess/landlock-policy.json", "--quiet", "--",
            "run"}),
       CommandSettings{.landlockWrapPath = "/opt/t/tessaline"}},
      {"no wrapper around an empty command, and no --",
       [](M& m) { m.Security.LandlockTemplate = "web"; }, "map",
       concat(head(k_map_users), {"--network-bridge=tessbr0", k_default_drop})},
      {"no wrapper when Landlock is disabled",
       [](M& m) {
         // landlockEnforce "disabled" removes the filter, both binds and the wrapper, but keeps
         // "--" before the command.
         m.Security.LandlockTemplate = "web";
         m.Runtime.Cmd = {"run"};
       },
       "map", concat(head(k_map_users), {"--network-bridge=tessbr0", k_default_drop, "--", "run"}),
       CommandSettings{.landlockEnforce = "disabled"}},
  };
  for (const auto& c : cases) {
    M m = base_manifest();
    // Each case edits its own copy; a null desktop means no pass-through arguments.
    c.change(m);
    EXPECT_EQ(NspawnArgv(m, "/var/lib/tess/vorivev/myorg/db", nullptr, c.ownership, c.settings),
              c.want)
        << c.name;
  }
}

TEST(NspawnArgvTest, DesktopArgumentsFollowTheEnvironment) {
  M m = base_manifest();
  m.Runtime.Env["A"] = "1";
  m.Runtime.Cmd = {"app"};
  // Desktop mounts and variables come after the manifest's own --setenv arguments and before "--".
  DesktopPassThrough desktop{.mount_args = {"--bind-ro=/tmp/.X11-unix:/tmp/.X11-unix"},
                             .vars = {{"DISPLAY", ":0"}, {"XDG_RUNTIME_DIR", "/run/user/1000"}}};
  EXPECT_EQ(
      NspawnArgv(m, "/var/lib/tess/vorivev/myorg/db", &desktop, "map"),
      concat(head(k_map_users), {"--network-bridge=tessbr0", k_default_drop, "--setenv=A=1",
                                 "--bind-ro=/tmp/.X11-unix:/tmp/.X11-unix", "--setenv=DISPLAY=:0",
                                 "--setenv=XDG_RUNTIME_DIR=/run/user/1000", "--", "app"}));
}

TEST(NspawnArgvTest, OwnershipDecisionIsNeededOnlyForAUserNamespaceOrAReadOnlyRoot) {
  M m = base_manifest();
  // By default a user namespace is used, so the decision is needed.
  EXPECT_TRUE(NeedsOwnershipDecision(m));
  m.Runtime.Env["SHARED_UID"] = "true";
  // The opt-out removes the user namespace and with it the need.
  EXPECT_FALSE(NeedsOwnershipDecision(m));
  hints(m).NspawnOptions.ReadOnly = true;
  // A read-only root needs the answer even without a user namespace, since --read-only depends on
  // "map".
  EXPECT_TRUE(NeedsOwnershipDecision(m));

  // Opt-out words are matched case-insensitively after trimming blanks.
  for (const char* opt_out : {"1", "on", "YES", " true ", "Shared"}) {
    EXPECT_TRUE(isUserNSOptOut(opt_out)) << opt_out;
    EXPECT_TRUE(privateUsersArgs(opt_out, "map").empty()) << opt_out;
  }
  // Only whole opt-out words count, so "y", "0", "no" and "1000" keep the namespace and pass the
  // ownership answer through.
  for (const char* kept : {"", "0", "no", "1000", "y"}) {
    EXPECT_FALSE(isUserNSOptOut(kept)) << kept;
    EXPECT_EQ(privateUsersArgs(kept, "chown"),
              (Args{"--private-users=pick", "--private-users-ownership=chown"}))
        << kept;
  }
}

TEST(ExecStartTextTest, OneQuotedArgumentPerContinuationLine) {
  // The first word stays bare. Each later word gets its own line, indented four spaces, joined by
  // " \". Words are quoted by systemd rules: "%" doubles, quotes and backslashes are escaped, and
  // "#1" and "" are quoted so they are neither read as comments nor lost.
  EXPECT_EQ(ExecStartText({"/usr/bin/systemd-nspawn", "--as-pid2", "--", "/bin/sh", "-c",
                           R"(echo "a b" \ 100%)", "#1", ""}),
            "/usr/bin/systemd-nspawn \\\n"
            "    --as-pid2 \\\n"
            "    -- \\\n"
            "    /bin/sh \\\n"
            "    -c \\\n"
            R"(    "echo \"a b\" \\ 100%%" \)"
            "\n"
            R"(    "#1" \)"
            "\n"
            R"(    "")");
  // A single word has no continuation.
  EXPECT_EQ(ExecStartText({"/usr/bin/systemd-nspawn"}), "/usr/bin/systemd-nspawn");
}

TEST(NspawnSettingsTest, SectionsWithTheirConditionalLines) {
  M m = base_manifest();
  // All three sections appear even when [Files] is empty, and a bridge is the default network.
  EXPECT_EQ(NspawnSettingsText(m, "map"),
            "[Exec]\nBoot=no\nNotifyReady=no\n\n[Files]\n\n[Network]\nBridge=tessbr0\n\n");
  m.Runtime.User = "app";
  hints(m).NspawnOptions.ReadOnly = true;
  hints(m).NspawnOptions.PrivateNetwork = true;
  // Only tmpfs entries become TemporaryFileSystem lines, with ":" escaped. The persistent /data
  // writes nothing here.
  hints(m).Storage.WritablePaths = {
      {"/tmp", "tmpfs", ""}, {"/data", "persistent", ""}, {"/run/a:pp", "tmpfs", ""}};
  EXPECT_EQ(NspawnSettingsText(m, "map"),
            "[Exec]\nBoot=no\nUser=app\nNotifyReady=no\n\n"
            "[Files]\nReadOnly=yes\nTemporaryFileSystem=/tmp\nTemporaryFileSystem=/run/a\\:pp\n\n"
            "[Network]\nPrivate=yes\n\n");
  // With "chown" the read-only root is left out.
  EXPECT_EQ(NspawnSettingsText(m, "chown").find("ReadOnly"), std::string::npos);
}

}  // namespace
}  // namespace tessaline::unit
