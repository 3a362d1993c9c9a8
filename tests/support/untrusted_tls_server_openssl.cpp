#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

#include "support/test_gateway.hpp"
#include "support/tls_server_openssl.hpp"

// Built where OpenSSL is (not in the Windows build, whose HTTPS checks run against a server on
// the build machine: scripts/test-windows.sh).

namespace mibu::testing {

// ---- HTTPS with an untrusted certificate ---------------------------------------------------

namespace {

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertDeleter {
  void operator()(X509* cert) const { X509_free(cert); }
};

std::unique_ptr<X509, CertDeleter> self_signed_certificate(EVP_PKEY* key) {
  std::unique_ptr<X509, CertDeleter> cert(X509_new());
  bool ok = cert && X509_set_version(cert.get(), 2) == 1 &&
            ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1) == 1 &&
            X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) != nullptr &&
            X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600) != nullptr &&
            X509_set_pubkey(cert.get(), key) == 1;
  X509_NAME* name = ok ? X509_get_subject_name(cert.get()) : nullptr;
  ok = ok &&
       X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                  reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                                  0) == 1 &&
       X509_set_issuer_name(cert.get(), name) == 1;
  if (ok) {
    // The name matches, so the only fault a client can find is that nobody vouches for it.
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, cert.get(), cert.get(), nullptr, nullptr, 0);
    X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_alt_name, "IP:127.0.0.1");
    ok = san != nullptr && X509_add_ext(cert.get(), san, -1) == 1;
    X509_EXTENSION_free(san);
  }
  ok = ok && X509_sign(cert.get(), key, EVP_sha256()) > 0;
  if (!ok) {
    throw std::runtime_error("cannot make a test certificate");
  }
  return cert;
}

}  // namespace

struct UntrustedTlsServer::State : RunningTlsServer {
  using RunningTlsServer::RunningTlsServer;
};

UntrustedTlsServer::UntrustedTlsServer() {
  std::unique_ptr<EVP_PKEY, KeyDeleter> key(EVP_EC_gen("P-256"));
  if (!key) {
    throw std::runtime_error("cannot make a test key");
  }
  auto cert = self_signed_certificate(key.get());
  // The server takes its own references to the certificate and key.
  state_ = std::make_unique<State>(std::make_unique<httplib::SSLServer>(cert.get(), key.get()),
                                   ok_envelope(), "with a self-signed certificate");
}

UntrustedTlsServer::~UntrustedTlsServer() = default;

std::string UntrustedTlsServer::base_url() const {
  return state_->base_url();
}

std::size_t UntrustedTlsServer::count() const {
  return state_->count();
}

}  // namespace mibu::testing
