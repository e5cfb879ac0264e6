// Hostile manifests against a real kernel: whatever links a manifest plants in its own tree, no
// step of building (or removing) the VoriVev may touch anything outside it. A canary directory
// outside the root is fingerprinted before and after every case; failing cases must also leave
// no root behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fixture.hpp"
#include "shared/manifest.hpp"
#include "support/temp_dir.hpp"
#include "util/fs.hpp"
#include "vorivev/lexical_path.hpp"
#include "vorivev/manager.hpp"

namespace tessaline::vorivev {
namespace {

using namespace tessaline::vorivev::testing;
using tessaline::testing::TempDir;

struct HostileCase {
  const char* name;
  // The "files" member of the manifest. @OUT@ is the canary's absolute path, @REL@ the relative
  // path from the VoriVev root up to it, @H@ the digest of a stored blob.
  const char* files;
  // The error Create must fail with (@ROOT@ is the VoriVev root), or nullptr when it succeeds.
  const char* error;
};

const HostileCase k_corpus[] = {
    {"absolute symlink to a directory, a file beneath it (file first)",
     R"({"a": {"type": "symlink", "target": "@OUT@"}, "a/x": {"type": "file", "hash": "@H@"}})",
     "failed to create symlink a: failed to create symlink: symlink @OUT@ @ROOT@/a: file exists"},
    {"absolute symlink to a directory, a symlink beneath it (link first)",
     R"({"a": {"type": "symlink", "target": "@OUT@"}, "a/x": {"type": "symlink", "target": "y"}})",
     "failed to create symlink a/x: failed to create parent directory: mkdir @ROOT@/a: file "
     "exists"},
    {"absolute symlink to a directory, a device below it",
     R"({"a": {"type": "symlink", "target": "@OUT@"}, "a/sub/null": {"type": "device"}})",
     "failed to create device a/sub/null: failed to create parent directory: mkdir @ROOT@/a: "
     "file exists"},
    {"absolute link made by the hard-link fallback, a hard link beneath it",
     R"({"a": {"type": "file", "target": "@OUT@"}, "a/x": {"type": "file", "target": "/c"},
         "c": {"type": "file", "hash": "@H@"}})",
     "failed to create file a/x: failed to create parent directory: mkdir @ROOT@/a: file exists"},
    {"hard link to the outside, a file with content beneath it (the file comes first)",
     R"({"a": {"type": "file", "target": "@OUT@"}, "a/x": {"type": "file", "hash": "@H@"}})",
     "failed to create file a: failed to materialize hardlink \"a\" -> \"@OUT@\": link "
     "@ROOT@@OUT@ @ROOT@/a: no such file or directory (symlink fallback: symlink @OUT@ @ROOT@/a: "
     "file exists)"},
    {"absolute link made by the hard-link fallback, a directory beneath it (directory first)",
     R"({"a": {"type": "file", "target": "@OUT@"}, "a/x": {"type": "directory"}})",
     "failed to create file a: failed to materialize hardlink \"a\" -> \"@OUT@\": link "
     "@ROOT@@OUT@ @ROOT@/a: no such file or directory (symlink fallback: symlink @OUT@ @ROOT@/a: "
     "file exists)"},
    {"hard link to a fallback link that points outside (link sorts first)",
     // z falls back to a link whose text is the canary's file; a, made after it, must become a
     // link of that link and never a link of the file it names.
     R"({"a": {"type": "file", "target": "z"}, "z": {"type": "file", "target": "@OUT@/file.txt"}})",
     nullptr},
    {"hard link to a fallback link that points outside (link sorts last)",
     R"({"a": {"type": "file", "target": "@OUT@/file.txt"}, "b": {"type": "file", "target": "a"},
         "c": {"type": "file", "target": "b/x"}})",
     nullptr},
    {"relative symlink up to the canary",
     R"({"a": {"type": "symlink", "target": "@REL@"}, "a/x": {"type": "symlink", "target": "y"}})",
     "failed to create symlink a: reject symlink \"a\" -> \"@REL@\": relative target escapes "
     "container root"},
    {"relative hard-link fallback up to the canary",
     R"({"a": {"type": "file", "target": "@REL@"}, "a/x": {"type": "file", "hash": "@H@"}})",
     "failed to create file a: reject hardlink target: path \"@REL@\" escapes the container root"},
    {"hard-link target through an absolute link",
     R"({"d": {"type": "file", "target": "@OUT@"}, "e": {"type": "file", "target": "d/file.txt"}})",
     nullptr},
    {"hard-link target through a link to the root",
     R"({"d": {"type": "file", "target": "/"},
         "e": {"type": "file", "target": "d@OUT@/file.txt"}})",
     nullptr},
    {"../ in a file path", R"({"../canary/evil": {"type": "file", "hash": "@H@"}})",
     "failed to create file ../canary/evil: reject file: path \"../canary/evil\" escapes the "
     "container root"},
    {"../ in a directory path", R"({"x/../../../canary/new": {"type": "directory"}})",
     "failed to create directory x/../../../canary/new: reject directory: path "
     "\"x/../../../canary/new\" escapes the container root"},
    {"../ in a symlink path", R"({"/../../canary/l": {"type": "symlink", "target": "/"}})",
     "failed to create symlink /../../canary/l: reject symlink: path \"/../../canary/l\" escapes "
     "the container root"},
    {"../ in a device path", R"({"../../canary/null": {"type": "device"}})",
     "failed to create device ../../canary/null: reject device: path \"../../canary/null\" "
     "escapes the container root"},
    {"../ in a hard-link target",
     R"({"f": {"type": "file", "target": "a/../../../canary/file.txt"}})",
     "failed to create file f: reject hardlink target: path \"a/../../../canary/file.txt\" "
     "escapes the container root"},
    {"symlink chain through the root link, a symlink beneath it",
     R"({"a": {"type": "symlink", "target": "/"},
         "b": {"type": "symlink", "target": "a@OUT@"},
         "b/x": {"type": "symlink", "target": "y"}})",
     "failed to create symlink b/x: failed to create parent directory: mkdir @ROOT@/b: file "
     "exists"},
    {"symlink chain through the root link, a device below it",
     R"({"a": {"type": "symlink", "target": "/"},
         "b": {"type": "symlink", "target": "a@OUT@"},
         "b/sub/null": {"type": "device"}})",
     "failed to create device b/sub/null: failed to create parent directory: mkdir @ROOT@/b: "
     "file exists"},
    {"fallback chain through the root link, a hard link beneath it",
     R"({"a": {"type": "file", "target": "/"},
         "b": {"type": "file", "target": "a@OUT@"},
         "b/x": {"type": "file", "target": "c"},
         "c": {"type": "file", "hash": "@H@"}})",
     "failed to create file b/x: failed to create parent directory: mkdir @ROOT@/b: file exists"},
    {"relative chain that climbs above the root only when followed",
     // Read as text, up2 stays inside (the links sit deeper than the climb); followed on the
     // host, up is the root itself and the climb leaves it.
     R"({"a/b/c/d/e/f": {"type": "directory"},
         "a/b/c/d/e/f/up": {"type": "symlink", "target": "../../../../../.."},
         "a/b/c/d/e/f/up2": {"type": "symlink", "target": "up/@REL@"},
         "a/b/c/d/e/f/up2/x": {"type": "symlink", "target": "y"}})",
     "failed to create symlink a/b/c/d/e/f/up2/x: failed to create parent directory: mkdir "
     "@ROOT@/a/b/c/d/e/f/up2: file exists"},
    {"relative chain that climbs, a device below it",
     R"({"a/b/c/d/e/f": {"type": "directory"},
         "a/b/c/d/e/f/up": {"type": "symlink", "target": "../../../../../.."},
         "a/b/c/d/e/f/up2": {"type": "symlink", "target": "up/@REL@"},
         "a/b/c/d/e/f/up2/sub/null": {"type": "device"}})",
     "failed to create device a/b/c/d/e/f/up2/sub/null: failed to create parent directory: mkdir "
     "@ROOT@/a/b/c/d/e/f/up2: file exists"},
    {"device entries", R"({"dev/null": {"type": "device"}, "dev/pts/0": {"type": "device"}})",
     nullptr},
    {"file whose parent is a symlink to a file",
     R"({"f": {"type": "file", "hash": "@H@"}, "l": {"type": "symlink", "target": "f"},
         "l/x": {"type": "symlink", "target": "y"}})",
     "failed to create symlink l/x: failed to create parent directory: mkdir @ROOT@/l: not a "
     "directory"},
    {"device whose parent is an absolute symlink to an outside file",
     R"({"l": {"type": "symlink", "target": "@OUT@/file.txt"}, "l/x": {"type": "device"}})",
     "failed to create device l/x: failed to create parent directory: mkdir @ROOT@/l: file "
     "exists"},
    {"links to the outside, nothing beneath them",
     R"({"etc": {"type": "symlink", "target": "@OUT@"},
         "up": {"type": "file", "target": "@OUT@/file.txt"},
         "sub/f": {"type": "file", "hash": "@H@", "mode": 420}})",
     nullptr},
};

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size()) {
    text.replace(pos, from.size(), to);
  }
  return text;
}

// Fills `dir` with a little of everything a build could disturb.
void make_canary(const std::string& dir) {
  (void)util::MakeDirs(dir + "/sub", 0755);
  (void)util::WriteFileExact(dir + "/file.txt", "canary file\n", 0644);
  (void)util::WriteFileExact(dir + "/sub/inner.txt", "inner\n", 0600);
  (void)::symlink("file.txt", (dir + "/link").c_str());
}

// Runs the corpus with the canary at `outside` and returns a description of every failed
// expectation (empty when all held). Plain code, no test macros, so that it can run in a child
// process too.
std::vector<std::string> run_corpus(const std::string& work, const std::string& outside) {
  std::vector<std::string> problems;
  TestCas cas(work + "/cas");
  const std::string vv = work + "/vorivev";
  Manager manager(vv, cas.fetcher());
  const std::string hash = cas.add("harmless content\n");
  int index = 0;
  for (const HostileCase& c : k_corpus) {
    const std::string id = "case" + std::to_string(index++);
    const std::string root = vv + "/" + id;
    const std::string rel = *RelativePath(root, outside);
    auto fill = [&](std::string text) {
      text = replace_all(std::move(text), "@OUT@", outside);
      text = replace_all(std::move(text), "@REL@", rel);
      text = replace_all(std::move(text), "@H@", hash);
      return replace_all(std::move(text), "@ROOT@", root);
    };
    shared::TessalineManifest manifest;
    auto decoded = manifest.UnmarshalJSON("{\"files\": " + fill(c.files) + "}");
    if (!decoded) {
      problems.push_back(std::string(c.name) + ": bad test manifest: " + decoded.error().message());
      continue;
    }
    const std::string before = tree_fingerprint(outside);
    auto made = manager.Create(id, manifest);
    if (c.error == nullptr && !made) {
      problems.push_back(std::string(c.name) + ": failed: " + made.error().message());
    } else if (c.error != nullptr && made) {
      problems.push_back(std::string(c.name) + ": succeeded");
    } else if (c.error != nullptr && made.error().message() != fill(c.error)) {
      problems.push_back(std::string(c.name) + ": error\n  " + made.error().message() +
                         "\nwanted\n  " + fill(c.error));
    }
    if (c.error != nullptr && exists(root)) problems.push_back(std::string(c.name) + ": root left");
    if (tree_fingerprint(outside) != before) {
      problems.push_back(std::string(c.name) + ": outside changed by Create");
    }
    if (made) {
      if (auto destroyed = manager.Destroy(id); !destroyed) {
        problems.push_back(std::string(c.name) + ": destroy: " + destroyed.error().message());
      }
      if (exists(root)) problems.push_back(std::string(c.name) + ": root left by Destroy");
      if (tree_fingerprint(outside) != before) {
        problems.push_back(std::string(c.name) + ": outside changed by Destroy");
      }
    }
  }
  return problems;
}

std::string joined(const std::vector<std::string>& problems) {
  std::string out;
  for (const auto& p : problems) out += p + "\n";
  return out;
}

TEST(Containment, HostileManifestsNeverReachACanaryDirectory) {
  TempDir tmp;
  const std::string canary = tmp / "canary";
  make_canary(canary);
  EXPECT_EQ(joined(run_corpus(tmp.path().string(), canary)), "");
}

TEST(Containment, HostileManifestsNeverReachEtc) {
  // The same corpus aimed at the literal /etc, in a child process whose private mount namespace
  // has a scratch file system over /etc, so that the host's is out of reach even if a case were
  // to escape.
  TempDir tmp;
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    std::string report;
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("canary", "/etc", "tmpfs", 0, "mode=0755") != 0) {
      report = "cannot set up a private /etc: " + util::ErrnoText(errno) + "\n";
    } else {
      make_canary("/etc");
      report = joined(run_corpus(tmp.path().string(), "/etc"));
    }
    (void)util::WriteAll(pipe_fds[1], report, "pipe");
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string report;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, n);
  ::close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(report, "");
}

}  // namespace
}  // namespace tessaline::vorivev
