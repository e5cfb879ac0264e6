#include "vorivev/manager.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <utility>
#include <vector>

#include "util/fs.hpp"
#include "util/openat2.hpp"
#include "util/quote.hpp"
#include "vorivev/copy_and_verify.hpp"
#include "vorivev/lexical_path.hpp"
#include "vorivev/remove_tree.hpp"
#include "vorivev/secure_path.hpp"

namespace tessaline::vorivev {
namespace {

using util::Fail;
using util::Result;
using util::UniqueFd;
using util::Wrap;

constexpr mode_t k_dir_mode = 0755;
constexpr mode_t k_permission_bits = 0777;

// An entry of the manifest's file table, by its place in the table.
using Entry = size_t;

// Where the VoriVev of an ID lives, relative to the VoriVev directory; fails when the ID names
// the directory itself or a place outside it.
Result<std::string> vorivev_relative(const std::string& vorivev_dir, std::string_view id) {
  const std::string root = JoinPath(vorivev_dir, id);
  auto rel = RelativePath(vorivev_dir, root);
  if (!rel || *rel == "." || ClimbsOut(*rel)) {
    return util::Failf("invalid manifest ID {}: it names no directory inside the vorivev directory",
                       util::Quote(id));
  }
  return *rel;
}

// An entry's place inside the root: its full path, and its directory and last piece relative to
// the root.
struct Placement {
  std::string full;
  std::string parent;
  std::string name;
};

Result<Placement> place(const ContainedRoot& root, std::string full) {
  TRY_ASSIGN(std::string rel, RelativePath(root.host_path(), full));
  auto [parent, name] = SplitRelative(rel);
  return Placement{std::move(full), std::move(parent), std::move(name)};
}

shared::FileTable::Item item_at(const shared::FileTable& files, Entry i) {
  return *(files.begin() + static_cast<std::ptrdiff_t>(i));
}

template <class FileEntryLike>
bool is_hard_link(const FileEntryLike& entry) {
  return entry.Hash.empty() && !entry.Target.empty();
}

// Hard links ordered so that one naming another hard-link entry comes after it: a chain in any
// sorted order then becomes real hard links. A depth-first walk with an explicit stack, since a
// manifest decides how long a chain is; a cycle simply stops the walk.
std::vector<Entry> order_hard_links(const std::string& root, const shared::FileTable& files,
                                    const std::vector<Entry>& links) {
  std::map<std::string, size_t> by_path;
  std::vector<std::string> target_of(links.size());
  for (size_t i = 0; i < links.size(); ++i) {
    const shared::FileTable::Item link = item_at(files, links[i]);
    if (auto full = securePath(root, link.first)) by_path.emplace(std::move(*full), i);
    if (auto target = securePath(root, link.second.Target)) target_of[i] = std::move(*target);
  }
  enum class State : unsigned char { unseen, open, done };
  std::vector<State> state(links.size(), State::unseen);
  std::vector<Entry> ordered;
  ordered.reserve(links.size());
  std::vector<size_t> stack;
  for (size_t start = 0; start < links.size(); ++start) {
    if (state[start] != State::unseen) continue;
    state[start] = State::open;
    stack.push_back(start);
    while (!stack.empty()) {
      const size_t top = stack.back();
      auto next = by_path.find(target_of[top]);
      if (next != by_path.end() && state[next->second] == State::unseen) {
        state[next->second] = State::open;
        stack.push_back(next->second);
        continue;
      }
      stack.pop_back();
      state[top] = State::done;
      ordered.push_back(links[top]);
    }
  }
  return ordered;
}

util::Error link_error(const std::string& from, const std::string& to, int err) {
  return util::SysError("link", from + " " + to, err);
}

// Opens `relative` below `dir_fd` without following any symbolic link on the way.
Result<UniqueFd> open_beneath(int dir_fd, std::string_view relative, uint64_t flags,
                              std::string_view display) {
  return util::Openat2(dir_fd, relative, flags, util::k_resolve_beneath_no_links, 0, display);
}

// The directory `name` of `parent`, made with exactly `mode` unless it is there already.
// `must_be_new`: an existing one is an error.
Result<UniqueFd> make_dir_at(int parent, const std::string& name, const std::string& display,
                             bool must_be_new) {
  bool made = ::mkdirat(parent, name.c_str(), k_dir_mode) == 0;
  if (!made && (errno != EEXIST || must_be_new)) {
    return Fail(util::SysError("mkdir", display, errno));
  }
  // A directory made here and then found unusable is taken away again.
  auto undo = [&](util::Error err) {
    if (made) (void)::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
    return Fail(std::move(err));
  };
  UniqueFd dir(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) {
    int err = errno;
    struct stat st {};
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
      err = ELOOP;
    }
    return undo(util::SysError("open", display, err));
  }
  if (made && ::fchmod(dir.get(), k_dir_mode) != 0) {
    return undo(util::SysError("chmod", display, errno));
  }
  return dir;
}

}  // namespace

Manager::Manager(std::string vorivevDir, const fetch::BlobFetcher& blobFetcher)
    : m_vorivevDir(std::move(vorivevDir)), m_blobFetcher(&blobFetcher) {}

std::string Manager::vorivev_path(std::string_view manifestID) const {
  return JoinPath(m_vorivevDir, manifestID);
}

Result<void> Manager::Create(std::string_view manifestID, const shared::TessalineManifest& manifest,
                             const RootMade& root_made) {
  return create_from(manifestID, manifest.Files, root_made);
}

Result<void> Manager::Create(std::string_view manifestID,
                             const std::map<std::string, shared::FileEntry>& files,
                             const RootMade& root_made) {
  return create_from(manifestID, shared::FileTable(files), root_made);
}

Result<ContainedRoot> Manager::make_root(std::string_view manifestID, const std::string& rel) {
  const std::string display = JoinPath(m_vorivevDir, rel);
  // Nothing is taken over: whatever is at the VoriVev's path, even a dangling link, stops here.
  if (auto base = util::Openat2(AT_FDCWD, m_vorivevDir, O_PATH | O_DIRECTORY, 0)) {
    if (open_beneath(base->get(), rel, O_PATH | O_NOFOLLOW, display)) {
      return util::Failf("vorivev already exists: {}", manifestID);
    }
  }

  auto made = [&]() -> Result<UniqueFd> {
    TRY(util::MakeDirs(m_vorivevDir, k_dir_mode));
    TRY_ASSIGN(UniqueFd current,
               util::Openat2(AT_FDCWD, m_vorivevDir, O_PATH | O_DIRECTORY, 0, 0, m_vorivevDir));
    // The namespace levels of an ID are real directories: a link among them is refused rather
    // than followed somewhere else.
    std::string walked = m_vorivevDir;
    size_t pos = 0;
    while (pos < rel.size()) {
      size_t slash = rel.find('/', pos);
      const bool last = slash == std::string::npos;
      if (last) slash = rel.size();
      const std::string piece = rel.substr(pos, slash - pos);
      walked = JoinPath(walked, piece);
      TRY_ASSIGN(current, make_dir_at(current.get(), piece, walked, last));
      pos = slash + 1;
    }
    return current;
  }();
  if (!made) return Fail(Wrap(made.error(), "failed to create vorivev directory"));
  return ContainedRoot(std::move(*made), display);
}

Result<void> Manager::create_from(std::string_view manifestID, const shared::FileTable& files,
                                  const RootMade& root_made) {
  TRY_ASSIGN(const std::string rel, vorivev_relative(m_vorivevDir, manifestID));
  TRY_ASSIGN(ContainedRoot root, make_root(manifestID, rel));
  if (root_made) root_made(root.host_path());

  // Files come sorted by path, so each group below is too: parents before their children, and
  // neighbours sharing a directory. Hard links within the image come after every file with
  // content, so that their targets exist whatever the names. The groups name entries by their
  // place in the table, which is read where it is, without a copy of the whole list.
  std::vector<Entry> directories, regular, hard_links, symlinks, devices;
  for (Entry i = 0; i < files.size(); ++i) {
    const shared::FileEntryRef entry = item_at(files, i).second;
    const std::string_view type = entry.Type;
    if (type == "directory") {
      directories.push_back(i);
    } else if (type == "symlink") {
      symlinks.push_back(i);
    } else if (type == "device") {
      devices.push_back(i);
    } else if (is_hard_link(entry)) {
      hard_links.push_back(i);
    } else {
      regular.push_back(i);
    }
  }
  hard_links = order_hard_links(root.host_path(), files, hard_links);

  using Step =
      Result<void> (Manager::*)(ContainedRoot&, const std::string&, const shared::FileEntry&);
  const struct {
    const std::vector<Entry>& entries;
    Step step;
    std::string_view what;
  } groups[] = {
      {directories, &Manager::createDirectoryV2, "directory"},
      {regular, &Manager::createFileV2, "file"},
      {hard_links, &Manager::createFileV2, "file"},
      {symlinks, &Manager::createSymlinkV2, "symlink"},
      {devices, &Manager::createDeviceV2, "device"},
  };
  // One entry at a time is copied out of the table, into room kept from the one before.
  std::string path;
  shared::FileEntry entry;
  for (const auto& group : groups) {
    for (const Entry i : group.entries) {
      const shared::FileTable::Item item = item_at(files, i);
      path.assign(item.first);
      entry = item.second.entry();
      auto done = (this->*group.step)(root, path, entry);
      if (!done) {
        // Taking the half-made tree away again is best effort: the step's error is the one to
        // report.
        (void)Destroy(manifestID);
        return Fail(Wrap(done.error(), fmt::format("failed to create {} {}", group.what, path)));
      }
    }
  }
  return {};
}

Result<void> Manager::createDirectoryV2(ContainedRoot& root, const std::string& path,
                                        const shared::FileEntry& entry) {
  auto full = securePath(root.host_path(), path);
  if (!full) return Fail(Wrap(full.error(), "reject directory"));
  TRY_ASSIGN(std::string rel, RelativePath(root.host_path(), *full));
  mode_t mode = entry.Mode & k_permission_bits;
  if (mode == 0) mode = k_dir_mode;
  if (auto made = root.make_dirs(rel, mode); !made) {
    return Fail(Wrap(made.error(), "failed to create directory"));
  }
  return {};
}

Result<void> Manager::createFileV2(ContainedRoot& root, const std::string& path,
                                   const shared::FileEntry& entry) {
  auto full = securePath(root.host_path(), path);
  if (!full) return Fail(Wrap(full.error(), "reject file"));
  TRY_ASSIGN(Placement at, place(root, std::move(*full)));
  auto parent = root.make_dirs(at.parent, k_dir_mode);
  if (!parent) return Fail(Wrap(parent.error(), "failed to create parent directory"));
  const int dir = (*parent)->get();

  if (is_hard_link(entry)) {
    auto target_full = securePath(root.host_path(), entry.Target);
    if (!target_full) return Fail(Wrap(target_full.error(), "reject hardlink target"));
    TRY_ASSIGN(Placement target, place(root, std::move(*target_full)));
    // The target's directory is looked up inside the root; its last piece is linked as it is,
    // a symbolic link included, never followed.
    util::Error link_failure;
    auto target_dir = root.open_dir(target.parent);
    if (!target_dir) {
      link_failure = link_error(target.full, at.full, target_dir.error().sys_errno());
    } else if (::linkat((*target_dir)->get(), target.name.c_str(), dir, at.name.c_str(), 0) == 0) {
      return {};
    } else {
      link_failure = link_error(target.full, at.full, errno);
    }
    // A directory cannot be hard-linked, and a missing target may still appear (as a device's
    // directory, or when the container runs): a symbolic link by name serves then. Its text is
    // the target's absolute path in the image, which resolves to the target inside the root
    // wherever the link sits (the manifest's own text may be relative to the root, which read
    // from the link's directory would name something else).
    const std::string text = target.parent == "." ? (target.name == "." ? "/" : "/" + target.name)
                                                  : "/" + target.parent + "/" + target.name;
    if (::symlinkat(text.c_str(), dir, at.name.c_str()) == 0) return {};
    util::Error symlink_failure = util::SysError("symlink", text + " " + at.full, errno);
    std::string message = fmt::format(
        "failed to materialize hardlink {} -> {}: {} (symlink "
        "fallback: {})",
        util::Quote(path), util::Quote(entry.Target), link_failure.message(),
        symlink_failure.message());
    return Fail(util::WrapAs(std::move(link_failure), std::move(message)));
  }

  auto blob = m_blobFetcher->GetPath(entry.Hash);
  if (!blob) return Fail(Wrap(blob.error(), "failed to get CAS path"));
  // Whether the blob is there and its permission bits come from one look-up: two would walk the
  // CAS path twice for every file of the image.
  auto stored = m_blobFetcher->blob_mode(entry.Hash);
  if (!stored) return Fail(Wrap(stored.error(), "failed to check blob existence"));
  if (!*stored) return util::Failf("blob not found in CAS: {}", entry.Hash);

  const mode_t want = entry.Mode & k_permission_bits;
  const mode_t have = **stored;
  if (want != 0 && want != have) {
    auto copied = copyAndVerify(*blob, CopyDestination{dir, at.name, at.full}, entry.Hash, want);
    if (!copied) {
      std::string message = fmt::format("failed to materialize {} with mode {:o}: {}",
                                        util::Quote(path), want, copied.error().message());
      return Fail(util::WrapAs(std::move(copied).error(), std::move(message)));
    }
    return {};
  }
  if (::linkat(AT_FDCWD, blob->c_str(), dir, at.name.c_str(), 0) != 0) {
    return Fail(Wrap(link_error(*blob, at.full, errno), "failed to create hard-link"));
  }
  return {};
}

Result<void> Manager::createSymlinkV2(ContainedRoot& root, const std::string& path,
                                      const shared::FileEntry& entry) {
  auto full = securePath(root.host_path(), path);
  if (!full) return Fail(Wrap(full.error(), "reject symlink"));
  TRY_ASSIGN(Placement at, place(root, std::move(*full)));
  auto parent = root.make_dirs(at.parent, k_dir_mode);
  if (!parent) return Fail(Wrap(parent.error(), "failed to create parent directory"));
  if (auto checked = checkSymlinkTarget(root.host_path(), at.full, entry.Target); !checked) {
    std::string message = fmt::format("reject symlink {} -> {}: {}", util::Quote(path),
                                      util::Quote(entry.Target), checked.error().message());
    return Fail(util::WrapAs(std::move(checked).error(), std::move(message)));
  }
  if (::symlinkat(entry.Target.c_str(), (*parent)->get(), at.name.c_str()) != 0) {
    return Fail(Wrap(util::SysError("symlink", entry.Target + " " + at.full, errno),
                     "failed to create symlink"));
  }
  return {};
}

Result<void> Manager::createDeviceV2(ContainedRoot& root, const std::string& path,
                                     const shared::FileEntry& /*entry*/) {
  // Device nodes are left to the container runtime; only the directory that holds one is made.
  auto full = securePath(root.host_path(), path);
  if (!full) return Fail(Wrap(full.error(), "reject device"));
  TRY_ASSIGN(Placement at, place(root, std::move(*full)));
  if (auto parent = root.make_dirs(at.parent, k_dir_mode); !parent) {
    return Fail(Wrap(parent.error(), "failed to create parent directory"));
  }
  return {};
}

Result<void> Manager::Destroy(std::string_view manifestID) {
  auto not_found = [&] { return util::Failf("vorivev not found: {}", manifestID); };
  auto rel = vorivev_relative(m_vorivevDir, manifestID);
  if (!rel) return not_found();
  const std::string display = JoinPath(m_vorivevDir, *rel);
  auto [parent_rel, name] = SplitRelative(*rel);

  // A path through a link, or through something that is not a directory, names no VoriVev.
  auto is_absent = [](const util::Error& err) {
    const int e = err.sys_errno();
    return e == ENOENT || e == ENOTDIR || e == ELOOP || e == EXDEV;
  };
  auto base = util::Openat2(AT_FDCWD, m_vorivevDir, O_PATH | O_DIRECTORY, 0, 0, m_vorivevDir);
  if (!base) {
    if (is_absent(base.error())) return not_found();
    return Fail(Wrap(base.error(), "failed to remove vorivev"));
  }
  auto parent = open_beneath(base->get(), parent_rel, O_PATH | O_DIRECTORY, display);
  if (!parent) {
    if (is_absent(parent.error())) return not_found();
    return Fail(Wrap(parent.error(), "failed to remove vorivev"));
  }
  struct stat st {};
  if (::fstatat(parent->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return not_found();
    return Fail(Wrap(util::SysError("lstat", display, errno), "failed to remove vorivev"));
  }
  if (auto removed = RemoveTreeAt(parent->get(), name, display); !removed) {
    return Fail(Wrap(removed.error(), "failed to remove vorivev"));
  }
  return {};
}

}  // namespace tessaline::vorivev
