#include "platform/win32/windows_api.h"

#include <bcrypt.h>

#include <algorithm>
#include <new>

#include "platform/md5_digest.h"

namespace platform {

namespace {

bool Succeeded(NTSTATUS status) { return status >= 0; }

// The algorithm provider is opened once and kept for the life of the process: opening it
// is the costly part, and one provider serves any number of hash objects on any thread.
BCRYPT_ALG_HANDLE Md5Provider() {
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE opened = nullptr;
    return Succeeded(::BCryptOpenAlgorithmProvider(&opened, BCRYPT_MD5_ALGORITHM, nullptr, 0)) ? opened
                                                                                              : nullptr;
  }();
  return provider;
}

}  // namespace

struct Md5Digest::Context {
  BCRYPT_HASH_HANDLE hash = nullptr;
  ~Context() {
    if (hash != nullptr) ::BCryptDestroyHash(hash);
  }
};

// The hash object's memory is left to the system (allowed since Windows 7).
Md5Digest::Md5Digest() : context_(std::make_unique<Context>()) {
  BCRYPT_ALG_HANDLE provider = Md5Provider();
  if (provider == nullptr ||
      !Succeeded(::BCryptCreateHash(provider, &context_->hash, nullptr, 0, nullptr, 0, 0))) {
    throw std::bad_alloc();
  }
}

Md5Digest::~Md5Digest() = default;
Md5Digest::Md5Digest(Md5Digest&&) noexcept = default;
Md5Digest& Md5Digest::operator=(Md5Digest&&) noexcept = default;

void Md5Digest::Update(std::span<const std::uint8_t> bytes) {
  // BCryptHashData takes a ULONG count and a non-const pointer it does not write through.
  constexpr std::size_t kMaxChunk = 1u << 30;
  while (!bytes.empty()) {
    const std::size_t chunk = std::min(bytes.size(), kMaxChunk);
    ::BCryptHashData(context_->hash, const_cast<PUCHAR>(bytes.data()), static_cast<ULONG>(chunk), 0);
    bytes = bytes.subspan(chunk);
  }
}

std::array<std::uint8_t, 16> Md5Digest::Final() {
  std::array<std::uint8_t, 16> digest{};
  ::BCryptFinishHash(context_->hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
  return digest;
}

}  // namespace platform
