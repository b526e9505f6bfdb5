#pragma once
// The MD5 primitive under platform::Md5, one implementation per system (OpenSSL on Linux,
// CNG on Windows). Internal to platform/: the rest of the program uses platform/md5.h.
#include <array>
#include <cstdint>
#include <memory>
#include <span>

namespace platform {

class Md5Digest {
 public:
  // Throws std::bad_alloc when the system cannot provide an MD5 context.
  Md5Digest();
  ~Md5Digest();
  Md5Digest(Md5Digest&&) noexcept;
  Md5Digest& operator=(Md5Digest&&) noexcept;
  Md5Digest(const Md5Digest&) = delete;
  Md5Digest& operator=(const Md5Digest&) = delete;

  void Update(std::span<const std::uint8_t> bytes);
  // The digest of every byte given. Call once; the object takes no more bytes after it.
  std::array<std::uint8_t, 16> Final();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

}  // namespace platform
