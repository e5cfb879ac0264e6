// Owning handles for OpenSSL objects and the text of OpenSSL's most recent error.
#pragma once

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>

namespace tessaline::verify {

template <auto Free>
struct OpenSSLDeleter {
  template <typename T>
  void operator()(T* p) const {
    Free(p);
  }
};

using EVPPKeyPtr = std::unique_ptr<EVP_PKEY, OpenSSLDeleter<EVP_PKEY_free>>;
using EVPPKeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, OpenSSLDeleter<EVP_PKEY_CTX_free>>;
using EVPMDCtxPtr = std::unique_ptr<EVP_MD_CTX, OpenSSLDeleter<EVP_MD_CTX_free>>;
using X509Ptr = std::unique_ptr<X509, OpenSSLDeleter<X509_free>>;
using X509StorePtr = std::unique_ptr<X509_STORE, OpenSSLDeleter<X509_STORE_free>>;
using X509StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, OpenSSLDeleter<X509_STORE_CTX_free>>;
using GeneralNamesPtr = std::unique_ptr<GENERAL_NAMES, OpenSSLDeleter<GENERAL_NAMES_free>>;
using ASN1TypePtr = std::unique_ptr<ASN1_TYPE, OpenSSLDeleter<ASN1_TYPE_free>>;
using BIOPtr = std::unique_ptr<BIO, OpenSSLDeleter<BIO_free_all>>;
using PKCS7Ptr = std::unique_ptr<PKCS7, OpenSSLDeleter<PKCS7_free>>;
using TSRespPtr = std::unique_ptr<TS_RESP, OpenSSLDeleter<TS_RESP_free>>;
using TSTInfoPtr = std::unique_ptr<TS_TST_INFO, OpenSSLDeleter<TS_TST_INFO_free>>;
using TSVerifyCtxPtr = std::unique_ptr<TS_VERIFY_CTX, OpenSSLDeleter<TS_VERIFY_CTX_free>>;

// The reason text of the most recent error in OpenSSL's per-thread queue ("unknown error" when
// the queue is empty); the queue is cleared.
std::string OpenSSLErrorText();

}  // namespace tessaline::verify
