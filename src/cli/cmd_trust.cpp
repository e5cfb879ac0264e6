/*
 * Implements the trust group's add, list and remove sub-commands over the node's trust policy. Add
 * and remove first check the type word and argument count, then pass a closure to edit_policy,
 * which runs it against the policy on disk and reports either the closure's own refusal or a
 * failure of the edit itself; only after that succeeds is a confirmation line printed. List
 * instead reads the policy already loaded into the process state and prints its three kinds of
 * trust roots in a fixed order. TrustCommand wires the handlers into the tree, and its argument
 * rules guarantee a type word plus at least one parameter.
 */
#include "cli/cmd_trust.hpp"

#include <algorithm>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/process_state.hpp"
#include "config/trust_policy.hpp"
#include "config/trust_policy_file.hpp"
#include "util/quote.hpp"

namespace tessaline::cli {
namespace {

// Shared by add and remove; "{}" receives the type word exactly as the user typed it.
constexpr const char* k_unknown_type = "unknown type: {} (use: oidc, kms, local)";

// The edit is applied to the policy as it is on disk, under a lock that keeps concurrent edits
// from losing each other's changes; the edited policy replaces the file as a whole, and on
// failure the file is left as it was.
util::Result<void> edit_policy(
    const Invocation& invocation,
    const std::function<util::Result<void>(config::TrustPolicy&)>& edit) {
  // Set only when the caller's edit returned an error, so that after EditTrustPolicy fails the two
  // causes can be told apart.
  std::optional<util::Error> refused;
  auto edited = config::EditTrustPolicy(invocation.state->config.TrustPolicyPath,
                                        [&](config::TrustPolicy& policy) -> util::Result<void> {
                                          if (auto applied = edit(policy); !applied) {
                                            refused = applied.error();
                                            return applied;
                                          }
                                          return {};
                                        });
  // Success means the edited policy was written back; nothing further is reported here.
  if (edited) return {};
  // What the edit itself refused (an entry that is not there) is reported as it is.
  if (refused) return util::Fail(std::move(*refused));
  // Any other failure came from EditTrustPolicy itself rather than from the edit, and gets this
  // context added.
  return util::Fail(util::Wrap(edited.error(), "failed to save trust policy"));
}

// args[0] is the type and the parameters follow it; the command's rule of at least two arguments
// is what makes args[1] present for "local", which needs no further check, while oidc needs issuer
// and subject and kms needs provider, key id and public-key path, with region optional.
util::Result<void> trust_add(const Invocation& invocation) {
  const std::vector<std::string>& args = invocation.args;
  const std::string& type = args[0];
  if (type == "oidc") {
    if (args.size() < 3) return util::Failf("usage: trust add oidc <issuer> <subject>");
  } else if (type == "kms") {
    if (args.size() < 4) {
      return util::Failf(
          "usage: trust add kms <provider> <key-id> <public-key-path> [region]\n"
          "  (public-key-path is the exported KMS public key, required to verify signatures "
          "offline)");
    }
  } else if (type != "local") {
    return util::Failf(k_unknown_type, type);
  }
  // The type was validated above, so the closure's final else branch is reached only for "local".
  TRY(edit_policy(invocation, [&](config::TrustPolicy& policy) -> util::Result<void> {
    if (type == "oidc") {
      policy.AddOIDCIdentity(args[1], args[2], "", "");
    } else if (type == "kms") {
      // Region is the optional fifth word: "trust add kms prov k1 /k.pem r1" gives args of size 5
      // and region "r1", while with only four words the region is empty; the description is always
      // left empty here.
      policy.AddKMSKey(args[1], args[2], args.size() > 4 ? args[4] : "", "");
      // The public-key path is set afterwards on the last KMS key, the entry AddKMSKey is relied
      // on to have just appended.
      policy.TrustRoots.KMSKeys.back().PublicKeyPath = args[3];
    } else {
      policy.AddLocalKey(args[1], "", "", "");
    }
    return {};
  }));
  invocation.out << "Trust identity added successfully.\n";
  return {};
}

// Empty fields are skipped entirely, so optional values such as descriptions produce no bare
// label.
void print_line_if_set(std::ostream& out, const char* label, const std::string& value) {
  if (!value.empty()) out << "  " << label << ": " << util::QuoteIfNeeded(value) << "\n";
}

// Shows the policy loaded into the process state, not a fresh read of the file, and ignores any
// arguments.
util::Result<void> trust_list(const Invocation& invocation) {
  const config::TrustRoots& roots = invocation.state->trust_policy.TrustRoots;
  std::ostream& out = invocation.out;
  if (roots.OIDCIdentities.empty() && roots.KMSKeys.empty() && roots.LocalKeys.empty()) {
    out << "No trusted identities configured.\n";
    return {};
  }
  if (!roots.OIDCIdentities.empty()) {
    out << "OIDC Identities:\n";
    for (const config::OIDCIdentity& identity : roots.OIDCIdentities) {
      // Issuer and subject are printed even when empty, unlike the optional fields printed through
      // print_line_if_set.
      out << "  Issuer: " << util::QuoteIfNeeded(identity.Issuer) << "\n";
      out << "  Subject: " << util::QuoteIfNeeded(identity.Subject) << "\n";
      print_line_if_set(out, "Description", identity.Description);
      out << "\n";
    }
  }
  if (!roots.KMSKeys.empty()) {
    out << "KMS Keys:\n";
    for (const config::KMSKey& key : roots.KMSKeys) {
      print_line_if_set(out, "Provider", key.Provider);
      print_line_if_set(out, "Key ID", key.KeyID);
      print_line_if_set(out, "Region", key.Region);
      print_line_if_set(out, "Description", key.Description);
      out << "\n";
    }
  }
  if (!roots.LocalKeys.empty()) {
    out << "Local Keys:\n";
    for (const config::LocalKey& key : roots.LocalKeys) {
      print_line_if_set(out, "Path", key.Path);
      print_line_if_set(out, "Fingerprint", key.Fingerprint);
      print_line_if_set(out, "Description", key.Description);
      out << "\n";
    }
  }
  return {};
}

// Removes every element matching `matches`, keeping the order of the rest; true when any was.
template <class T, class Predicate>
bool remove_matching(std::vector<T>& entries, Predicate matches) {
  return std::erase_if(entries, matches) > 0;
}

// Only oidc needs a count check here: kms and local take a single parameter, args[1], which the
// at-least-two rule already guarantees.
util::Result<void> trust_remove(const Invocation& invocation) {
  const std::vector<std::string>& args = invocation.args;
  const std::string& type = args[0];
  if (type == "oidc") {
    if (args.size() < 3) return util::Failf("usage: trust remove oidc <issuer> <subject>");
  } else if (type != "kms" && type != "local") {
    return util::Failf(k_unknown_type, type);
  }
  TRY(edit_policy(invocation, [&](config::TrustPolicy& policy) -> util::Result<void> {
    config::TrustRoots& roots = policy.TrustRoots;
    if (type == "oidc") {
      const std::string& issuer = args[1];
      const std::string& subject = args[2];
      // Every identity with that issuer and subject pair is removed, not just the first one.
      if (!remove_matching(roots.OIDCIdentities, [&](const config::OIDCIdentity& identity) {
            return identity.Issuer == issuer && identity.Subject == subject;
          })) {
        // Returning an error from inside the edit makes edit_policy report this message as it is,
        // without the save-failure wrapping.
        return util::Failf("OIDC identity not found: issuer={} subject={}", issuer, subject);
      }
    } else if (type == "kms") {
      const std::string& key_id = args[1];
      // Matches on key id alone, so keys with that id are removed whatever their provider.
      if (!remove_matching(roots.KMSKeys,
                           [&](const config::KMSKey& key) { return key.KeyID == key_id; })) {
        return util::Failf("KMS key not found: {}", key_id);
      }
    } else {
      const std::string& wanted = args[1];
      // The single parameter may name either the key's path or its fingerprint; every entry
      // matching either one is removed.
      if (!remove_matching(roots.LocalKeys, [&](const config::LocalKey& key) {
            return key.Path == wanted || key.Fingerprint == wanted;
          })) {
        return util::Failf("local key not found: {}", wanted);
      }
    }
    return {};
  }));
  invocation.out << "Trust identity removed successfully.\n";
  return {};
}

}  // namespace

// Builds the trust group; list accepts any number of arguments, while add and remove require at
// least a type and one parameter.
Command TrustCommand() {
  Command group{.use = "trust", .short_help = "Manage trust policy"};
  group.children = {
      Command{.use = "add <type> <params...>",
              .short_help = "Add trusted identity",
              .args = ArgRule::at_least(2),
              .handler = trust_add},
      Command{.use = "list",
              .short_help = "List trusted identities",
              .args = ArgRule::any(),
              .handler = trust_list},
      Command{.use = "remove <type> <params...>",
              .short_help = "Remove trusted identity",
              .args = ArgRule::at_least(2),
              .handler = trust_remove},
  };
  return group;
}

}  // namespace tessaline::cli
