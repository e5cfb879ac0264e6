/*
 * Reads the trust policy YAML over a base policy, writes it back as YAML, and performs locked
 * read-modify-write edits on the file. Reading walks the document with yaml_decode's ForEachField
 * and ForEachElement, and per-type tables map YAML keys to string members. Keys that are present
 * replace fields, absent keys keep the base's values, and unknown keys are ignored. Writing goes
 * through PolicyWriter, which emits members in a fixed order, quotes texts that would read back as
 * something else, and records the first value that is not UTF-8 so encoding can fail.
 * SaveTrustPolicy resolves symbolic links, creates the directory, encodes and writes atomically.
 * EditTrustPolicy wraps load, edit and save in an exclusive flock on a sibling ".lock" file.
 */
#include "config/trust_policy_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <utility>

#include "config/yaml_decode.hpp"
#include "util/fs.hpp"
#include "util/unique_fd.hpp"
#include "util/utf8.hpp"

namespace tessaline::config {
namespace {

using yaml::ForEachElement;
using yaml::ForEachField;
using yaml::JoinKey;
using yaml::ReadBool;
using yaml::ReadInt;
using yaml::ReadString;

// Used both for the policy file and for its lock file.
constexpr mode_t k_policy_mode = 0600;
constexpr mode_t k_directory_mode = 0755;

// ---- Reading ----

// A field table: YAML key and the member it fills.
template <typename Entry>
using TextFields = std::vector<std::pair<const char*, std::string Entry::*>>;

// Looks each key up linearly in the table. A key with no table row is ignored, and a member whose
// key is absent keeps the value it had, which is empty for the value-initialized entries that
// read_list passes. Duplicate keys are rejected by ForEachField before the lookup runs.
template <typename Entry>
util::Result<void> read_entry(const YAML::Node& node, const std::string& path,
                              const TextFields<Entry>& fields, Entry& out) {
  return ForEachField(node, path,
                      [&](const std::string& key, const YAML::Node& value) -> util::Result<void> {
                        for (const auto& [name, member] : fields) {
                          if (key == name)
                            return ReadString(value, JoinKey(path, key), out.*member);
                        }
                        return {};
                      });
}

// A list present in the file replaces the current one; null means an empty list.
template <typename Entry>
util::Result<void> read_list(const YAML::Node& node, const std::string& path,
                             const TextFields<Entry>& fields, std::vector<Entry>& out) {
  // Entries are collected apart and moved into `out` only after every element has read cleanly. A
  // failure partway through leaves the current list untouched.
  std::vector<Entry> entries;
  // An absent key, a null node, or a plain "~"/"null" scalar all count as an empty list. So
  // "tsa_roots: ~" clears the default time-stamp authorities instead of keeping them.
  if (node.IsDefined() && !node.IsNull() &&
      !(node.IsScalar() && yaml::ResolveScalar(node) == yaml::ScalarKind::Null)) {
    TRY(ForEachElement(node, path,
                       [&](size_t index, const YAML::Node& value) -> util::Result<void> {
                         Entry entry{};
                         TRY(read_entry(value, fmt::format("{}[{}]", path, index), fields, entry));
                         entries.push_back(std::move(entry));
                         return {};
                       }));
  }
  out = std::move(entries);
  return {};
}

// The YAML key spellings must match those emit_trust_roots writes. Note that KMS keys use "key_id"
// while local, GPG and cosign keys use "keyid".
const TextFields<OIDCIdentity> k_oidc_fields = {
    {"issuer", &OIDCIdentity::Issuer},
    {"subject", &OIDCIdentity::Subject},
    {"subject_regex", &OIDCIdentity::SubjectRegex},
    {"fulcio_root_path", &OIDCIdentity::FulcioRootPath},
    {"description", &OIDCIdentity::Description},
};
const TextFields<KMSKey> k_kms_fields = {
    {"provider", &KMSKey::Provider},       {"key_id", &KMSKey::KeyID},
    {"region", &KMSKey::Region},           {"public_key_path", &KMSKey::PublicKeyPath},
    {"fingerprint", &KMSKey::Fingerprint}, {"description", &KMSKey::Description},
};
const TextFields<LocalKey> k_local_fields = {
    {"path", &LocalKey::Path},
    {"keyid", &LocalKey::KeyID},
    {"fingerprint", &LocalKey::Fingerprint},
    {"description", &LocalKey::Description},
};
const TextFields<GPGKey> k_gpg_fields = {
    {"fingerprint", &GPGKey::Fingerprint}, {"keyid", &GPGKey::KeyID},
    {"user_id", &GPGKey::UserID},          {"public_key_path", &GPGKey::PublicKeyPath},
    {"key_server", &GPGKey::KeyServer},    {"description", &GPGKey::Description},
};
const TextFields<CosignKey> k_cosign_fields = {
    {"method", &CosignKey::Method},
    {"key_ref", &CosignKey::KeyRef},
    {"keyid", &CosignKey::KeyID},
    {"public_key_path", &CosignKey::PublicKeyPath},
    {"oidc_issuer", &CosignKey::OIDCIssuer},
    {"oidc_subject", &CosignKey::OIDCSubject},
    {"oidc_subject_regex", &CosignKey::OIDCSubjectRegex},
    {"description", &CosignKey::Description},
};
const TextFields<TSARoot> k_tsa_fields = {
    {"name", &TSARoot::Name},
    {"certificate", &TSARoot::Certificate},
    {"url", &TSARoot::URL},
};

// "minimum_signatures" goes through ReadInt, so "0x10" reads as 16. Booleans accept the
// yes/no/on/off words that ReadBool knows.
util::Result<void> read_verification(const YAML::Node& node, const std::string& path,
                                     Verification& out) {
  return ForEachField(node, path,
                      [&](const std::string& key, const YAML::Node& value) -> util::Result<void> {
                        std::string field = JoinKey(path, key);
                        if (key == "required") return ReadBool(value, field, out.Required);
                        if (key == "minimum_signatures")
                          return ReadInt(value, field, out.MinimumSignatures);
                        if (key == "allow_expired_certs")
                          return ReadBool(value, field, out.AllowExpiredCerts);
                        return {};
                      });
}

// Each list key replaces its whole list through read_list. Lists not named in the document keep
// the base's entries.
util::Result<void> read_trust_roots(const YAML::Node& node, const std::string& path,
                                    TrustRoots& out) {
  return ForEachField(node, path,
                      [&](const std::string& key, const YAML::Node& value) -> util::Result<void> {
                        std::string field = JoinKey(path, key);
                        if (key == "oidc_identities")
                          return read_list(value, field, k_oidc_fields, out.OIDCIdentities);
                        if (key == "kms_keys")
                          return read_list(value, field, k_kms_fields, out.KMSKeys);
                        if (key == "local_keys")
                          return read_list(value, field, k_local_fields, out.LocalKeys);
                        if (key == "gpg_keys")
                          return read_list(value, field, k_gpg_fields, out.GPGKeys);
                        if (key == "cosign_keys")
                          return read_list(value, field, k_cosign_fields, out.CosignKeys);
                        if (key == "tsa_roots")
                          return read_list(value, field, k_tsa_fields, out.TSARoots);
                        return {};
                      });
}

util::Result<void> read_transparency_log(const YAML::Node& node, const std::string& path,
                                         TransparencyLog& out) {
  return ForEachField(node, path,
                      [&](const std::string& key, const YAML::Node& value) -> util::Result<void> {
                        std::string field = JoinKey(path, key);
                        if (key == "required") return ReadBool(value, field, out.Required);
                        if (key == "url") return ReadString(value, field, out.URL);
                        if (key == "public_key_path")
                          return ReadString(value, field, out.PublicKeyPath);
                        return {};
                      });
}

// The top-level path is empty, so error messages name nested fields as "verification.required" and
// top-level ones by their bare key.
util::Result<void> read_policy(const YAML::Node& node, TrustPolicy& out) {
  return ForEachField(node, "",
                      [&](const std::string& key, const YAML::Node& value) -> util::Result<void> {
                        if (key == "version") return ReadString(value, key, out.Version);
                        if (key == "verification")
                          return read_verification(value, key, out.Verification);
                        if (key == "trust_roots")
                          return read_trust_roots(value, key, out.TrustRoots);
                        if (key == "transparency_log")
                          return read_transparency_log(value, key, out.TransparencyLog);
                        return {};
                      });
}

// ---- Writing ----

// Writes the policy's members in order. YAML holds only Unicode text, so a value that is not
// valid UTF-8 cannot be written faithfully; the first such value is remembered and fails the
// encoding instead of being silently altered.
class PolicyWriter {
 public:
  // Callers write structural tokens (BeginMap, keys, numbers) straight to the emitter. Only text
  // values go through member/optional for quoting and the UTF-8 check.
  YAML::Emitter& out() { return m_out; }
  // Empty while every text value written so far was valid UTF-8. Otherwise it holds the key of the
  // first one that was not.
  const std::string& bad_key() const { return m_bad_key; }

  // Writes the key even for an empty value. An empty text resolves as Null, so it is written as ""
  // and reads back as an empty string.
  void member(const char* key, const std::string& value) {
    m_out << YAML::Key << key << YAML::Value;
    text(key, value);
  }
  // An empty value leaves the key out entirely. On reading, the field then keeps the base's value,
  // which is empty for list entries.
  void optional(const char* key, const std::string& value) {
    if (!value.empty()) member(key, value);
  }
  void flag(const char* key, bool value) { m_out << YAML::Key << key << YAML::Value << value; }

  template <typename Entry, typename EmitEntry>
  void list(const char* key, const std::vector<Entry>& entries, EmitEntry emit_entry) {
    // An empty list is left out, not written as []. When LoadTrustPolicy reads the file back over
    // DefaultTrustPolicy, the absent key keeps the base's list, so an empty TSARoots list returns
    // as the two default authorities.
    if (entries.empty()) return;
    m_out << YAML::Key << key << YAML::Value << YAML::BeginSeq;
    for (const Entry& entry : entries) {
      m_out << YAML::BeginMap;
      emit_entry(entry);
      m_out << YAML::EndMap;
    }
    m_out << YAML::EndSeq;
  }

 private:
  // Texts that a YAML reader would take for something else (a number, a boolean, null, or
  // nothing at all), and texts with control characters (a carriage return reads back as a line
  // break), are written in double quotes, escaped, so that they read back as the same text.
  void text(const char* key, const std::string& value) {
    // Only the first offending key is kept, so the error names the earliest bad value in write
    // order.
    if (!util::IsValidUTF8(value) && m_bad_key.empty()) m_bad_key = key;
    // Tab counts here too, so "a\tb" is written double-quoted.
    const bool controls = std::any_of(value.begin(), value.end(), [](char c) {
      return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    });
    // For example, "123" resolves as Int and "null" or "true" resolve as Null or Bool, so each is
    // quoted. Plain "hello" is written bare.
    if (controls || yaml::ResolvePlain(value) != yaml::ScalarKind::Str) {
      m_out << YAML::DoubleQuoted << value;
    } else {
      m_out << value;
    }
  }

  YAML::Emitter m_out;
  std::string m_bad_key;
};

void emit_trust_roots(PolicyWriter& w, const TrustRoots& roots) {
  w.out() << YAML::Key << "trust_roots" << YAML::Value;
  if (roots.OIDCIdentities.empty() && roots.KMSKeys.empty() && roots.LocalKeys.empty() &&
      roots.GPGKeys.empty() && roots.CosignKeys.empty() && roots.TSARoots.empty()) {
    // With every list empty, no list key is written, and the flow style makes the map come out as
    // "trust_roots: {}".
    w.out() << YAML::Flow;
  }
  w.out() << YAML::BeginMap;
  w.list("oidc_identities", roots.OIDCIdentities, [&](const OIDCIdentity& e) {
    // Fields that Validate requires are written with member, so an empty one still appears as ""
    // rather than vanishing.
    w.member("issuer", e.Issuer);
    w.optional("subject", e.Subject);
    w.optional("subject_regex", e.SubjectRegex);
    w.optional("fulcio_root_path", e.FulcioRootPath);
    w.optional("description", e.Description);
  });
  w.list("kms_keys", roots.KMSKeys, [&](const KMSKey& e) {
    w.member("provider", e.Provider);
    w.member("key_id", e.KeyID);
    w.optional("region", e.Region);
    w.optional("public_key_path", e.PublicKeyPath);
    w.optional("fingerprint", e.Fingerprint);
    w.optional("description", e.Description);
  });
  w.list("local_keys", roots.LocalKeys, [&](const LocalKey& e) {
    w.member("path", e.Path);
    w.optional("keyid", e.KeyID);
    w.optional("fingerprint", e.Fingerprint);
    w.optional("description", e.Description);
  });
  w.list("gpg_keys", roots.GPGKeys, [&](const GPGKey& e) {
    w.member("fingerprint", e.Fingerprint);
    w.optional("keyid", e.KeyID);
    w.optional("user_id", e.UserID);
    w.optional("public_key_path", e.PublicKeyPath);
    w.optional("key_server", e.KeyServer);
    w.optional("description", e.Description);
  });
  w.list("cosign_keys", roots.CosignKeys, [&](const CosignKey& e) {
    w.member("method", e.Method);
    w.optional("key_ref", e.KeyRef);
    w.optional("keyid", e.KeyID);
    w.optional("public_key_path", e.PublicKeyPath);
    w.optional("oidc_issuer", e.OIDCIssuer);
    w.optional("oidc_subject", e.OIDCSubject);
    w.optional("oidc_subject_regex", e.OIDCSubjectRegex);
    w.optional("description", e.Description);
  });
  w.list("tsa_roots", roots.TSARoots, [&](const TSARoot& e) {
    w.member("name", e.Name);
    // The certificate is always written, even when empty, as for the default authorities.
    w.member("certificate", e.Certificate);
    w.optional("url", e.URL);
  });
  w.out() << YAML::EndMap;
}

}  // namespace

// `base` is a copy that is filled and returned. On any error the caller's policy is not changed,
// and an empty document returns `base` as given.
util::Result<TrustPolicy> ParseTrustPolicy(std::string_view text, TrustPolicy base) {
  TRY_ASSIGN(YAML::Node document, yaml::ParseDocument(text));
  TRY(read_policy(document, base));
  return base;
}

// Only a missing file (ENOENT) falls back to the defaults. Other read failures, such as permission
// denied, are errors.
util::Result<TrustPolicy> LoadTrustPolicy(const std::string& path) {
  auto text = util::ReadFile(path);
  if (!text) {
    if (util::IsErrno(text.error(), ENOENT)) return DefaultTrustPolicy();
    return util::Fail(util::Wrap(text.error(), "failed to read trust policy"));
  }
  // Parsed over DefaultTrustPolicy(), so keys the file omits keep the default values.
  auto policy = ParseTrustPolicy(*text);
  if (!policy) return util::Fail(util::Wrap(policy.error(), "failed to parse trust policy"));
  return policy;
}

// The order is version, verification, trust_roots, transparency_log. Verification and
// transparency_log members are always written, so every scalar setting of the policy is in the
// text.
util::Result<std::string> EncodeTrustPolicy(const TrustPolicy& policy) {
  try {
    PolicyWriter w;
    w.out() << YAML::BeginMap;
    w.member("version", policy.Version);
    w.out() << YAML::Key << "verification" << YAML::Value << YAML::BeginMap;
    w.flag("required", policy.Verification.Required);
    w.out() << YAML::Key << "minimum_signatures" << YAML::Value
            << policy.Verification.MinimumSignatures;
    w.flag("allow_expired_certs", policy.Verification.AllowExpiredCerts);
    w.out() << YAML::EndMap;
    emit_trust_roots(w, policy.TrustRoots);
    w.out() << YAML::Key << "transparency_log" << YAML::Value << YAML::BeginMap;
    w.flag("required", policy.TransparencyLog.Required);
    w.member("url", policy.TransparencyLog.URL);
    w.optional("public_key_path", policy.TransparencyLog.PublicKeyPath);
    w.out() << YAML::EndMap << YAML::EndMap;
    // Checked before the emitter's own state, so a non-UTF-8 value is reported by key instead of
    // as an emitter error.
    if (!w.bad_key().empty()) {
      return util::Failf("yaml: the value of {} is not valid UTF-8", w.bad_key());
    }
    if (!w.out().good()) return util::Failf("yaml: {}", w.out().GetLastError());
    std::string text = w.out().c_str();
    // The emitter text has no final newline, so one is added to end the file's last line.
    text.push_back('\n');
    return text;
  } catch (const std::exception& e) {
    return util::Failf("yaml: {}", e.what());
  }
}

util::Result<void> SaveTrustPolicy(const TrustPolicy& policy, const std::string& link_path) {
  // A policy path that is a symbolic link is kept as it is: the file it leads to is replaced.
  TRY_ASSIGN(const std::string path, util::FollowSymlinks(link_path).map_error([](util::Error err) {
    return util::Wrap(std::move(err), "failed to write trust policy");
  }));
  // The directory is the text before the last slash. For example, "/etc/t/p.yaml" gives "/etc/t",
  // "/p.yaml" gives "/", and "p.yaml" gives ".".
  std::string dir = ".";
  if (size_t slash = path.rfind('/'); slash != std::string::npos) {
    dir = slash == 0 ? "/" : path.substr(0, slash);
  }
  // The directory is made before encoding, so an encoding failure can still leave a newly created
  // directory behind.
  TRY_WRAP(util::MakeDirs(dir, k_directory_mode), "failed to create directory");
  TRY_ASSIGN(std::string text, EncodeTrustPolicy(policy).map_error([](util::Error err) {
    return util::Wrap(std::move(err), "failed to marshal trust policy");
  }));
  TRY_WRAP(util::WriteFileAtomic(path, text, k_policy_mode), "failed to write trust policy");
  return {};
}

util::Result<void> EditTrustPolicy(const std::string& link_path,
                                   const std::function<util::Result<void>(TrustPolicy&)>& edit) {
  auto lock_error = [](util::Error err) {
    return util::Wrap(std::move(err), "failed to lock trust policy");
  };
  // The lock sits beside the file that is replaced, so that edits through a link and through the
  // file's own name take the same lock.
  TRY_ASSIGN(const std::string path, util::FollowSymlinks(link_path).map_error(lock_error));
  // Same directory derivation as SaveTrustPolicy. The lock file must live beside the resolved
  // file.
  std::string dir = ".";
  if (size_t slash = path.rfind('/'); slash != std::string::npos) {
    dir = slash == 0 ? "/" : path.substr(0, slash);
  }
  TRY_WRAP(util::MakeDirs(dir, k_directory_mode), "failed to create directory");
  const std::string lock_path = path + ".lock";
  // O_NOFOLLOW refuses a lock path that is itself a symbolic link. O_NONBLOCK keeps the open from
  // waiting on something like a FIFO put there, and the fstat below then rejects any non-regular
  // file.
  util::UniqueFd lock(::open(lock_path.c_str(),
                             O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                             k_policy_mode));
  if (!lock) return util::Fail(lock_error(util::SysError("open", lock_path, errno)));
  struct stat st {};
  if (::fstat(lock.get(), &st) != 0) {
    return util::Fail(lock_error(util::SysError("stat", lock_path, errno)));
  }
  if (!S_ISREG(st.st_mode)) {
    return util::Fail(lock_error(util::Errorf("open {}: not a regular file", lock_path)));
  }
  // Blocks until the lock is free. A signal interrupting the wait (EINTR) just retries, and any
  // other failure ends the edit.
  while (::flock(lock.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return util::Fail(lock_error(util::SysError("flock", lock_path, errno)));
  }
  // Read again under the lock: what this process read at start may be older than the last edit.
  TRY_ASSIGN(TrustPolicy policy, LoadTrustPolicy(path));
  // If `edit` fails, nothing is saved and the file stays as loaded.
  TRY(edit(policy));
  return SaveTrustPolicy(policy, path);
  // The lock is released when the descriptor closes.
}

}  // namespace tessaline::config
