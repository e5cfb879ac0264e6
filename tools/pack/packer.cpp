/*
 * Builds a manifest from a directory tree and writes it, with its blobs, under the output root.
 * Pack first checks the options and everything derived from them, then walks the tree in
 * pack_tree, which copies each regular file's content into the BlobStore through store_file and
 * records every entry. Only after the blobs are synced does it fill in the manifest, sign it,
 * re-read the serialised bytes in check_written_form and write the manifest atomically. This order
 * means a manifest never names a blob that is not yet on disk, and a manifest failing the
 * node-side checks run here is never written.
 */
#include "pack/packer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <map>
#include <set>
#include <utility>

#include "json/canonical.hpp"
#include "manifest/os_tree.hpp"
#include "manifest/read.hpp"
#include "manifest/validate.hpp"
#include "pack/blob_store.hpp"
#include "pack/image_name.hpp"
#include "pack/signing_key.hpp"
#include "pack/tree_walk.hpp"
#include "shared/manifest.hpp"
#include "unit/unit_fields.hpp"
#include "util/fs.hpp"
#include "util/hex.hpp"
#include "util/openat2.hpp"
#include "util/quote.hpp"
#include "util/time.hpp"
#include "verify/signature_check.hpp"

#ifndef TESSALINE_PACK_VERSION
#define TESSALINE_PACK_VERSION "0.0.0"
#endif

namespace tessaline::pack {
namespace {

constexpr const char* k_format_version = "3.0";
constexpr const char* k_tool_name = "tessaline-pack";
constexpr const char* k_default_command = "/bin/sh";

util::Result<void> check_options(const PackOptions& options) {
  if (options.source.empty()) return util::Failf("--source is required");
  if (options.name.empty()) return util::Failf("--name is required");
  if (options.tag.empty()) return util::Failf("--tag is required");
  if (options.out.empty()) return util::Failf("--out is required");
  if (options.key_path.empty() && !options.key_id.empty()) {
    return util::Failf("--key-id needs --key");
  }
  return {};
}

// Manifest paths are written from the root: "/usr/bin/sh".
std::string manifest_path_of(const std::string& relative) { return "/" + relative; }

// Keeps the permission, setuid, setgid and sticky bits and drops the file type: a mode of 0100755
// gives 0755.
uint32_t permission_bits(const struct stat& status) {
  return static_cast<uint32_t>(status.st_mode & 07777);
}

// Identifies a file across its names for hard-link detection; the defaulted <=> lets it serve as a
// std::map key.
struct Inode {
  dev_t device;
  ino_t inode;
  // clang-tidy 14 takes the 0 that a defaulted <=> is compared with for a null pointer.
  // NOLINTNEXTLINE(modernize-use-nullptr)
  auto operator<=>(const Inode&) const = default;
};

// Reads one regular file of the tree into the blob store, making sure it is the file that was
// listed (no symbolic link on the way, same inode).
util::Result<StoredBlob> store_file(int root_fd, const TreeEntry& entry, BlobStore& blobs) {
  // O_NOFOLLOW refuses a symbolic link as the final component, and the resolve flags passed to
  // Openat2 govern the rest of the path below root_fd.
  const std::string shown = util::Quote(entry.path);
  auto fd = util::Openat2(root_fd, entry.path, O_RDONLY | O_NOFOLLOW | O_NOCTTY,
                          util::k_resolve_beneath_no_links);
  if (!fd) return util::Fail(util::Wrap(std::move(fd).error(), "failed to read " + shown));
  struct stat status {};
  if (::fstat(fd->get(), &status) != 0) {
    return util::Fail(
        util::Wrap(util::SysError("fstat", entry.path, errno), "failed to read " + shown));
  }
  // Compared with the stat taken during the walk: a file that was swapped out, or is no longer a
  // regular file, between listing and reading is refused rather than packed under the listed mode.
  if (!S_ISREG(status.st_mode) || status.st_ino != entry.status.st_ino ||
      status.st_dev != entry.status.st_dev) {
    return util::Failf("failed to read {}: the file was replaced while packing", shown);
  }
  auto blob = blobs.Add(fd->get(), entry.path);
  if (!blob) return util::Fail(util::Wrap(std::move(blob).error(), "failed to pack " + shown));
  return blob;
}

struct Listing {
  std::map<std::string, shared::FileEntry> files;
  shared::ManifestStatistics statistics;
  PackSummary summary;
};

// Walks the tree once and builds the path-ordered file map, the manifest statistics and the
// summary counts together, storing each new content as it goes.
util::Result<Listing> pack_tree(const PackOptions& options, BlobStore& blobs,
                                const WalkOptions& walk_options) {
  TRY_ASSIGN(TreeListing tree, WalkTree(options.source, walk_options));
  Listing listing;
  std::map<Inode, std::string> first_name;  // hard-linked files: the name listed with content
  // Hex digests already counted, so two files with identical bytes make one blob in the summary.
  std::set<std::string> distinct;
  for (const TreeEntry& item : tree.entries) {
    const std::string path = manifest_path_of(item.path);
    shared::FileEntry entry;
    // Symbolic links reset this to 0 below; directories and devices keep their bits.
    entry.Mode = permission_bits(item.status);
    const mode_t type = item.status.st_mode & S_IFMT;
    if (type == S_IFDIR) {
      entry.Type = "directory";
      ++listing.statistics.TotalDirectories;
    } else if (type == S_IFLNK) {
      entry.Type = "symlink";
      entry.Mode = 0;
      entry.Target = item.link_target;
      ++listing.statistics.TotalSymlinks;
    } else if (type == S_IFCHR || type == S_IFBLK) {
      entry.Type = "device";
      entry.DeviceType = type == S_IFCHR ? "char" : "block";
      entry.DeviceMajor = major(item.status.st_rdev);
      entry.DeviceMinor = minor(item.status.st_rdev);
    } else {
      entry.Type = "file";
      // Counted before the hard-link check, so each extra name of a hard-linked file counts as a
      // file although it adds no blob and no size.
      ++listing.summary.files;
      const Inode inode{item.status.st_dev, item.status.st_ino};
      // Only files with more than one link are tracked; the first name the walk reaches carries
      // the content, and later names point to it through Target.
      if (item.status.st_nlink > 1) {
        auto [it, first] = first_name.try_emplace(inode, path);
        if (!first) {
          // A second name of a file already listed: no content of its own.
          entry.Target = it->second;
          listing.files.emplace(path, std::move(entry));
          continue;
        }
      }
      TRY_ASSIGN(const StoredBlob blob, store_file(tree.root.get(), item, blobs));
      entry.Hash = "sha256:" + blob.hex;
      entry.Size = blob.size;
      listing.statistics.TotalSize += blob.size;
      // A content seen before still adds to TotalSize but not to blobs or blob_bytes: two 10-byte
      // files with equal bytes give TotalSize 20, blobs 1 and blob_bytes 10.
      if (distinct.insert(blob.hex).second) {
        ++listing.summary.blobs;
        listing.summary.blob_bytes += blob.size;
        if (blob.written) ++listing.summary.blobs_written;
      }
    }
    listing.files.emplace(path, std::move(entry));
  }
  // TotalFiles includes the extra names of hard links, while UniqueBlobs counts distinct contents.
  listing.statistics.TotalFiles = listing.summary.files;
  listing.statistics.UniqueBlobs = listing.summary.blobs;
  return listing;
}

// The payload is computed before the record is pushed, and check_written_form recomputes it from
// the bytes that contain the signature with the same "signatures" argument, so the two must agree
// for packing to succeed.
util::Result<void> sign(shared::TessalineManifest& manifest, const SigningKey& key,
                        const std::string& key_id) {
  TRY_ASSIGN(const std::string payload,
             json::canonicalManifestPayload(manifest.marshal_json(), "signatures"));
  // The payload is hashed here according to the algorithm, and sign_digest signs those bytes as
  // they are.
  const std::string digest = verify::hashForAlgorithm(key.algorithm(), payload);
  TRY_ASSIGN(const std::string signature, key.sign_digest(digest));
  shared::ManifestSignature record;
  record.KeyID = key_id;
  record.Algorithm = key.algorithm();
  record.Sig = util::Base64Encode(signature);
  record.Timestamp = util::Timestamp::now();
  // Truncated to whole seconds, as the default creation time is.
  record.Timestamp.nanos = 0;
  manifest.Signatures.push_back(std::move(record));
  return {};
}

// The written bytes must be what the node accepts: they parse, validate, can be written into a
// container unit when they carry deployment hints and, when signed, the signature checks out over
// the payload the node will compute from them.
util::Result<void> check_written_form(const std::string& raw, const SigningKey* key) {
  // Parses the serialised bytes again instead of trusting the in-memory manifest, so anything
  // marshal_json drops or alters shows up here.
  TRY_ASSIGN(const manifest::Reading reading, manifest::Read(raw));
  const shared::TessalineManifest& parsed = reading.record;
  TRY(manifest::ValidateManifest(parsed));
  // Unit fields are only checked when deployment hints are present.
  if (parsed.DeploymentSpecs.Tessaline) TRY(unit::ValidateUnitFields(parsed, nullptr, nullptr));
  if (key == nullptr) return {};
  TRY_ASSIGN(const std::string payload, json::canonicalManifestPayload(raw, "signatures"));
  // at(0) takes the record that sign appended; Pack signs a freshly built manifest once, so that
  // record is the first.
  const shared::ManifestSignature& record = parsed.Signatures.at(0);
  TRY_ASSIGN(const std::string signature, util::Base64Decode(record.Sig));
  // Verifies with the loaded key's public half, so a signature that does not check out stops
  // packing before any manifest is written.
  return verify::verifySignatureWithKey(key->public_key(), record.Algorithm,
                                        verify::hashForAlgorithm(record.Algorithm, payload),
                                        signature);
}

// Everything before the last slash: "OUT/v2/public/app-1/latest.json" gives "OUT/v2/public/app-1";
// without a slash, npos makes substr return the whole text.
std::string parent_of(const std::string& path) { return path.substr(0, path.rfind('/')); }

}  // namespace

util::Result<PackSummary> Pack(const PackOptions& options) {
  TRY(check_options(options));
  const ImageName image{options.ns, options.name, options.tag, options.is_private};
  TRY(image.check());

  // By default the creation time is now, truncated to whole seconds; an explicit --created is used
  // as parsed, fractions included.
  util::Timestamp created = util::Timestamp::now();
  created.nanos = 0;
  if (!options.created.empty()) {
    auto parsed = util::ParseRFC3339Timestamp(options.created);
    if (!parsed) return util::Fail(util::Wrap(std::move(parsed).error(), "invalid --created"));
    created = *parsed;
  }

  // Hints and the key are checked before MakeDirs, so a bad option leaves the output directory
  // untouched.
  TRY_ASSIGN(std::optional<shared::TessalineHints> hints, BuildHints(options.hints));
  std::optional<SigningKey> key;
  if (!options.key_path.empty()) {
    TRY_ASSIGN(key, SigningKey::Load(options.key_path));
  }

  TRY_WRAP(util::MakeDirs(options.out, 0755), "failed to create output directory");
  struct stat out_status {};
  if (::stat(options.out.c_str(), &out_status) != 0) {
    return util::Fail(util::Wrap(util::SysError("stat", options.out, errno),
                                 "failed to examine output directory"));
  }
  TRY_ASSIGN(BlobStore blobs, BlobStore::Open(options.out + "/sha256"));
  // The output directory is given to the walk by device and inode rather than by path, taken after
  // MakeDirs so that it exists.
  const WalkOptions walk_options{out_status.st_dev, out_status.st_ino};
  TRY_ASSIGN(Listing listing, pack_tree(options, blobs, walk_options));
  // Blobs are synced before the manifest that names them is built or written.
  TRY_WRAP(blobs.Sync(), "failed to write blobs");

  shared::TessalineManifest manifest;
  manifest.ID = image.manifest_id();
  manifest.Version = options.tag;
  manifest.FormatVersion = k_format_version;
  manifest.Created = created;
  manifest.SourceImage = options.source_image;
  manifest.Runtime.Entrypoint = options.entrypoint;
  manifest.Runtime.Cmd = options.cmd;
  // The default applies only when both are empty; an entrypoint given alone leaves Cmd empty.
  if (options.entrypoint.empty() && options.cmd.empty()) {
    manifest.Runtime.Cmd = {k_default_command};
  }
  manifest.DeploymentSpecs.Tessaline = std::move(hints);
  // listing.files is a std::map, so entries reach FileTable in path order.
  manifest.Files = shared::FileTable(listing.files);
  manifest.Statistics = listing.statistics;
  shared::ConversionProvenance conversion;
  conversion.Tool = k_tool_name;
  conversion.Version = TESSALINE_PACK_VERSION;
  conversion.Mode = "directory";
  conversion.ConvertedAt = created;
  manifest.Provenance.Conversion = std::move(conversion);
  if (!options.fips_provider.empty()) {
    manifest.Security.FIPSMode = true;
    // A relative provider path is made absolute: "lib/provider.so" becomes "/lib/provider.so".
    manifest.Security.FIPSProviderPath =
        options.fips_provider.front() == '/' ? options.fips_provider : "/" + options.fips_provider;
  }

  PackSummary summary = listing.summary;
  summary.manifest_id = manifest.ID;
  // Reported as a warning, not an error; an empty string means there is nothing to report.
  if (std::string no_usr = manifest::UsrDirectoryWarning(manifest); !no_usr.empty()) {
    summary.warnings.push_back(std::move(no_usr));
  }
  if (key) {
    summary.algorithm = key->algorithm();
    // An explicit --key-id replaces the fingerprint in the signature record, and the summary
    // reports whichever id was used to sign.
    summary.key_id = options.key_id.empty() ? key->fingerprint() : options.key_id;
    TRY_WRAP(sign(manifest, *key, summary.key_id), "failed to sign manifest");
  }
  const std::string raw = manifest.marshal_json();
  TRY_WRAP(check_written_form(raw, key ? &*key : nullptr),
           "the packed manifest would not be accepted");

  // Joined with one slash: --out "srv" and the public image myorg/app tagged v1 give
  // "srv/v2/public/myorg/app-v1/latest.json".
  summary.manifest_path = options.out + "/" + image.manifest_path();
  TRY_WRAP(util::MakeDirs(parent_of(summary.manifest_path), 0755),
           "failed to create manifest directory");
  // Written last, replacing any earlier latest.json for the same name and tag.
  TRY_WRAP(util::WriteFileAtomic(summary.manifest_path, raw, 0644), "failed to write manifest");
  return summary;
}

std::string FormatSummary(const PackSummary& summary) {
  // Divides by 1048576, so MB here means mebibytes: 3145728 distinct blob bytes print as 3.00 MB.
  return fmt::format("packed {} files, {} blobs ({:.2f} MB) -> {}", summary.files, summary.blobs,
                     static_cast<double>(summary.blob_bytes) / 1048576.0, summary.manifest_path);
}

}  // namespace tessaline::pack
