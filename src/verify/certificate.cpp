/*
 * Parses X.509 certificates with OpenSSL from DER, PEM or bare base64 and reads their validity
 * bounds as Timestamps. It checks the SAN and Fulcio issuer extensions against a claimed identity.
 * verifyFulcioChain reads a PEM root bundle, keeps the certificates that parse, and hands them to
 * VerifyChain, which verifies at a given time rather than now. The OpenSSL error queue is cleared
 * after expected failures so that it does not carry into later error text.
 */
#include "verify/certificate.hpp"

#include <openssl/asn1.h>

#include <ctime>

#include "util/fs.hpp"
#include "util/hex.hpp"
#include "util/quote.hpp"
#include "verify/pem.hpp"

namespace tessaline::verify {

namespace {

// A null or unreadable time becomes the zero instant. timegm reads the fields as UTC, and nanos is
// always 0.
util::Timestamp asn1_time_to_timestamp(const ASN1_TIME* time) {
  std::tm tm{};
  if (time == nullptr || ASN1_TIME_to_tm(time, &tm) != 1) return util::Timestamp{};
  return util::Timestamp{static_cast<int64_t>(timegm(&tm)), 0};
}

std::string object_text(const ASN1_OBJECT* object) {
  char buffer[128];
  // Flag 1 asks for the dotted numeric form, so comparisons with fulcioIssuerOIDs use numbers, not
  // names.
  const int length = OBJ_obj2txt(buffer, sizeof buffer, object, 1);
  if (length <= 0) return {};
  // OBJ_obj2txt returns the full length even when it truncated. A length of 200 keeps the 127
  // bytes that fit before the NUL.
  return std::string(buffer, std::min<size_t>(static_cast<size_t>(length), sizeof buffer - 1));
}

std::string asn1_string_text(const ASN1_STRING* s) {
  // The bytes are taken as stored, with no charset conversion. The explicit length keeps any
  // embedded NUL bytes.
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                     static_cast<size_t>(ASN1_STRING_length(s)));
}

bool is_string_type(int type) {
  switch (type) {
    case V_ASN1_UTF8STRING:
    case V_ASN1_PRINTABLESTRING:
    case V_ASN1_IA5STRING:
    case V_ASN1_T61STRING:
    case V_ASN1_NUMERICSTRING:
    case V_ASN1_VISIBLESTRING:
    case V_ASN1_GENERALSTRING:
    case V_ASN1_UNIVERSALSTRING:
    case V_ASN1_BMPSTRING:
      return true;
    default:
      return false;
  }
}

// The issuer carried by a Fulcio extension: the content of a DER string when the value is one
// (and is not empty), the raw bytes otherwise (the older extension holds them unwrapped).
std::string issuer_extension_text(const ASN1_OCTET_STRING* value) {
  std::string raw = asn1_string_text(value);
  const auto* p = reinterpret_cast<const unsigned char*>(raw.data());
  // d2i advances p. Requiring p at the end means the value is exactly one DER element with nothing
  // after it.
  ASN1TypePtr parsed(d2i_ASN1_TYPE(nullptr, &p, static_cast<long>(raw.size())));
  // A failed parse here is an expected case, so its queued error is discarded.
  ERR_clear_error();
  if (!parsed || p != reinterpret_cast<const unsigned char*>(raw.data()) + raw.size() ||
      !is_string_type(parsed->type)) {
    return raw;
  }
  unsigned char* utf8 = nullptr;
  // This converts BMP, Universal and other string types to UTF-8. An empty string gives length 0
  // and also falls back to the raw bytes.
  const int length = ASN1_STRING_to_UTF8(&utf8, parsed->value.asn1_string);
  if (length <= 0) {
    OPENSSL_free(utf8);
    ERR_clear_error();
    return raw;
  }
  std::string text(reinterpret_cast<char*>(utf8), static_cast<size_t>(length));
  OPENSSL_free(utf8);
  return text;
}

}  // namespace

PublicKey Certificate::public_key() const {
  EVP_PKEY* key = m_cert ? X509_get_pubkey(m_cert.get()) : nullptr;
  return PublicKey(key);
}

util::Timestamp Certificate::not_before() const {
  return asn1_time_to_timestamp(m_cert ? X509_get0_notBefore(m_cert.get()) : nullptr);
}

util::Timestamp Certificate::not_after() const {
  return asn1_time_to_timestamp(m_cert ? X509_get0_notAfter(m_cert.get()) : nullptr);
}

util::Result<Certificate> ParseDERCertificate(std::string_view der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  if (cert == nullptr) return util::Fail(util::Error("x509: " + OpenSSLErrorText()));
  // The X509 is wrapped before the trailing-data check, so both returns leave it inside a
  // Certificate.
  Certificate result(cert);
  if (p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) {
    return util::Failf("x509: trailing data after certificate");
  }
  return result;
}

util::Result<Certificate> parseCertificate(std::string_view text) {
  // Any first PEM block is used whatever its type. Without one, the whole text is read as base64
  // DER.
  if (auto block = DecodePEMBlock(text)) return ParseDERCertificate(block->bytes);
  auto der = util::Base64Decode(text);
  if (!der) return util::Failf("failed to decode certificate");
  return ParseDERCertificate(*der);
}

std::vector<Certificate> ParsePEMCertificates(std::string_view pem) {
  std::vector<Certificate> certs;
  for (const PEMBlock& block : DecodePEMBlocks(pem)) {
    // Other block types, blocks with headers and certificates that fail to parse are skipped
    // silently, so a bundle can yield an empty list.
    if (block.type != "CERTIFICATE" || block.has_headers) continue;
    if (auto cert = ParseDERCertificate(block.bytes)) certs.push_back(std::move(*cert));
  }
  return certs;
}

util::Result<void> certBindsIdentity(const Certificate& cert, std::string_view subject,
                                     std::string_view issuer) {
  // Without this check, an empty email or URI entry in the SAN would count as a match.
  if (subject.empty()) return util::Failf("certificate identity binding: empty subject");
  bool bound = false;
  GeneralNamesPtr names(static_cast<GENERAL_NAMES*>(
      X509_get_ext_d2i(cert.get(), NID_subject_alt_name, nullptr, nullptr)));
  for (int i = 0; names && i < sk_GENERAL_NAME_num(names.get()) && !bound; ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
    // Only email and URI names are compared, byte for byte. The loop stops at the first match.
    if (name->type == GEN_EMAIL || name->type == GEN_URI) {
      bound = asn1_string_text(name->d.ia5) == subject;
    }
  }
  if (!bound) {
    return util::Failf("certificate SAN does not contain claimed subject {}", util::Quote(subject));
  }
  // Every extension under either Fulcio issuer OID must carry exactly the claimed issuer.
  for (int i = 0; i < X509_get_ext_count(cert.get()); ++i) {
    X509_EXTENSION* extension = X509_get_ext(cert.get(), i);
    const std::string oid = object_text(X509_EXTENSION_get_object(extension));
    if (oid != fulcioIssuerOIDs[0] && oid != fulcioIssuerOIDs[1]) continue;
    const std::string value = issuer_extension_text(X509_EXTENSION_get_data(extension));
    if (value != issuer) {
      return util::Failf("certificate issuer extension {} does not match claimed issuer {}",
                         util::Quote(value), util::Quote(issuer));
    }
  }
  return {};
}

util::Result<void> VerifyChain(const Certificate& cert, const std::vector<Certificate>& anchors,
                               const util::Timestamp& reference_time) {
  X509StorePtr store(X509_STORE_new());
  X509StoreCtxPtr ctx(X509_STORE_CTX_new());
  if (!store || !ctx) return util::Failf("x509: {}", OpenSSLErrorText());
  for (const Certificate& anchor : anchors) {
    // The error is cleared so that a later OpenSSLErrorText does not report it.
    if (X509_STORE_add_cert(store.get(), anchor.get()) != 1) ERR_clear_error();  // a duplicate
  }
  if (X509_STORE_CTX_init(ctx.get(), store.get(), cert.get(), nullptr) != 1) {
    return util::Failf("x509: {}", OpenSSLErrorText());
  }
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
  // A partial chain lets an anchor that is not self-signed end the chain.
  X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_PARTIAL_CHAIN);
  // The chain is checked as of the reference time's whole seconds, so validity periods are judged
  // then and not now.
  X509_VERIFY_PARAM_set_time(param, static_cast<time_t>(reference_time.seconds));
  if (X509_verify_cert(ctx.get()) != 1) {
    // The failure reason is kept in the context, not the error queue, so it is read from the
    // context and turned into text.
    const int code = X509_STORE_CTX_get_error(ctx.get());
    ERR_clear_error();
    return util::Failf("x509: {}", X509_verify_cert_error_string(code));
  }
  return {};
}

util::Result<void> verifyFulcioChain(const Certificate& cert, const std::string& path,
                                     const util::Timestamp& reference_time) {
  auto bundle = util::ReadFile(path);
  if (!bundle) {
    return util::Fail(
        util::WrapAs(bundle.error(), fmt::format("failed to read fulcio root bundle {}: {}",
                                                 util::Quote(path), bundle.error().message())));
  }
  const std::vector<Certificate> anchors = ParsePEMCertificates(*bundle);
  // An empty list covers both a bundle with no CERTIFICATE blocks and one whose certificates all
  // failed to parse.
  if (anchors.empty()) {
    return util::Failf("fulcio root bundle {} contained no valid certificates", util::Quote(path));
  }
  auto verified = VerifyChain(cert, anchors, reference_time);
  if (!verified) {
    return util::Fail(util::Wrap(std::move(verified).error(),
                                 "certificate does not chain to a trusted fulcio root"));
  }
  return {};
}

}  // namespace tessaline::verify
