/*
 * Unit tests for manifest validation and for the byte rule it uses to find control characters.
 * Each table case starts from valid_manifest, makes one change and compares the first error
 * message ValidateManifest reports. The tables therefore fix both the wording of each message and
 * the order in which rules and fields are checked. FilesMissingOrEmptyInTheJSON goes through Read
 * first, so several JSON spellings of "no files" must parse and then fail validation the same way.
 * The ContainsControlChars tests check the byte rule directly, including an exhaustive sweep
 * across eight-byte word boundaries.
 */
#include <gtest/gtest.h>

#include <string>

#include "manifest/control_chars.hpp"
#include "manifest/read.hpp"
#include "manifest/validate.hpp"

namespace tessaline::manifest {
namespace {

// A manifest that passes every rule; each case changes one thing.
shared::TessalineManifest valid_manifest() {
  shared::TessalineManifest m;
  // 2.0 is one of the two supported format versions, and a non-empty Cmd and Entrypoint plus one
  // file meet the runtime and files rules.
  m.ID = "nginx-alpine";
  m.Version = "1.25";
  m.FormatVersion = "2.0";
  m.Runtime.Entrypoint = {"/docker-entrypoint.sh"};
  m.Runtime.Cmd = {"nginx", "-g", "daemon off;"};
  m.Runtime.Env = {{"PATH", "/usr/bin"}};
  // Only Type is set; an entry with an empty Target passes, as AcceptsAValidManifest shows.
  m.Files.insert_or_assign("/bin/sh", shared::FileEntry{.Type = "file"});
  return m;
}

// Builds a file entry from a type, a target and a hash, with the hash defaulting to empty; the
// link-target tests vary these three fields.
shared::FileEntry entry(std::string type, std::string target, std::string hash = "") {
  shared::FileEntry e;
  e.Type = std::move(type);
  e.Target = std::move(target);
  e.Hash = std::move(hash);
  return e;
}

// Folds the result into one string, empty on success and the error message otherwise, so each
// table can check both outcomes with one EXPECT_EQ.
std::string validation_error(const shared::TessalineManifest& m) {
  auto result = ValidateManifest(m);
  return result ? std::string() : result.error().message();
}

TEST(ValidateManifest, AcceptsAValidManifest) {
  EXPECT_EQ(validation_error(valid_manifest()), "");
  auto m = valid_manifest();
  // 3.0 is the other supported version, and Cmd alone satisfies the entrypoint-or-cmd rule.
  m.FormatVersion = "3.0";
  m.Runtime.Entrypoint.clear();  // cmd alone is enough
  EXPECT_EQ(validation_error(m), "");
  // The manifest is reset so that only Cmd is missing, showing that Entrypoint alone is enough
  // too.
  m = valid_manifest();
  m.Runtime.Cmd.clear();
  EXPECT_EQ(validation_error(m), "");
}

// Each case breaks the rule it names and also a later one, so the message shows the order: ID,
// version, format version, files, then the runtime command, all before control characters (the
// last case also puts a line feed in the ID). The format version must equal 2.0 or 3.0 exactly;
// "2", "3.0.0" and a leading blank are refused, and the message echoes the value as given.
TEST(ValidateManifest, RequiredFieldsInOrder) {
  struct Case {
    const char* name;
    // Captureless lambdas, including the generic auto& ones in the table, convert to this plain
    // function pointer with auto deduced as the manifest type.
    void (*change)(shared::TessalineManifest&);
    const char* want;
  } cases[] = {
      {"no id, no version", [](auto& m) { m.ID.clear(), m.Version.clear(); },
       "manifest ID is required"},
      {"no version", [](auto& m) { m.Version.clear(), m.FormatVersion.clear(); },
       "manifest version is required"},
      {"no format", [](auto& m) { m.FormatVersion.clear(), m.Files.clear(); },
       "format version is required"},
      {"format 1.0", [](auto& m) { m.FormatVersion = "1.0", m.Files.clear(); },
       "unsupported format version: 1.0 (supported: 2.0, 3.0)"},
      {"format 2", [](auto& m) { m.FormatVersion = "2"; },
       "unsupported format version: 2 (supported: 2.0, 3.0)"},
      {"format 3.0.0", [](auto& m) { m.FormatVersion = "3.0.0"; },
       "unsupported format version: 3.0.0 (supported: 2.0, 3.0)"},
      {"format with blank", [](auto& m) { m.FormatVersion = " 2.0"; },
       "unsupported format version:  2.0 (supported: 2.0, 3.0)"},
      {"no files",
       [](auto& m) { m.Files.clear(), m.Runtime.Cmd.clear(), m.Runtime.Entrypoint.clear(); },
       "manifest has no files"},
      {"no entrypoint or cmd",
       [](auto& m) { m.Runtime.Cmd.clear(), m.Runtime.Entrypoint.clear(), m.ID = "a\n"; },
       "runtime must specify an entrypoint or cmd"},
  };
  // Every case gets a fresh manifest, so changes never carry over between rows; the case name
  // labels any failure.
  for (const Case& c : cases) {
    auto m = valid_manifest();
    c.change(m);
    EXPECT_EQ(validation_error(m), c.want) << c.name;
  }
}

// The files key is absent, an empty object, an empty array, null, a string, or an array with one
// entry whose path is empty. Read must accept every variant, and validation must then refuse each
// one with the no-files message.
TEST(ValidateManifest, FilesMissingOrEmptyInTheJSON) {
  for (const char* files : {"", R"(,"files":{})", R"(,"files":[])", R"(,"files":null)",
                            R"(,"files":"none")", R"(,"files":[{"path":""}])"}) {
    // The fixed prefix leaves the object open after the runtime member, so each fragment brings
    // its own leading comma and the closing brace is appended last; the empty fragment gives an
    // object with no files key.
    auto m = Read(std::string(R"({"id":"a","version":"1","format_version":"2.0",)"
                              R"("runtime":{"cmd":["sh"]})") +
                  files + "}");
    // ASSERT ends the loop if Read rejects the text, because the result would then hold no record
    // to validate.
    ASSERT_TRUE(m) << m.error().message();
    EXPECT_EQ(validation_error(m->record), "manifest has no files") << files;
  }
}

// Only id, version, runtime.workdir, runtime.user, env keys and values, and each entrypoint and
// cmd element are checked. Tab is allowed, and bytes at 0x80 and above never count. The paired
// cases set two bad fields to show which one is reported: id before version, those fields before
// env, env before entrypoint, and entrypoint before cmd.
TEST(ValidateManifest, ControlCharacters) {
  struct Case {
    const char* name;
    void (*change)(shared::TessalineManifest&);
    const char* want;  // "" when accepted
  } cases[] = {
      {"id", [](auto& m) { m.ID = "a\nb"; },
       R"(manifest field "id" contains illegal control characters)"},
      {"workdir", [](auto& m) { m.Runtime.Workdir = "/srv\r"; },
       R"(manifest field "runtime.workdir" contains illegal control characters)"},
      {"user", [](auto& m) { m.Runtime.User = std::string("root\0", 5); },
       R"(manifest field "runtime.user" contains illegal control characters)"},
      {"version", [](auto& m) { m.Version = "1\x7f"; },
       R"(manifest field "version" contains illegal control characters)"},
      {"id before version", [](auto& m) { m.Version = "\x01", m.ID = "\x02"; },
       R"(manifest field "id" contains illegal control characters)"},
      {"fields before env", [](auto& m) { m.Runtime.Env["A"] = "\n", m.Version = "\x01"; },
       R"(manifest field "version" contains illegal control characters)"},
      {"tab in env value", [](auto& m) { m.Runtime.Env["A"] = "a\tb"; }, ""},
      {"tab in id", [](auto& m) { m.ID = "a\tb"; }, ""},
      {"line feed in env value", [](auto& m) { m.Runtime.Env["GREETING"] = "hi\nthere"; },
       R"(manifest env "GREETING" contains illegal control characters)"},
      {"DEL in env value", [](auto& m) { m.Runtime.Env["K"] = "\x7f"; },
       R"(manifest env "K" contains illegal control characters)"},
      {"control in env key", [](auto& m) { m.Runtime.Env["K\x1b"] = "v"; },
       R"(manifest env "K\x1b" contains illegal control characters)"},
      {"env before entrypoint",
       [](auto& m) { m.Runtime.Env["K"] = "\n", m.Runtime.Entrypoint = {"\n"}; },
       R"(manifest env "K" contains illegal control characters)"},
      {"entrypoint index",
       [](auto& m) {
         // Elements 1 and 2 are both bad, and the message names index 1, the first bad one
         // counting from zero.
         m.Runtime.Entrypoint = {"/bin/sh", "-c\r", "x\n"};
       },
       "manifest runtime.entrypoint[1] contains illegal control characters"},
      {"cmd index", [](auto& m) { m.Runtime.Cmd = {"\x1f"}; },
       "manifest runtime.cmd[0] contains illegal control characters"},
      {"entrypoint before cmd",
       [](auto& m) {
         // Cmd is bad at index 0, but the entrypoint is checked first, so its index 1 is reported
         // instead.
         m.Runtime.Cmd = {"\n"}, m.Runtime.Entrypoint = {"ok", "\n"};
       },
       "manifest runtime.entrypoint[1] contains illegal control characters"},
      {"C1 control is not in the rule",
       [](auto& m) {
         // The test name calls this a C1 control, but both of its bytes are at or above 0x80,
         // which the rule never flags.
         m.ID =
             "a\xc2\x85"
             "b";
       },
       ""},
      {"invalid UTF-8 is not a control", [](auto& m) { m.ID = "a\xff\xfe"; }, ""},
      {"overlong NUL is invalid UTF-8", [](auto& m) { m.ID = "a\xc0\x80"; }, ""},
      {"other strings are not checked",
       [](auto& m) {
         // Group, labels and the seccomp profile may hold line feeds; adding any of them to the
         // rule would make this case fail.
         m.Runtime.Group = "\n", m.Metadata.Labels["l"] = "\n", m.Security.SeccompProfile = "\n";
         // A symlink target is not checked for control characters, unlike a hard-link target in
         // HardLinkTargets.
         m.Files.insert_or_assign("/link", entry("symlink", "a\nb"));
       },
       ""},
  };
  for (const Case& c : cases) {
    auto m = valid_manifest();
    c.change(m);
    EXPECT_EQ(validation_error(m), c.want) << c.name;
  }
}

// Hints sit in an optional block of the deployment specs. memory_max is checked before memory_min,
// every resource string before the hostname, and the restart policy not at all.
TEST(ValidateManifest, ControlCharactersInTessalineHints) {
  struct Case {
    const char* name;
    void (*change)(shared::TessalineHints&);
    const char* want;
  } cases[] = {
      {"memory_max", [](auto& h) { h.Resources.MemoryMax = "512M\nExecStart=/bin/sh"; },
       "manifest resources.memory_max contains illegal control characters"},
      {"memory_min", [](auto& h) { h.Resources.MemoryMin = "\r"; },
       "manifest resources.memory_min contains illegal control characters"},
      {"cpu_quota", [](auto& h) { h.Resources.CPUQuota = "50%\x7f"; },
       "manifest resources.cpu_quota contains illegal control characters"},
      {"max before min",
       [](auto& h) { h.Resources.MemoryMin = "\n", h.Resources.MemoryMax = "\n"; },
       "manifest resources.memory_max contains illegal control characters"},
      {"hostname", [](auto& h) { h.Network.Hostname = "web\n"; },
       "manifest network.hostname contains illegal control characters"},
      {"resources before hostname",
       [](auto& h) { h.Network.Hostname = "\n", h.Resources.CPUQuota = "\n"; },
       "manifest resources.cpu_quota contains illegal control characters"},
      {"restart policy is not checked", [](auto& h) { h.RestartPolicy = "always\n"; }, ""},
  };
  for (const Case& c : cases) {
    auto m = valid_manifest();
    // emplace creates the hints block, which valid_manifest does not set, and hands the case a
    // reference to change.
    c.change(m.DeploymentSpecs.Tessaline.emplace());
    EXPECT_EQ(validation_error(m), c.want) << c.name;
  }
}

// A path is refused only when a whole component between slashes is exactly "..", so "a..b", "/..."
// and "/..x/y.." pass. Repeated slashes, "." and even an empty key also pass. Control characters
// are checked first: "/etc/\x7f/.." gets the control message, not the '..' one.
TEST(ValidateManifest, FilePaths) {
  struct Case {
    const char* path;
    const char* want;
  } cases[] = {
      {"usr/../etc/passwd",
       R"(manifest file path "usr/../etc/passwd": path contains '..' component)"},
      {"..", R"(manifest file path "..": path contains '..' component)"},
      {"/..", R"(manifest file path "/..": path contains '..' component)"},
      {"../etc", R"(manifest file path "../etc": path contains '..' component)"},
      {"/etc/..", R"(manifest file path "/etc/..": path contains '..' component)"},
      {"/etc/\n/x", R"(manifest file path "/etc/\n/x" contains illegal control characters)"},
      {"/etc/\x7f/..", R"(manifest file path "/etc/\x7f/.." contains illegal control characters)"},
      {"/usr/./bin//sh", ""},
      {"a..b", ""},
      {"/.../x", ""},
      {"/..x/y..", ""},
      {".", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    auto m = valid_manifest();
    // The path is added beside the valid /bin/sh entry, so any error can only come from it.
    m.Files.insert_or_assign(c.path, shared::FileEntry{.Type = "directory"});
    EXPECT_EQ(validation_error(m), c.want) << c.path;
  }
}

// Only an entry of type exactly "file" with a target and no hash has its target checked. Symlinks,
// entries with a hash and types that differ in case are left alone. The '..' message quotes the
// target, while the control message quotes the entry's own path.
TEST(ValidateManifest, HardLinkTargets) {
  struct Case {
    const char* name;
    shared::FileEntry entry;
    const char* want;
  } cases[] = {
      {"hard link with ..", entry("file", "../../etc/shadow"),
       R"(manifest hardlink target "../../etc/shadow": path contains '..' component)"},
      {"hard link with control", entry("file", "/bin/\tsh\n"),
       R"(manifest hardlink target for "/usr/bin/sh" contains illegal control characters)"},
      {"hard link inside the image", entry("file", "/bin/busybox"), ""},
      {"symlink with ..", entry("symlink", "../../etc/shadow"), ""},
      {"file with content and target", entry("file", "../x", "sha256:ab"), ""},
      {"unknown type", entry("File", "../x"), ""},
  };
  for (const Case& c : cases) {
    auto m = valid_manifest();
    // The entry is keyed at /usr/bin/sh, which is the path the control-character message names.
    m.Files.insert_or_assign("/usr/bin/sh", c.entry);
    EXPECT_EQ(validation_error(m), c.want) << c.name;
  }
}

// Bytes at 0x80 and above are never flagged on their own, and an ASCII control still counts when
// it follows them, as in "\xff\x0a" and "é\r".
TEST(ContainsControlChars, Table) {
  struct Case {
    std::string text;
    bool want;
  } cases[] = {
      {"", false},
      {"plain text", false},
      {"tab\there", false},
      {"\x01", true},
      {"\x1f", true},
      {std::string("\0", 1), true},
      {"\x7f", true},
      {"\x20\x7e", false},
      {"\xc2\x80\xc2\x9f", false},
      {"\xe2\x80\xa8", false},
      {"\xff\x0a", true},
      {"é\r", true},
  };
  for (const Case& c : cases) EXPECT_EQ(ContainsControlChars(c.text), c.want) << c.text;
}

// Every byte value at every position of texts that span several eight-byte words, against the
// rule applied byte by byte.
TEST(ContainsControlChars, EveryByteAtEveryPosition) {
  // The lengths cover less than one, exactly one, just over one and just over two eight-byte
  // words, so the odd byte is tried in every lane of a word and in a short tail.
  for (size_t length : {1u, 7u, 8u, 9u, 17u}) {
    for (size_t pos = 0; pos < length; ++pos) {
      for (int b = 0; b < 256; ++b) {
        std::string text(length, 'a');
        text[pos] = static_cast<char>(b);
        // b runs over 0 to 255 as an int, so this reference rule reads unsigned byte values, while
        // the char cast stores the byte itself in the text.
        bool want = (b < 0x20 && b != '\t') || b == 0x7F;
        // ASSERT stops at the first mismatch, which would otherwise repeat across many positions
        // and lengths.
        ASSERT_EQ(ContainsControlChars(text), want)
            << "byte " << b << " at " << pos << "/" << length;
      }
    }
  }
}

}  // namespace
}  // namespace tessaline::manifest
