/*
 * Provides `manifest verify`, a diagnostic that checks a manifest file's signatures against the
 * trust policy and then compares two canonical encodings of its content without signatures. The
 * typed form goes through the manifest model's own encoder; the raw form parses the file bytes as
 * a generic JSON document and re-encodes it with append_generic and append_number, which mimic a
 * plain JSON encoder, before canonicalization. Both forms are written to files for inspection and
 * their lengths and equality are printed, so a difference between the two encodings can be seen.
 */
#include "cli/cmd_manifest.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <utility>

#include "cli/process_state.hpp"
#include "json/canonical.hpp"
#include "shared/manifest.hpp"
#include "util/fs.hpp"
#include "util/quote.hpp"
#include "util/unique_fd.hpp"
#include "verify/verifier.hpp"

namespace tessaline::cli {
namespace {

constexpr mode_t k_canon_file_mode = 0644;

// A floating-point number as a standard JSON encoder writes it: the shortest digits that read
// back as the same value, in plain decimal notation unless the magnitude is below 1e-6 or at
// least 1e21, with a one-digit negative exponent not padded ("1e-7", "1e+21").
util::Result<void> append_number(std::string& out, double value) {
  // NaN and the infinities have no JSON spelling and are rejected.
  if (!std::isfinite(value)) return util::Failf("unsupported value: {}", value);
  char buffer[64];
  // The shortest round-trip digits, always in scientific form: "-d.ddde+XX".
  const auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  if (ec != std::errc{}) return util::Failf("cannot format number {}", value);
  std::string text(buffer, end);
  const double magnitude = std::fabs(value);
  // Outside the plain-decimal range the scientific text is kept, only dropping the exponent's
  // leading zero: to_chars writes at least two exponent digits, so 1e-7 arrives as "1e-07" and
  // leaves as "1e-7", while "1e+21" has nothing to drop.
  if (magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21)) {
    const std::size_t n = text.size();
    if (n >= 4 && text[n - 4] == 'e' && text[n - 3] == '-' && text[n - 2] == '0') {
      text.erase(n - 2, 1);
    }
    out += text;
    return {};
  }
  // From here plain decimal is rebuilt from the mantissa digits and the exponent; for example
  // 1234.5 arrives as "1.2345e+03", giving digits "12345" and exponent 3.
  const std::size_t e = text.find('e');
  const bool negative = text.front() == '-';
  std::string digits;
  for (std::size_t i = negative ? 1 : 0; i < e; ++i) {
    if (text[i] != '.') digits += text[i];
  }
  const int exponent = std::stoi(text.substr(e + 1));
  if (negative) out += '-';
  if (magnitude == 0) {
    out += '0';
  } else if (exponent >= 0) {
    // whole is the count of digits before the point: exponent 3 gives 4, so "12345" becomes
    // "1234.5", while 100 ("1e+02", digits "1", whole 3) is padded to "100".
    const auto whole = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= whole) {
      out += digits;
      out.append(whole - digits.size(), '0');
    } else {
      out.append(digits, 0, whole);
      out += '.';
      out.append(digits, whole);
    }
  } else {
    // A negative exponent puts -exponent-1 zeros after "0.": 0.00123 is "1.23e-03", so "0." plus
    // two zeros plus "123" gives "0.00123".
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  }
  return {};
}

// Writes the value compactly with no spaces, keys in the order the parsed object iterates them;
// CanonicalizeJSON later settles the final order and spacing.
util::Result<void> append_generic(std::string& out, const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) out += ',';
        first = false;
        // Keys and strings are escaped by the library's dumper; the replace handler substitutes
        // U+FFFD for invalid UTF-8 instead of throwing.
        out += nlohmann::json(key).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        out += ':';
        TRY(append_generic(out, member));
      }
      out += '}';
      return {};
    }
    case Type::array: {
      out += '[';
      bool first = true;
      for (const nlohmann::json& element : value) {
        if (!first) out += ',';
        first = false;
        TRY(append_generic(out, element));
      }
      out += ']';
      return {};
    }
    case Type::number_integer:
      // Integers go through double as well, matching a document whose numbers are read as 64-bit
      // floats: 10 is written as "10", and integers beyond 2^53 can round.
      return append_number(out, static_cast<double>(value.get<int64_t>()));
    case Type::number_unsigned:
      return append_number(out, static_cast<double>(value.get<uint64_t>()));
    case Type::number_float:
      return append_number(out, value.get<double>());
    case Type::string:
      out += value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      return {};
    case Type::boolean:
      out += value.get<bool>() ? "true" : "false";
      return {};
    case Type::null:
      out += "null";
      return {};
    // Binary and discarded values have no JSON text.
    default:
      return util::Failf("unsupported JSON value");
  }
}

// The canonical form the typed model gives: what the manifest's own encoder writes, minus its
// signatures.
util::Result<std::string> typed_canonical_form(const shared::TessalineManifest& manifest) {
  // Copied so the caller's manifest keeps its signatures.
  shared::TessalineManifest unsigned_copy = manifest;
  unsigned_copy.Signatures.clear();
  return json::CanonicalizeJSON(unsigned_copy.marshal_json());
}

// Replaces whatever is at `path` (a file, or a link that is removed rather than followed) with a
// new file holding `data`, mode 0644.
util::Result<void> write_fresh(const std::string& path, std::string_view data) {
  // The old entry is removed first and the new one opened with O_EXCL and O_NOFOLLOW, so if
  // anything appears at the path between the two calls the open fails instead of writing through
  // it. A path that does not exist yet is not an error.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return util::Fail(util::SysError("remove", path, errno));
  }
  util::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                           k_canon_file_mode));
  if (!fd) return util::Fail(util::SysError("open", path, errno));
  // The mode given to open is reduced by the umask; fchmod sets exactly 0644.
  if (::fchmod(fd.get(), k_canon_file_mode) != 0) {
    return util::Fail(util::SysError("chmod", path, errno));
  }
  return util::WriteAll(fd.get(), data, path);
}

util::Result<void> manifest_verify(const Invocation& invocation,
                                   const ManifestCommandPaths& paths) {
  TRY_ASSIGN(std::string data, util::ReadFile(invocation.args[0]));
  shared::TessalineManifest manifest;
  TRY_WRAP(manifest.UnmarshalJSON(data), "parse manifest");
  // RawJSON keeps the exact bytes read, alongside the parsed fields.
  manifest.RawJSON = data;

  verify::VerifierOptions options;
  options.diagnostics = &invocation.err;
  const verify::Verifier verifier = verify::NewVerifier(invocation.state->trust_policy, options);
  TRY_ASSIGN(const verify::VerifyResult result, verifier.VerifyV2(manifest));
  std::ostream& out = invocation.out;
  out << "valid=" << util::FormatBool(result.Valid) << " sigsChecked=" << result.SignaturesChecked
      << " validSigs=" << result.ValidSignatures << "\n";
  // The error is printed as one escaped line so its text cannot break the key=value output.
  if (result.Error) out << "error: " << util::EscapeLine(result.Error->message()) << "\n";

  // A form that cannot be computed is compared as empty; the comparison is what matters here.
  const std::string typed = typed_canonical_form(manifest).value_or("");
  const std::string raw = RawCanonicalForm(data).value_or("");
  for (const auto& [path, content] :
       {std::pair{&paths.typed_canon, &typed}, std::pair{&paths.raw_canon, &raw}}) {
    // A file that cannot be written only warns; the verdict and comparison are still printed and
    // the command succeeds.
    if (auto written = write_fresh(*path, *content); !written) {
      invocation.err << "warning: " << util::EscapeLine(written.error().message()) << "\n";
    }
  }
  out << "typed_canon_len=" << typed.size() << " raw_canon_len=" << raw.size()
      << " equal=" << util::FormatBool(typed == raw) << "\n";
  return {};
}

}  // namespace

// A parse failure or a top level that is not an object is an error; a missing "signatures" member
// is not, because erase on an object then removes nothing.
util::Result<std::string> RawCanonicalForm(std::string_view raw) {
  nlohmann::json document;
  try {
    document = nlohmann::json::parse(raw);
  } catch (const nlohmann::json::exception& e) {
    return util::Failf("parse manifest object: {}", e.what());
  }
  if (!document.is_object()) return util::Failf("parse manifest object: not a JSON object");
  document.erase("signatures");
  std::string encoded;
  TRY(append_generic(encoded, document));
  return json::CanonicalizeJSON(encoded);
}

// The paths are moved into the handler, which keeps its own copy for every later call.
Command ManifestCommand(ManifestCommandPaths paths) {
  Command group{.use = "manifest",
                .short_help = "Manifest utilities",
                .long_help =
                    "Manifest utilities.\n\n"
                    "These commands operate on manifest files directly, without going\n"
                    "through the runtime (no manifest store, CAS or systemd involved)."};
  // A failed verification is a verdict, not a usage mistake: no usage text.
  group.children = {
      Command{.use = "verify <manifest.json>",
              .short_help = "Verify a manifest signature against the trust policy (diagnostic)",
              .args = ArgRule::exactly(1),
              .silence_usage = true,
              .handler =
                  [paths = std::move(paths)](const Invocation& invocation) {
                    return manifest_verify(invocation, paths);
                  }},
  };
  return group;
}

}  // namespace tessaline::cli
