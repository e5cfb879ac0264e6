/*
 * Verifies RFC 3161 time-stamp tokens through OpenSSL's TS API. parse_token accepts either a bare
 * token or a granted response. VerifyTimestampToken then checks the SignedData shape, reads the
 * generation time, and verifies the CMS signature and signer chain against the anchors at that
 * time. Only after the signature holds is the message imprint compared with the caller's digest.
 * hash_name lets a recognised non-SHA-256 imprint be refused by name. generalized_time restores
 * the fraction of a second that ASN1_TIME_to_tm drops.
 */
#include "verify/timestamp_token.hpp"

#include <openssl/err.h>
#include <openssl/ts.h>

#include <cctype>

#include "util/quote.hpp"
#include "util/sha256.hpp"

namespace tessaline::verify {

namespace {

// Names of the imprint algorithms that are recognised, written as people know them.
const char* hash_name(int nid) {
  // Returns null for any NID not listed; VerifyTimestampToken cannot refuse such an algorithm by
  // name.
  switch (nid) {
    case NID_md4:
      return "MD4";
    case NID_md5:
      return "MD5";
    case NID_sha1:
      return "SHA-1";
    case NID_sha224:
      return "SHA-224";
    case NID_sha256:
      return "SHA-256";
    case NID_sha384:
      return "SHA-384";
    case NID_sha512:
      return "SHA-512";
    case NID_sha512_224:
      return "SHA-512/224";
    case NID_sha512_256:
      return "SHA-512/256";
    case NID_sha3_224:
      return "SHA3-224";
    case NID_sha3_256:
      return "SHA3-256";
    case NID_sha3_384:
      return "SHA3-384";
    case NID_sha3_512:
      return "SHA3-512";
    case NID_ripemd160:
      return "RIPEMD-160";
    default:
      return nullptr;
  }
}

// GeneralizedTime "YYYYMMDDhhmmss[.f*]Z" with its fraction.
util::Timestamp generalized_time(const ASN1_GENERALIZEDTIME* time) {
  std::tm tm{};
  // A missing or unparsable time gives a default Timestamp rather than an error, and that value
  // then becomes the chain-validation time.
  if (time == nullptr || ASN1_TIME_to_tm(time, &tm) != 1) return util::Timestamp{};
  // timegm reads the broken-down time as UTC, which matches the Z form. ASN1_TIME_to_tm yields
  // whole seconds only, so the fraction is parsed from the raw text below.
  util::Timestamp out{static_cast<int64_t>(timegm(&tm)), 0};
  const std::string_view text(reinterpret_cast<const char*>(ASN1_STRING_get0_data(time)),
                              static_cast<size_t>(ASN1_STRING_length(time)));
  const size_t dot = text.find('.');
  if (dot != std::string_view::npos) {
    int32_t nanos = 0;
    int digits = 0;
    // Digits after the dot are read up to the first non-digit. Only the first nine count, and any
    // further digits are dropped without rounding. Example: ".25Z" reads 25 with two digits, and
    // seven multiplications by ten give 250000000 nanoseconds.
    for (size_t i = dot + 1; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]));
         ++i) {
      if (digits < 9) {
        nanos = nanos * 10 + (text[i] - '0');
        ++digits;
      }
    }
    while (digits++ < 9) nanos *= 10;
    out.nanos = nanos;
  }
  return out;
}

// The token itself, or the token of a granted TimeStampResp.
util::Result<PKCS7Ptr> parse_token(std::string_view der) {
  const auto* begin = reinterpret_cast<const unsigned char*>(der.data());
  const auto* end = begin + der.size();
  const unsigned char* p = begin;
  // The bytes are tried first as a bare ContentInfo. d2i advances `p`, so a parse that stops short
  // of the end is refused as trailing data.
  PKCS7Ptr token(d2i_PKCS7(nullptr, &p, static_cast<long>(der.size())));
  if (token) {
    if (p != end) return util::Failf("trailing data after time-stamp token");
    return token;
  }
  // The token attempt's error text is saved before the response attempt, so when both fail the
  // report explains why the bytes are not a token.
  const std::string reason = OpenSSLErrorText();
  p = begin;
  TSRespPtr response(d2i_TS_RESP(nullptr, &p, static_cast<long>(der.size())));
  ERR_clear_error();
  if (!response || p != end) return util::Failf("asn1: {}", reason);
  const long status =
      ASN1_INTEGER_get(TS_STATUS_INFO_get0_status(TS_RESP_get_status_info(response.get())));
  // PKIStatus 0 means granted and 1 means grantedWithMods. Any other status is refused before a
  // token is looked for.
  if (status != 0 && status != 1) return util::Failf("time-stamp response status {}", status);
  PKCS7* inner = TS_RESP_get_token(response.get());
  if (inner == nullptr) return util::Failf("time-stamp response carries no token");
  // The copy goes through an encode and decode, which fails for a token the parser let through
  // but that cannot be written back.
  PKCS7Ptr copy(PKCS7_dup(inner));
  if (!copy) {
    const std::string copy_reason = OpenSSLErrorText();
    ERR_clear_error();
    return util::Failf("asn1: {}", copy_reason);
  }
  return copy;
}

}  // namespace

util::Result<util::Timestamp> VerifyTimestampToken(std::string_view token_der,
                                                   const std::vector<Certificate>& anchors,
                                                   std::string_view digest) {
  auto token = parse_token(token_der);
  if (!token) {
    return util::Fail(util::Wrap(std::move(token).error(), "parse RFC3161 timestamp token"));
  }
  // A token with no signers or with several is refused before its TSTInfo is read.
  if (!PKCS7_type_is_signed(token->get()) || PKCS7_get_signer_info(token->get()) == nullptr ||
      sk_PKCS7_SIGNER_INFO_num(PKCS7_get_signer_info(token->get())) != 1) {
    ERR_clear_error();
    return util::Failf("parse TSA CMS structure: not a SignedData with exactly one signer");
  }
  TSTInfoPtr info(PKCS7_to_TS_TST_INFO(token->get()));
  if (!info) return util::Failf("parse TSA CMS structure: {}", OpenSSLErrorText());
  const util::Timestamp generated = generalized_time(TS_TST_INFO_get_time(info.get()));

  // The store and the list are freed by hand only on this path. Once the setters below hand them
  // over, the context frees them.
  X509_STORE* store = X509_STORE_new();
  STACK_OF(X509)* untrusted = sk_X509_new_null();
  TSVerifyCtxPtr ctx(TS_VERIFY_CTX_new());
  if (store == nullptr || untrusted == nullptr || !ctx) {
    X509_STORE_free(store);
    sk_X509_free(untrusted);
    return util::Failf("TSA token signature/chain verification failed: out of memory");
  }
  for (const Certificate& anchor : anchors) {
    // Each anchor goes both into the trusted store and into the untrusted list, so a signer
    // certificate left out of the token can be found among the anchors. An anchor the store will
    // not add is skipped once its error is cleared. The list owns the extra reference taken next.
    if (X509_STORE_add_cert(store, anchor.get()) != 1) ERR_clear_error();
    X509_up_ref(anchor.get());
    sk_X509_push(untrusted, anchor.get());
  }
  X509_VERIFY_PARAM* param = X509_STORE_get0_param(store);
  // PARTIAL_CHAIN lets any anchor end the chain, not only a self-signed root. The verification
  // time is pinned to the token's own generation time instead of the current clock.
  X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_PARTIAL_CHAIN);
  X509_VERIFY_PARAM_set_time(param, static_cast<time_t>(generated.seconds));
  // TS_VFY_SIGNATURE alone asks OpenSSL for the signature and chain only, so the imprint is
  // compared by hand below.
  TS_VERIFY_CTX_set_flags(ctx.get(), TS_VFY_SIGNATURE);
  TS_VERIFY_CTX_set_store(ctx.get(), store);      // the context owns the store
  TS_VERIFY_CTX_set_certs(ctx.get(), untrusted);  // and the certificate list
  if (TS_RESP_verify_token(ctx.get(), token->get()) != 1) {
    return util::Failf("TSA token signature/chain verification failed: {}", OpenSSLErrorText());
  }

  TS_MSG_IMPRINT* imprint = TS_TST_INFO_get_msg_imprint(info.get());
  const X509_ALGOR* algorithm = TS_MSG_IMPRINT_get_algo(imprint);
  const int nid = algorithm ? OBJ_obj2nid(algorithm->algorithm) : NID_undef;
  // A recognised hash other than SHA-256 is refused. An unrecognised or absent algorithm falls
  // through to the byte comparison.
  if (const char* name = hash_name(nid); name != nullptr && nid != NID_sha256) {
    return util::Failf("unsupported TSA message-imprint hash {} (only SHA-256 supported)",
                       util::Quote(name));
  }
  const ASN1_OCTET_STRING* message = TS_MSG_IMPRINT_get_msg(imprint);
  const std::string_view imprinted(reinterpret_cast<const char*>(ASN1_STRING_get0_data(message)),
                                   static_cast<size_t>(ASN1_STRING_length(message)));
  // Two forms match: the imprint equal to `digest` itself, or, when the imprint is 32 bytes, equal
  // to SHA-256 over `digest`. Example: for a 32-byte manifest digest D, an imprint of D and an
  // imprint of SHA-256(D) both pass.
  if (imprinted != digest && !(imprinted.size() == 32 && imprinted == util::Sha256Raw(digest))) {
    return util::Failf(
        "TSA message imprint does not match manifest digest (timestamp is for a different "
        "artifact)");
  }
  return generated;
}

}  // namespace tessaline::verify
