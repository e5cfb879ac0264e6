/*
 * Keeps secrets encrypted in a content-addressed directory. Each value is sealed to the store's
 * public key and wrapped in an envelope, which is stored under the SHA-256 hex digest of its
 * encoded bytes; a metadata record goes in a second directory. The ID is a prefix plus that
 * digest, so Get can recompute the digest and check the envelope against the ID. A shared mutex
 * lets Get and List run together, while Create and Delete hold it exclusively. NewCASSecretStore
 * must build each store, because it initialises libsodium, makes both directories and loads or
 * generates the key.
 */
#include "secrets/cas_secret_store.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sodium.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <utility>

#include "secrets/envelope.hpp"
#include "secrets/sealing.hpp"
#include "secrets/secret_id.hpp"
#include "util/beneath.hpp"
#include "util/fs.hpp"
#include "util/hex.hpp"
#include "util/quote.hpp"
#include "util/sha256.hpp"
#include "util/strings.hpp"
#include "util/unique_fd.hpp"

namespace tessaline::secrets {
namespace {

constexpr std::string_view k_envelope_subdir = "secrets";
constexpr std::string_view k_metadata_suffix = ".json";
// The middle layer of the error Get returns when an envelope's digest does not match its ID.
constexpr std::string_view k_decrypt_failed = "decryption failed (wrong key or corrupted data)";

// A slash is added only when dir lacks one: ("a", "b") and ("a/", "b") both give "a/b", and an
// empty dir gives just the name.
std::string join(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

// The file name of `path` and the directory it is in ("." when the path names none).
std::pair<std::string, std::string> split_path(const std::string& path) {
  // Examples: "key" gives (".", "key"), "/key" gives ("/", "key") and "d/k" gives ("d", "k"); a
  // trailing slash leaves an empty file name.
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  if (slash == 0) return {"/", path.substr(1)};
  return {path.substr(0, slash), path.substr(slash + 1)};
}

// One of the store's own directories, the operator's path reached however it is configured;
// everything below it is reached without following links.
util::Result<util::UniqueFd> open_store_dir(const std::string& dir) {
  // Links are followed at this top level; O_DIRECTORY makes anything that is not a directory fail.
  util::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return util::Fail(util::SysError("open", dir, errno));
  return fd;
}

// The fan-out directory of an envelope, relative to the CAS directory.
std::string fan_out(std::string_view digits) {
  // The first two digest digits pick the fan-out directory: digits "ab12…" live in
  // secrets/ab/ab12….
  return std::string(k_envelope_subdir) + "/" + std::string(digits.substr(0, 2));
}

// Lets unique_ptr close a DIR stream; closedir also closes the descriptor the stream was opened
// on.
struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

// The private key buffer is only sized here; loadKey or generateKey fills it, and m_clock supplies
// each envelope's CreatedAt.
CASSecretStore::CASSecretStore(std::string cas_dir, std::string metadata_dir)
    : casDir(std::move(cas_dir)),
      metadataDir(std::move(metadata_dir)),
      privateKey(k_key_size),
      m_clock(util::Timestamp::now) {}

util::Result<std::unique_ptr<CASSecretStore>> NewCASSecretStore(std::string casDir,
                                                                std::string metadataDir,
                                                                std::string keyPath) {
  // libsodium must be ready before any key or random call below.
  TRY(InitSodium());
  // A path with a NUL byte would be cut short at the system call, so all three are refused before
  // anything is created.
  for (const std::string* path : {&casDir, &metadataDir, &keyPath}) {
    if (path->find('\0') != std::string::npos) {
      return util::Failf("invalid path {}: contains a NUL byte", util::Quote(*path));
    }
  }
  std::unique_ptr<CASSecretStore> store(
      new CASSecretStore(std::move(casDir), std::move(metadataDir)));
  for (const std::string* dir : {&store->casDir, &store->metadataDir}) {
    if (auto made = util::MakeDirs(*dir, 0700); !made) {
      return util::Fail(util::Wrap(made.error(), "failed to create directory " + *dir));
    }
  }
  // An empty key path gives a fresh random key, which exists only in memory unless SaveKey writes
  // it out.
  if (!keyPath.empty()) {
    TRY_WRAP(store->loadKey(keyPath), "failed to load key");
  } else {
    TRY_WRAP(store->generateKey(), "failed to generate key");
  }
  return store;
}

util::Result<void> CASSecretStore::generateKey() {
  // randombytes_buf reads the kernel's random source and cannot fail short of aborting.
  randombytes_buf(privateKey.data(), privateKey.size());
  // The public key is always derived from the private key, so the pair stays consistent.
  publicKey = PublicKeyOf(privateKey);
  return {};
}

util::Result<void> CASSecretStore::loadKey(const std::string& path) {
  auto content = util::ReadFile(path, k_max_key_file_size);
  if (!content) return util::Fail(util::Wrap(content.error(), "read key file"));
  // Trimming lets a hex key file end in a line feed.
  const std::string_view hex = util::TrimSpace(*content);
  bool loaded = false;
  size_t decoded = 0;
  const char* end = nullptr;
  // The hex form must be exactly twice k_key_size characters, decode to k_key_size bytes and be
  // used up to its last character, so stray characters are not accepted.
  if (hex.size() == 2 * k_key_size &&
      sodium_hex2bin(privateKey.data(), privateKey.size(), hex.data(), hex.size(), nullptr,
                     &decoded, &end) == 0 &&
      decoded == k_key_size && end == hex.data() + hex.size()) {
    loaded = true;
  } else if (content->size() == k_key_size) {
    std::copy(content->begin(), content->end(), privateKey.data());
    loaded = true;
  }
  // The file's text is wiped on both paths; on failure the partly decoded private key is wiped as
  // well.
  sodium_memzero(content->data(), content->size());
  if (!loaded) {
    sodium_memzero(privateKey.data(), privateKey.size());
    return util::Failf("invalid key format: expected 32 bytes (raw or hex-encoded)");
  }
  publicKey = PublicKeyOf(privateKey);
  return {};
}

util::Result<void> CASSecretStore::SaveKey(const std::string& path) const {
  auto [dir, base] = split_path(path);
  // A path ending in "/" names no file and is reported as EISDIR.
  if (base.empty()) return util::Fail(util::SysError("create", path, EISDIR));
  TRY(util::MakeDirs(dir, 0700));

  // Twice the key size for the hex digits plus one byte, which sodium_bin2hex fills with its
  // terminating NUL; that byte is then overwritten with a line feed.
  SecureBytes text(2 * k_key_size + 1);
  sodium_bin2hex(reinterpret_cast<char*>(text.data()), text.size(), privateKey.data(),
                 privateKey.size());
  text.data()[2 * k_key_size] = '\n';

  // The key is written to a private temporary file and then hard-linked to its name: link(2)
  // never replaces what is there (a file, a dangling symbolic link, anything), and the name only
  // ever shows the complete key.
  std::string temp = join(dir, "." + base + ".tmp-XXXXXX");
  // mkostemp replaces the six X characters of temp in place and creates the file exclusively.
  util::UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (!fd) return util::Fail(util::SysError("create", temp, errno));
  // Each failure after creation closes the descriptor and removes the temporary file, so no
  // partial key remains.
  auto fail = [&](util::Error err) -> util::Result<void> {
    fd.reset();
    ::unlink(temp.c_str());
    return util::Fail(std::move(err));
  };
  if (::fchmod(fd.get(), 0600) != 0) return fail(util::SysError("chmod", temp, errno));
  if (auto written = util::WriteAll(fd.get(), text.view(), temp); !written) {
    return fail(written.error());
  }
  // The bytes reach the disk before the final name points at them.
  if (::fsync(fd.get()) != 0) return fail(util::SysError("sync", temp, errno));
  if (int err = fd.close(); err != 0) return fail(util::SysError("close", temp, err));
  // link fails with EEXIST when path already exists, leaving that file untouched; the temporary
  // name is removed either way.
  if (::link(temp.c_str(), path.c_str()) != 0) return fail(util::SysError("create", path, errno));
  ::unlink(temp.c_str());
  return {};
}

std::string CASSecretStore::public_key_hex() const { return util::HexEncode(publicKey); }

// For example, casDir "c" and digits "ab12…" give "c/secrets/ab/ab12…".
std::string CASSecretStore::casPath(std::string_view digits) const {
  return join(join(join(casDir, k_envelope_subdir), digits.substr(0, 2)), digits);
}

std::string CASSecretStore::metadataPath(std::string_view digits) const {
  return join(metadataDir, std::string(digits) + std::string(k_metadata_suffix));
}

// The record is named <digits>.json and is written relative to a descriptor of the metadata
// directory.
util::Result<void> CASSecretStore::saveMetadata(const SecretMetadata& metadata) const {
  const auto digits = SecretIDDigits(metadata.ID);
  if (!digits) return util::Failf("invalid secret ID {}", metadata.ID);
  TRY_ASSIGN(const util::UniqueFd dir, open_store_dir(metadataDir));
  return util::WriteFileAtomicAt(dir.get(), std::string(*digits) + std::string(k_metadata_suffix),
                                 EncodeMetadata(metadata), 0600, metadataPath(*digits));
}

util::Result<std::string> CASSecretStore::Create(std::string_view name, std::string_view value) {
  // Held exclusively throughout, so readers never see an envelope before its metadata or after a
  // failed metadata write removed it.
  std::unique_lock lock(mu);
  if (name.empty()) return util::Failf("secret name is required");
  if (value.empty()) return util::Failf("secret value is required");
  if (value.size() > k_max_value_size) {
    return util::Failf("secret value is larger than {} bytes", k_max_value_size);
  }

  TRY_ASSIGN(SealedValue sealed, Seal(publicKey, value));
  EncryptedEnvelope envelope{.Version = k_envelope_version,
                             .Name = std::string(name),
                             .Algorithm = std::string(k_envelope_algorithm),
                             .PublicKey = util::HexEncode(sealed.ephemeral_public_key),
                             .Nonce = util::HexEncode(sealed.nonce),
                             .Ciphertext = util::HexEncode(sealed.ciphertext),
                             .CreatedAt = m_clock()};
  const std::string encoded = EncodeEnvelope(envelope);
  // The digest of the exact encoded bytes is the file name and, with the prefix, the ID; any later
  // change to the file breaks the match Get checks.
  const std::string digits = util::Sha256Hex(encoded);
  const std::string id = std::string(k_secret_id_prefix) + digits;
  const SecretMetadata metadata{.ID = id,
                                .Name = envelope.Name,
                                .CreatedAt = envelope.CreatedAt,
                                .CiphertextID = id,
                                .Size = static_cast<int64_t>(value.size())};
  // Only the name can make a record longer than the readers take; refuse what could not be read.
  if (encoded.size() > k_max_record_size || EncodeMetadata(metadata).size() > k_max_record_size) {
    return util::Failf("secret name is too long ({} bytes)", name.size());
  }

  // Only the CAS directory itself is made by path; the fan-out directory and the envelope are
  // reached through descriptors from it.
  const std::string path = casPath(digits);
  // The store's own directory is made again when it went; below it, nothing is followed.
  auto fan_out_dir =
      util::MakeDirs(casDir, 0700)
          .and_then([&] { return open_store_dir(casDir); })
          .and_then([&](util::UniqueFd cas) {
            return util::MakeDirsBeneath(cas.get(), fan_out(digits), 0700, split_path(path).first);
          });
  if (!fan_out_dir) return util::Fail(util::Wrap(fan_out_dir.error(), "create CAS path"));
  TRY_WRAP(util::WriteFileAtomicAt(fan_out_dir->get(), digits, encoded, 0600, path),
           "write to CAS");
  // When the metadata cannot be saved, the envelope just written is unlinked, so no blob is left
  // without a record.
  if (auto saved = saveMetadata(metadata); !saved) {
    ::unlinkat(fan_out_dir->get(), digits.c_str(), 0);
    return util::Fail(util::Wrap(saved.error(), "save metadata"));
  }
  return id;
}

// Checks the version, then hex-decodes the ephemeral public key, nonce and ciphertext in turn,
// stopping at the first bad field, and passes them with the private key to Open.
util::Result<SecureBytes> CASSecretStore::decryptEnvelope(const EncryptedEnvelope& envelope) const {
  if (envelope.Version != k_envelope_version) {
    return util::Failf("unsupported envelope version: {}", envelope.Version);
  }
  auto ephemeral = util::HexDecode(envelope.PublicKey);
  if (!ephemeral) return util::Fail(util::Wrap(ephemeral.error(), "decode ephemeral public key"));
  auto nonce = util::HexDecode(envelope.Nonce);
  if (!nonce) return util::Fail(util::Wrap(nonce.error(), "decode nonce"));
  auto ciphertext = util::HexDecode(envelope.Ciphertext);
  if (!ciphertext) return util::Fail(util::Wrap(ciphertext.error(), "decode ciphertext"));
  return Open(privateKey, *ephemeral, *nonce, *ciphertext);
}

util::Result<Secret> CASSecretStore::Get(std::string_view id) const {
  std::shared_lock lock(mu);
  const auto digits = SecretIDDigits(id);
  // An ID that does not parse gets the same "not found" message as a missing file.
  if (!digits) return util::Failf("secret not found: {}", id);
  auto content = open_store_dir(casDir).and_then([&](util::UniqueFd cas) {
    return util::ReadFileBeneath(cas.get(), fan_out(*digits) + "/" + std::string(*digits),
                                 k_max_record_size, casPath(*digits));
  });
  if (!content) {
    // Only a missing envelope counts as not found; other read errors are passed on wrapped.
    if (util::IsErrno(content.error(), ENOENT)) return util::Failf("secret not found: {}", id);
    return util::Fail(util::Wrap(content.error(), "read from CAS"));
  }
  // The ID is the digest of the envelope's bytes. Checking it catches a change to any of them,
  // including the members the AEAD does not cover (the name, the time); an envelope written at its
  // own digest is read as it is.
  if (util::Sha256Hex(*content) != *digits) {
    return util::Fail(util::Wrap(
        util::Wrap(util::Errorf("envelope does not match its ID"), k_decrypt_failed), "decrypt"));
  }
  // The envelope is parsed only after its bytes are known to match the ID.
  auto envelope = DecodeEnvelope(*content);
  if (!envelope) return util::Fail(util::Wrap(envelope.error(), "parse envelope"));
  auto value = decryptEnvelope(*envelope);
  if (!value) return util::Fail(util::Wrap(value.error(), "decrypt"));
  return Secret{.ID = std::string(id),
                .Name = std::move(envelope->Name),
                .Value = std::move(*value),
                .CreatedAt = envelope->CreatedAt};
}

util::Result<std::vector<SecretMetadata>> CASSecretStore::List() const {
  std::shared_lock lock(mu);
  auto opened = open_store_dir(metadataDir);
  if (!opened) {
    // A missing metadata directory yields an empty list rather than an error.
    if (util::IsErrno(opened.error(), ENOENT)) return std::vector<SecretMetadata>{};
    return util::Fail(util::Wrap(opened.error(), "read metadata directory"));
  }
  const int dir_fd = opened->get();
  // The stream is built on a duplicate, because closedir closes its descriptor while dir_fd is
  // still needed to read each file afterwards.
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(::dup(dir_fd)));
  if (!dir) {
    return util::Fail(
        util::Wrap(util::SysError("open", metadataDir, errno), "read metadata directory"));
  }
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on error; only errno, cleared beforehand, tells the
    // two apart.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) {
        return util::Fail(
            util::Wrap(util::SysError("readdir", metadataDir, errno), "read metadata directory"));
      }
      break;
    }
    const std::string_view name = entry->d_name;
    if (!name.ends_with(k_metadata_suffix)) continue;
    names.emplace_back(name);
  }
  // Sorting by file name orders the records by digest, which keeps the order stable between calls.
  std::sort(names.begin(), names.end());

  std::vector<SecretMetadata> listed;
  for (const std::string& name : names) {
    // Directories, links and anything else that is not a regular file are skipped here.
    auto content = util::ReadFileBeneath(dir_fd, name, k_max_record_size, join(metadataDir, name));
    // A record that cannot be read or decoded is skipped rather than failing the whole list.
    if (!content) continue;
    auto metadata = DecodeMetadata(*content);
    if (!metadata) continue;
    listed.push_back(std::move(*metadata));
  }
  return listed;
}

util::Result<void> CASSecretStore::Delete(std::string_view id) {
  std::unique_lock lock(mu);
  const auto digits = SecretIDDigits(id);
  // An ID that does not parse deletes nothing and succeeds, just as one whose files are already
  // gone does.
  if (!digits) return {};
  const std::string envelope = casPath(*digits);
  const std::string& name = *digits;
  auto fan_out_dir = open_store_dir(casDir).and_then([&](util::UniqueFd cas) {
    return util::OpenDirBeneath(cas.get(), fan_out(name), split_path(envelope).first);
  });
  // A missing fan-out directory means there is no blob to remove; any other error stops before the
  // metadata is touched.
  if (fan_out_dir) {
    if (::unlinkat(fan_out_dir->get(), name.c_str(), 0) != 0 && errno != ENOENT) {
      return util::Fail(util::Wrap(util::SysError("remove", envelope, errno), "remove CAS blob"));
    }
  } else if (!util::IsErrno(fan_out_dir.error(), ENOENT)) {
    return util::Fail(util::Wrap(fan_out_dir.error(), "remove CAS blob"));
  }
  const std::string metadata = metadataPath(name);
  auto metadata_dir = open_store_dir(metadataDir);
  if (!metadata_dir) {
    // A missing metadata directory leaves no record to remove, so the deletion succeeds.
    if (util::IsErrno(metadata_dir.error(), ENOENT)) return {};
    return util::Fail(util::Wrap(metadata_dir.error(), "remove metadata"));
  }
  const std::string metadata_name = name + std::string(k_metadata_suffix);
  // A record that is already gone is not an error, so deleting twice succeeds.
  if (::unlinkat(metadata_dir->get(), metadata_name.c_str(), 0) != 0 && errno != ENOENT) {
    return util::Fail(util::Wrap(util::SysError("remove", metadata, errno), "remove metadata"));
  }
  return {};
}

}  // namespace tessaline::secrets
