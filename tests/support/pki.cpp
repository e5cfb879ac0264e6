/*
 * Builds keys and certificates with the OpenSSL 3 EVP and X509 APIs and turns them into PEM, DER,
 * signatures and files below the PKI directory. IssueCertificate sits at the centre: TestPKI uses
 * it to make the Fulcio-like and TSA hierarchies lazily through ensure_fulcio and ensure_tsa, each
 * of which runs once per TestPKI. The TSA set-up also writes a key, chains, a serial file and a
 * config that TimestampToken later hands to the `openssl ts` command line. Every OpenSSL failure
 * goes through fail_openssl, so callers see one std::runtime_error carrying OpenSSL's reason.
 */
#include "support/pki.hpp"

#include <fmt/format.h>

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <fstream>
#include <stdexcept>

#include "util/hex.hpp"
#include "util/process.hpp"
#include "util/sha256.hpp"

namespace tessaline::testing {

namespace {

[[noreturn]] void fail_openssl(const std::string& what) {
  // The default text is kept when the error queue is empty; ERR_get_error returns the earliest
  // queued error, and ERR_error_string_n cuts its text to fit the 256-byte buffer.
  char buffer[256] = "no OpenSSL error";
  if (unsigned long code = ERR_get_error(); code != 0)
    ERR_error_string_n(code, buffer, sizeof buffer);
  // Clearing the rest of the queue keeps leftover errors from being reported by a later, unrelated
  // failure.
  ERR_clear_error();
  throw std::runtime_error("test PKI: " + what + ": " + buffer);
}

// Only reinterprets the pointer; the result is valid as long as `s`'s storage is.
const unsigned char* bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  // The memory BIO still owns `data`, so its bytes are copied into the string before the BIO is
  // freed.
  const long length = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(length));
}

struct BioDeleter {
  void operator()(BIO* b) const { BIO_free_all(b); }
};
using BioPtr = std::unique_ptr<BIO, BioDeleter>;

struct PKeyCtxDeleter {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using PKeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PKeyCtxDeleter>;

void add_extension(X509* cert, X509V3_CTX* ctx, int nid, const std::string& value) {
  // The value is in OpenSSL's config syntax, such as "critical,CA:TRUE", parsed without a config
  // database; X509_add_ext stores a copy, so the local extension is freed.
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, ctx, nid, value.c_str());
  if (ext == nullptr) fail_openssl("make extension " + value);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

void add_raw_extension(X509* cert, const char* oid, const std::string& value) {
  // The flag 1 accepts only dotted numeric OIDs, not short names.
  ASN1_OBJECT* object = OBJ_txt2obj(oid, 1);
  ASN1_OCTET_STRING* data = ASN1_OCTET_STRING_new();
  ASN1_OCTET_STRING_set(data, bytes(value), static_cast<int>(value.size()));
  // The value bytes go into the extension unchanged and the extension is non-critical (0); both
  // the object and the octet string are copied into it, hence the frees below.
  X509_EXTENSION* ext = X509_EXTENSION_create_by_OBJ(nullptr, object, 0, data);
  if (ext == nullptr) fail_openssl(std::string("make extension ") + oid);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
  ASN1_OCTET_STRING_free(data);
  ASN1_OBJECT_free(object);
}

std::string der_utf8_string(const std::string& text) {
  ASN1_UTF8STRING* s = ASN1_UTF8STRING_new();
  ASN1_STRING_set(s, text.data(), static_cast<int>(text.size()));
  unsigned char* der = nullptr;
  // i2d allocates the output when `der` is null; for "abc" it yields 5 bytes: tag 0x0C, length 3,
  // then the text.
  const int length = i2d_ASN1_UTF8STRING(s, &der);
  std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(length));
  OPENSSL_free(der);
  ASN1_UTF8STRING_free(s);
  return out;
}

void add_alt_names(X509* cert, const CertificateOptions& options) {
  const auto& uris = options.uri_sans;
  const auto& emails = options.email_sans;
  if (uris.empty() && emails.empty() && options.dns_sans.empty() && options.ip_sans.empty()) {
    return;
  }
  GENERAL_NAMES* names = sk_GENERAL_NAME_new_null();
  // GENERAL_NAME_set0_value hands `value` to the name and the push hands the name to the stack, so
  // GENERAL_NAMES_free at the end releases all of them.
  const auto push = [&](int type, const std::string& text) {
    ASN1_IA5STRING* value = ASN1_IA5STRING_new();
    ASN1_STRING_set(value, text.data(), static_cast<int>(text.size()));
    GENERAL_NAME* name = GENERAL_NAME_new();
    GENERAL_NAME_set0_value(name, type, value);
    sk_GENERAL_NAME_push(names, name);
  };
  // Names go into the SAN in a fixed order: URIs, e-mail addresses, DNS names, then IP addresses.
  for (const auto& uri : uris) push(GEN_URI, uri);
  for (const auto& email : emails) push(GEN_EMAIL, email);
  for (const auto& dns : options.dns_sans) push(GEN_DNS, dns);
  for (const auto& ip : options.ip_sans) {
    ASN1_OCTET_STRING* value = a2i_IPADDRESS(ip.c_str());
    if (value == nullptr) fail_openssl("parse IP address " + ip);
    GENERAL_NAME* name = GENERAL_NAME_new();
    GENERAL_NAME_set0_value(name, GEN_IPADD, value);
    sk_GENERAL_NAME_push(names, name);
  }
  // Keyless-signer certificates have an empty subject name, so the SAN is critical.
  if (X509_add1_ext_i2d(cert, NID_subject_alt_name, names, 1, X509V3_ADD_DEFAULT) != 1) {
    fail_openssl("add subject alternative names");
  }
  // The add1 call stored its own encoding of the names, so the stack is freed here.
  GENERAL_NAMES_free(names);
}

void write_file(const std::filesystem::path& path, const std::string& content) {
  // Truncates any existing file; the stream state is checked only after the write, which catches
  // both open and write failures.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("test PKI: cannot write " + path.string());
}

std::string read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads as an empty string.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int64_t unix_now() {
  // Whole seconds of the system clock, truncated.
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// ---- TestKey

TestKey TestKey::Generate(KeyType type) {
  // Uses OpenSSL 3's one-call key generation; RSA keys are 2048 bits, the size passed as size_t as
  // the variadic call reads it, and copies of the returned TestKey share the same EVP_PKEY through
  // the shared_ptr.
  EVP_PKEY* key = nullptr;
  switch (type) {
    case KeyType::ed25519:
      key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
      break;
    case KeyType::ecdsa_p256:
      key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
      break;
    case KeyType::ecdsa_p384:
      key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-384");
      break;
    case KeyType::rsa:
      key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048));
      break;
  }
  if (key == nullptr) fail_openssl("generate key");
  TestKey result;
  result.m_type = type;
  result.m_key.reset(key, EVP_PKEY_free);
  return result;
}

std::string TestKey::algorithm() const {
  switch (m_type) {
    case KeyType::ed25519:
      return "ed25519";
    case KeyType::ecdsa_p256:
      return "ecdsa-p256-sha256";
    case KeyType::ecdsa_p384:
      return "ecdsa-p384-sha384";
    case KeyType::rsa:
      return "rsa-pss-sha256";
  }
  // Reached only for a value outside the enumerators.
  return {};
}

std::string TestKey::public_pem() const {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (PEM_write_bio_PUBKEY(bio.get(), get()) != 1) fail_openssl("write public key");
  return bio_text(bio.get());
}

std::string TestKey::private_pem() const {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (PEM_write_bio_PrivateKey(bio.get(), get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    fail_openssl("write private key");
  }
  return bio_text(bio.get());
}

std::string TestKey::public_der() const {
  unsigned char* der = nullptr;
  // i2d_PUBKEY allocates the SubjectPublicKeyInfo encoding, which is freed once copied.
  const int length = i2d_PUBKEY(get(), &der);
  if (length <= 0) fail_openssl("encode public key");
  std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(length));
  OPENSSL_free(der);
  return out;
}

std::string TestKey::fingerprint() const { return util::Sha256Hex(public_der()); }

std::string TestKey::sign_digest(std::string_view digest, int rsa_salt_length) const {
  // Ed25519 signs the digest bytes as the message in one DigestSign call with no separate hash,
  // and its signature is always 64 bytes.
  if (m_type == KeyType::ed25519) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    size_t length = 64;
    std::string signature(length, '\0');
    const bool ok = EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, get()) == 1 &&
                    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &length,
                                   bytes(digest), digest.size()) == 1;
    EVP_MD_CTX_free(ctx);
    if (!ok) fail_openssl("Ed25519 sign");
    signature.resize(length);
    return signature;
  }
  // The other types sign the digest as an already computed hash with EVP_PKEY_sign; ECDSA gets no
  // hash set here, so its input is signed at whatever length it has.
  PKeyCtxPtr ctx(EVP_PKEY_CTX_new(get(), nullptr));
  if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1) fail_openssl("sign init");
  if (m_type == KeyType::rsa) {
    if (EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PSS_PADDING) != 1 ||
        EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) != 1 ||
        EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), EVP_sha256()) != 1 ||
        EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx.get(), rsa_salt_length) != 1) {
      fail_openssl("RSA-PSS parameters");
    }
  }
  size_t length = 0;
  // The first call, with no output buffer, only reports the largest signature size.
  if (EVP_PKEY_sign(ctx.get(), nullptr, &length, bytes(digest), digest.size()) != 1) {
    fail_openssl("sign size");
  }
  std::string signature(length, '\0');
  if (EVP_PKEY_sign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                    bytes(digest), digest.size()) != 1) {
    fail_openssl("sign");
  }
  // ECDSA's DER signatures can be shorter than the reported maximum, so the string is cut to the
  // length actually written.
  signature.resize(length);
  return signature;
}

// ---- TestCertificate

TestCertificate::TestCertificate(X509* cert, TestKey key)
    : m_cert(cert, X509_free), m_key(std::move(key)) {}

std::string TestCertificate::pem() const {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (PEM_write_bio_X509(bio.get(), get()) != 1) fail_openssl("write certificate");
  return bio_text(bio.get());
}

std::string TestCertificate::der() const {
  unsigned char* der = nullptr;
  const int length = i2d_X509(get(), &der);
  if (length <= 0) fail_openssl("encode certificate");
  std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(length));
  OPENSSL_free(der);
  return out;
}

std::string TestCertificate::base64_der() const { return util::Base64Encode(der()); }

TestCertificate IssueCertificate(const CertificateOptions& options, const TestKey& subject_key,
                                 const TestCertificate* issuer) {
  X509* cert = X509_new();
  // The version field counts from zero, so 2 makes an X.509 v3 certificate, which extensions
  // require.
  X509_set_version(cert, 2);
  uint64_t serial = 0;
  RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof serial);
  // Shifting right by one keeps the random serial below 2^63; for example all-ones bytes become
  // 0x7FFF...FF.
  ASN1_INTEGER_set_uint64(X509_get_serialNumber(cert), serial >> 1);

  X509_NAME* name = X509_NAME_new();
  // An empty common name leaves the subject name empty, as keyless leaves have it.
  if (!options.common_name.empty()) {
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, bytes(options.common_name), -1, -1, 0);
  }
  X509_set_subject_name(cert, name);
  // The subject and issuer are set from `name` before it is freed; a self-signed certificate names
  // itself as issuer.
  X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer->get()) : name);
  X509_NAME_free(name);

  const int64_t now = unix_now();
  ASN1_TIME_set(X509_getm_notBefore(cert),
                static_cast<time_t>(options.not_before ? options.not_before : now - 3600));
  ASN1_TIME_set(
      X509_getm_notAfter(cert),
      static_cast<time_t>(options.not_after ? options.not_after : now + 10 * 365 * 86400));
  X509_set_pubkey(cert, subject_key.get());

  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // With no issuer the context names the certificate itself as issuer, so the authority key
  // identifier is drawn from its own key.
  X509V3_set_ctx(&ctx, issuer ? issuer->get() : cert, cert, nullptr, nullptr, 0);
  add_extension(cert, &ctx, NID_basic_constraints,
                options.ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
  add_extension(cert, &ctx, NID_key_usage,
                options.ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature");
  add_extension(cert, &ctx, NID_subject_key_identifier, "hash");
  add_extension(cert, &ctx, NID_authority_key_identifier, "keyid:always");
  if (!options.extended_key_usage.empty()) {
    // Builds OpenSSL's list syntax: {"timeStamping"} with the critical flag gives
    // "critical,timeStamping", and {"codeSigning","timeStamping"} without it gives
    // "codeSigning,timeStamping".
    std::string value = options.critical_extended_key_usage ? "critical" : "";
    for (const auto& usage : options.extended_key_usage) {
      if (!value.empty()) value += ",";
      value += usage;
    }
    add_extension(cert, &ctx, NID_ext_key_usage, value);
  }
  add_alt_names(cert, options);
  if (options.issuer_raw) add_raw_extension(cert, "1.3.6.1.4.1.57264.1.1", *options.issuer_raw);
  if (options.issuer_utf8) {
    add_raw_extension(cert, "1.3.6.1.4.1.57264.1.8", der_utf8_string(*options.issuer_utf8));
  }

  const TestKey& signer = issuer ? issuer->key() : subject_key;
  // Ed25519 takes no separate digest in X509_sign, so the digest must be null; every other key
  // type signs with SHA-256.
  const EVP_MD* md = signer.type() == KeyType::ed25519 ? nullptr : EVP_sha256();
  if (X509_sign(cert, signer.get(), md) <= 0) fail_openssl("sign certificate");
  // The subject key is stored with the certificate, so signing with key() uses the certified key.
  return TestCertificate(cert, subject_key);
}

// ---- TestPKI

TestPKI::TestPKI(std::filesystem::path dir) : m_dir(std::move(dir)) {}

std::string TestPKI::write(const std::string& name, const std::string& content) const {
  const auto path = m_dir / name;
  // Parent directories are created, so names with subdirectories like "keys/ed25519.pub" work; an
  // existing file is overwritten.
  std::filesystem::create_directories(path.parent_path());
  write_file(path, content);
  return path.string();
}

const TestKey& TestPKI::key(KeyType type) {
  auto it = m_keys.find(type);
  // Keys live in a std::map, whose elements never move, so returned references stay valid for the
  // TestPKI's lifetime.
  if (it == m_keys.end()) it = m_keys.emplace(type, TestKey::Generate(type)).first;
  return it->second;
}

std::string TestPKI::public_key_path(KeyType type) {
  const TestKey& k = key(type);
  // The file is named after the algorithm, e.g. "keys/ecdsa-p256-sha256.pub", and rewritten on
  // each call.
  return write("keys/" + k.algorithm() + ".pub", k.public_pem());
}

void TestPKI::ensure_fulcio() {
  // Both certificates are made together, so checking the root alone is enough.
  if (m_fulcio_root) return;
  CertificateOptions root_options;
  root_options.common_name = "sigstore-test-root";
  root_options.ca = true;
  m_fulcio_root = IssueCertificate(root_options, TestKey::Generate(KeyType::ecdsa_p256), nullptr);
  CertificateOptions intermediate_options;
  intermediate_options.common_name = "sigstore-test-intermediate";
  intermediate_options.ca = true;
  intermediate_options.extended_key_usage = {"codeSigning"};
  m_fulcio_intermediate = IssueCertificate(intermediate_options,
                                           TestKey::Generate(KeyType::ecdsa_p256), &*m_fulcio_root);
}

const TestCertificate& TestPKI::fulcio_root() {
  ensure_fulcio();
  return *m_fulcio_root;
}

const TestCertificate& TestPKI::fulcio_intermediate() {
  ensure_fulcio();
  return *m_fulcio_intermediate;
}

std::string TestPKI::fulcio_bundle_path() {
  ensure_fulcio();
  // Root first, then intermediate, concatenated as PEM.
  return write("fulcio/bundle.pem", m_fulcio_root->pem() + m_fulcio_intermediate->pem());
}

TestCertificate TestPKI::IssueFulcioLeaf(const LeafOptions& options) {
  ensure_fulcio();
  CertificateOptions leaf;
  leaf.uri_sans = options.uri_sans;
  leaf.email_sans = options.email_sans;
  leaf.issuer_raw = options.issuer_raw;
  leaf.issuer_utf8 = options.issuer_utf8;
  leaf.extended_key_usage = {"codeSigning"};
  const int64_t now = unix_now();
  // Zero bounds are replaced here, so IssueCertificate's ten-year default never applies to leaves;
  // leaves get no common name and are not CA certificates.
  leaf.not_before = options.not_before ? options.not_before : now - 3600;
  leaf.not_after = options.not_after ? options.not_after : now + 600;
  return IssueCertificate(leaf, TestKey::Generate(options.key), &*m_fulcio_intermediate);
}

const TestKey& TestPKI::rekor_key() {
  // Made on the first call; every later call returns the same key.
  if (!m_rekor_key) m_rekor_key = TestKey::Generate(KeyType::ecdsa_p256);
  return *m_rekor_key;
}

std::string TestPKI::rekor_public_key_path() {
  return write("rekor/rekor.pub", rekor_key().public_pem());
}

void TestPKI::ensure_tsa() {
  if (m_tsa_root) return;
  CertificateOptions root_options;
  root_options.common_name = "test-tsa-root";
  root_options.ca = true;
  m_tsa_root = IssueCertificate(root_options, TestKey::Generate(KeyType::ecdsa_p256), nullptr);
  CertificateOptions signer_options;
  signer_options.common_name = "test-tsa";
  signer_options.extended_key_usage = {"timeStamping"};
  signer_options.critical_extended_key_usage = true;
  m_tsa_signer =
      IssueCertificate(signer_options, TestKey::Generate(KeyType::ecdsa_p256), &*m_tsa_root);

  const std::filesystem::path dir = m_dir / "tsa";
  std::filesystem::create_directories(dir);
  // These files are what tsa.cnf refers to through `$dir`; chain.pem holds the signer then the
  // root.
  write_file(dir / "signer.key", m_tsa_signer->key().private_pem());
  write_file(dir / "signer.crt", m_tsa_signer->pem());
  write_file(dir / "chain.pem", m_tsa_signer->pem() + m_tsa_root->pem());
  // The hex serial file that `openssl ts -reply` reads and advances for each reply.
  write_file(dir / "serial", "01\n");
  write_file(dir / "tsa.cnf",
             "[ tsa ]\n"
             "default_tsa = tsa_config\n"
             "[ tsa_config ]\n"
             "dir = " +
                 dir.string() +
                 "\n"
                 "serial = $dir/serial\n"
                 "crypto_device = builtin\n"
                 "signer_cert = $dir/signer.crt\n"
                 "certs = $dir/chain.pem\n"
                 "signer_key = $dir/signer.key\n"
                 "signer_digest = sha256\n"
                 "default_policy = 1.2.3.4.1\n"
                 "other_policies = 1.2.3.4.5\n"
                 "digests = sha1, sha256, sha384, sha512\n"
                 "accuracy = secs:1\n"
                 "ordering = yes\n"
                 "tsa_name = yes\n"
                 "ess_cert_id_chain = no\n"
                 "ess_cert_id_alg = sha256\n");
}

const TestCertificate& TestPKI::tsa_root() {
  ensure_tsa();
  return *m_tsa_root;
}

const TestCertificate& TestPKI::tsa_signer() {
  ensure_tsa();
  return *m_tsa_signer;
}

std::string TestPKI::tsa_root_path() { return write("tsa/root.pem", tsa_root().pem()); }

std::string TestPKI::TimestampToken(std::string_view digest, std::string_view hash,
                                    bool full_response) {
  ensure_tsa();
  const std::filesystem::path dir = m_dir / "tsa";
  // The counter gives each call its own file pair, e.g. the first call writes request-1.tsq and
  // reply-1.tsr.
  const std::string n = std::to_string(++m_tsa_requests);
  const std::string query = (dir / fmt::format("request-{}.tsq", n)).string();
  const std::string reply = (dir / fmt::format("reply-{}.tsr", n)).string();
  const auto run = [](std::vector<std::string> argv) {
    util::ProcessOptions options;
    options.argv = std::move(argv);
    options.timeout = std::chrono::seconds(30);
    auto result = util::RunProcess(options);
    // A process that could not be run and one that exited unsuccessfully both throw, the latter
    // with openssl's stderr.
    if (!result) throw std::runtime_error("test PKI: " + result.error().message());
    if (!result->success()) {
      throw std::runtime_error("test PKI: openssl ts failed: " + result->stderr_data);
    }
  };
  // The digest is passed in hex; `-cert` asks for the TSA's signing certificate to be included in
  // the token.
  run({"openssl", "ts", "-query", "-digest", util::HexEncode(digest), fmt::format("-{}", hash),
       "-cert", "-out", query});
  std::vector<std::string> argv = {
      "openssl",    "ts",  "-reply", "-config", (dir / "tsa.cnf").string(),
      "-queryfile", query, "-out",   reply};
  // Without `-token_out` the reply file holds the whole TimeStampResp; with it, only the token.
  if (!full_response) argv.push_back("-token_out");
  run(argv);
  return read_whole_file(reply);
}

}  // namespace tessaline::testing
