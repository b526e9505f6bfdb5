/*
 * Computes MD5 through OpenSSL's EVP interface: the constructor creates and initializes the
 * context, Update feeds bytes, and Final fills a 16-byte digest. The context sits behind a
 * unique_ptr whose struct frees it, so moves only transfer ownership.
 */
#include "platform/md5_digest.h"

#include <openssl/evp.h>

#include <new>

namespace platform {

struct Md5Digest::Context {
  EVP_MD_CTX* ctx = nullptr;
  ~Context() { EVP_MD_CTX_free(ctx); }
};

Md5Digest::Md5Digest() : context_(std::make_unique<Context>()) {
  context_->ctx = EVP_MD_CTX_new();
  if (context_->ctx == nullptr || EVP_DigestInit_ex(context_->ctx, EVP_md5(), nullptr) != 1) {
    // Members are destroyed when the constructor throws, so a context that was created is still
    // freed.
    throw std::bad_alloc();
  }
}

Md5Digest::~Md5Digest() = default;
Md5Digest::Md5Digest(Md5Digest&&) noexcept = default;
Md5Digest& Md5Digest::operator=(Md5Digest&&) noexcept = default;

void Md5Digest::Update(std::span<const std::uint8_t> bytes) {
  if (!bytes.empty()) EVP_DigestUpdate(context_->ctx, bytes.data(), bytes.size());
}

std::array<std::uint8_t, 16> Md5Digest::Final() {
  std::array<std::uint8_t, 16> digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(context_->ctx, digest.data(), &length);
  return digest;
}

}  // namespace platform
