/*
 * Builds a throwaway test PKI in memory with OpenSSL: two fresh P-256 keys, a self-signed CA
 * certificate, and a server certificate that the CA signs for the given host names. MakeCert fills
 * the serial, validity, names and v3 extensions, then signs with SHA-256. AddExtension builds each
 * extension against the signer, so the key identifier extensions can refer to it. MakeTestPki
 * keeps only the server certificate, the server key and the CA certificate as PEM. The CA key is
 * freed on return.
 */
#include "tools/distserver/tls.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

namespace distserver {

namespace {

using CertPtr = std::unique_ptr<X509, X509Deleter>;
using KeyPtr = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

bool AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // "keyid:always" for the authority key identifier is taken from the issuer set here. That is why
  // the extension lists put subject_key_identifier before it. For the self-signed CA, the issuer
  // is the certificate itself.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) return false;
  const bool ok = X509_add_ext(cert, ext, -1) == 1;
  // X509_add_ext stores its own copy, so the local extension is freed whether or not adding it
  // succeeded.
  X509_EXTENSION_free(ext);
  return ok;
}

// A certificate for `key` named `commonName`, issued by issuer/issuerKey (itself when null).
CertPtr MakeCert(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey,
                 const std::vector<std::pair<int, std::string>>& extensions) {
  CertPtr cert(X509_new());
  if (!cert) return nullptr;
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) return nullptr;
  // Clearing the top bit keeps the 128-bit random serial positive as a DER INTEGER. For example, a
  // first byte of 0xFF becomes 0x7F.
  serial[0] &= 0x7F;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  const bool serialOk = bn && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get())) != nullptr;
  BN_free(bn);
  // Version 2 is X.509 v3 (the field counts from zero). Validity starts 3600 s before now, to
  // allow for clock skew, and ends 604800 s (seven days) after now.
  if (!serialOk || X509_set_version(cert.get(), 2) != 1 ||
      !X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) ||
      !X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600) || X509_set_pubkey(cert.get(), key) != 1) {
    return nullptr;
  }
  X509_NAME* name = X509_get_subject_name(cert.get());
  if (X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Orvo test"), -1,
                                 -1, 0) != 1 ||
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1,
                                 -1, 0) != 1) {
    return nullptr;
  }
  // With no issuer, the certificate names itself as issuer and is signed with its own key.
  X509* signer = issuer ? issuer : cert.get();
  if (X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)) != 1) return nullptr;
  for (const auto& [nid, value] : extensions) {
    if (!AddExtension(cert.get(), signer, nid, value)) return nullptr;
  }
  if (X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256()) <= 0) return nullptr;
  return cert;
}

}  // namespace

std::optional<TestPki> MakeTestPki(const std::vector<std::string>& hostNames, std::string* error) {
  KeyPtr caKey(EVP_EC_gen("P-256"));
  KeyPtr serverKey(EVP_EC_gen("P-256"));
  if (!caKey || !serverKey) {
    *error = "cannot make EC keys";
    return std::nullopt;
  }
  CertPtr ca = MakeCert(caKey.get(), "Orvo test CA", nullptr, nullptr,
                        {{NID_basic_constraints, "critical,CA:TRUE"},
                         {NID_key_usage, "critical,keyCertSign,cRLSign"},
                         {NID_subject_key_identifier, "hash"},
                         {NID_authority_key_identifier, "keyid:always"}});
  if (!ca) {
    *error = "cannot make the CA certificate";
    return std::nullopt;
  }
  std::string san;
  // Host names {"a", "b"} give "DNS:a,DNS:b".
  for (const auto& host : hostNames) san += (san.empty() ? "DNS:" : ",DNS:") + host;
  // The common name is the first host name, or "localhost" when none is given.
  CertPtr server = MakeCert(serverKey.get(), hostNames.empty() ? "localhost" : hostNames.front().c_str(), ca.get(),
                            caKey.get(),
                            {{NID_basic_constraints, "critical,CA:FALSE"},
                             {NID_key_usage, "critical,digitalSignature"},
                             {NID_ext_key_usage, "serverAuth"},
                             {NID_subject_alt_name, san},
                             {NID_subject_key_identifier, "hash"},
                             {NID_authority_key_identifier, "keyid:always"}});
  if (!server) {
    *error = "cannot make the server certificate";
    return std::nullopt;
  }
  BIO* bio = BIO_new(BIO_s_mem());
  if (!bio || PEM_write_bio_X509(bio, ca.get()) != 1) {
    BIO_free(bio);
    *error = "cannot write the CA certificate";
    return std::nullopt;
  }
  char* data = nullptr;
  // The pointer refers into the BIO's own buffer, so it is copied into caPem before BIO_free
  // releases it.
  const long size = BIO_get_mem_data(bio, &data);
  TestPki pki;
  pki.caPem.assign(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  // The CA certificate and CA key are dropped at scope end; only the PEM lets a client trust the
  // server certificate.
  pki.serverCert = std::move(server);
  pki.serverKey = std::move(serverKey);
  return pki;
}

}  // namespace distserver
