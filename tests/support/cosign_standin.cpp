/*
 * Writes a bash script named cosign into a test directory and reads back the argument lists it has
 * logged. The constructor fills the log path into the embedded script, writes it to the binary
 * path and makes it executable. Each run of the script first appends its arguments, one per line,
 * then an end marker line, before any check, so calls the script rejects are logged too. calls()
 * splits that log at the marker lines.
 */
#include "support/cosign_standin.hpp"

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tessaline::testing {
namespace {

// @LOG@ is replaced by the log path.
constexpr const char* k_script = R"SH(#!/bin/bash
set -u
log='@LOG@'
{ for arg in "$@"; do printf '%s\n' "$arg"; done; printf '%s\n' '--end-of-call--'; } >>"$log"
fail() { echo "cosign stand-in: $*" >&2; exit 1; }

[ "${1:-}" = verify-blob ] || fail "expected verify-blob, got ${1:-nothing}"
shift
key='' sig='' cert='' issuer='' identity='' identity_re='' rekor='' ignore_tlog=0
while [ $# -gt 1 ]; do
  case "$1" in
    --key) key=$2; shift 2 ;;
    --signature) sig=$2; shift 2 ;;
    --certificate) cert=$2; shift 2 ;;
    --certificate-oidc-issuer) issuer=$2; shift 2 ;;
    --certificate-identity) identity=$2; shift 2 ;;
    --certificate-identity-regexp) identity_re=$2; shift 2 ;;
    --rekor-url) rekor=$2; shift 2 ;;
    --insecure-ignore-tlog) ignore_tlog=1; shift ;;
    *) fail "unexpected argument $1" ;;
  esac
done
[ $# -eq 1 ] || fail "the blob must be the last argument"
blob=$1
case "$blob" in -*) fail "blob missing" ;; esac

owner_only() {
  [ -f "$1" ] || fail "$2 $1 does not exist"
  [ "$(stat -c %a "$1")" = 600 ] || fail "$2 $1 has mode $(stat -c %a "$1"), want 600"
}
owner_only "$blob" blob
[ -n "$sig" ] || fail "--signature missing"
owner_only "$sig" signature
[ -n "$rekor" ] && [ "$ignore_tlog" = 1 ] && fail "--rekor-url together with --insecure-ignore-tlog"

work=$(mktemp -d "$(dirname "$log")/cosign-work-XXXXXX") || fail "mktemp"
trap 'rm -rf "$work"' EXIT
base64 -d "$sig" >"$work/sig.der" 2>/dev/null || fail "signature is not base64"

if [ -n "$key" ]; then
  [ -z "$cert$issuer$identity$identity_re" ] && [ -n "$key" ] || fail "--key mixed with keyless flags"
  [ -n "$rekor" ] || [ "$ignore_tlog" = 1 ] || fail "key-based call without --rekor-url or --insecure-ignore-tlog"
  cp "$key" "$work/key.pem" 2>/dev/null || fail "cannot read key $key"
else
  [ "$ignore_tlog" = 0 ] || fail "--insecure-ignore-tlog on a keyless call"
  [ -n "$cert" ] || fail "keyless call without --certificate"
  owner_only "$cert" certificate
  case "$cert" in *.pem) ;; *) fail "certificate file $cert does not end in .pem" ;; esac
  [ -n "$issuer" ] || fail "--certificate-oidc-issuer missing"
  [ -n "$identity$identity_re" ] || fail "--certificate-identity or -regexp missing"
  [ -z "$identity" ] || [ -z "$identity_re" ] || fail "both --certificate-identity and -regexp"
  openssl x509 -in "$cert" -noout -pubkey >"$work/key.pem" 2>/dev/null || fail "bad certificate"
  text=$(openssl x509 -in "$cert" -noout -text)
  cert_issuer=$(printf '%s\n' "$text" | grep -A1 '1\.3\.6\.1\.4\.1\.57264\.1\.1:' | tail -n 1 | sed 's/^ *//')
  [ "$cert_issuer" = "$issuer" ] || fail "certificate issuer $cert_issuer is not $issuer"
  sans=$(openssl x509 -in "$cert" -noout -ext subjectAltName | tail -n +2 | tr ',' '\n' | sed 's/^ *//; s/^URI://; s/^email://')
  if [ -n "$identity" ]; then
    printf '%s\n' "$sans" | grep -Fqx -- "$identity" || fail "certificate does not name $identity"
  else
    printf '%s\n' "$sans" | grep -Eq -- "$identity_re" || fail "certificate does not match $identity_re"
  fi
fi

openssl dgst -sha256 -verify "$work/key.pem" -signature "$work/sig.der" "$blob" >/dev/null 2>&1 ||
  fail "invalid signature when validating ASN.1 encoded signature"
echo "Verified OK" >&2
)SH";

}  // namespace

// Throws std::runtime_error if the script cannot be written or made executable; a file already at
// the binary path is truncated and replaced.
CosignStandIn::CosignStandIn(const std::string& dir)
    : m_binary(dir + "/cosign"), m_log(dir + "/cosign-calls.log") {
  std::string script = k_script;
  // Only the first @LOG@ is replaced, and 5 is its length; the path lands inside single quotes in
  // the script, so it must hold no single quote.
  script.replace(script.find("@LOG@"), 5, m_log);
  {
    // The stream closes at the end of this block, flushing the script before chmod and before any
    // test can run it.
    std::ofstream out(m_binary, std::ios::binary | std::ios::trunc);
    out << script;
    // Checked after writing, so a failed open and a failed write are both caught.
    if (!out) throw std::runtime_error("cannot write " + m_binary);
  }
  // 0755 lets the code under test execute the script as a program.
  if (::chmod(m_binary.c_str(), 0755) != 0) throw std::runtime_error("cannot chmod " + m_binary);
}

std::vector<std::vector<std::string>> CosignStandIn::calls() const {
  std::vector<std::vector<std::string>> result;
  // A log that does not exist yet, because nothing has called the script, opens as a failed stream
  // and gives an empty list.
  std::ifstream in(m_log);
  std::vector<std::string> current;
  for (std::string line; std::getline(in, line);) {
    // Each marker closes one call: the lines verify-blob, --key, k.pem, --end-of-call-- give one
    // call of three arguments. Lines after the last marker, from a call still running or cut
    // short, are not returned.
    if (line == "--end-of-call--") {
      result.push_back(std::move(current));
      // Clearing after the move puts current in a known empty state for the next call.
      current.clear();
    } else {
      current.push_back(line);
    }
  }
  return result;
}

}  // namespace tessaline::testing
