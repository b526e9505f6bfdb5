#pragma once
// A test certificate authority made at start-up and a server certificate it signs for the
// distribution service's host names. Nothing is kept beyond the process but the CA's PEM.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace distserver {

struct X509Deleter {
  void operator()(X509* p) const { X509_free(p); }
};
struct PkeyDeleter {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};

struct TestPki {
  std::unique_ptr<X509, X509Deleter> serverCert;
  std::unique_ptr<EVP_PKEY, PkeyDeleter> serverKey;
  std::string caPem;  // the CA certificate a client is to trust
};

// nullopt with *error when OpenSSL refuses a step.
std::optional<TestPki> MakeTestPki(const std::vector<std::string>& hostNames, std::string* error);

}  // namespace distserver
