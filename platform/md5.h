#pragma once
// MD5 (RFC 1321).
#include <array>
#include <cstddef>
#include <cstdint>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace platform {

class Md5 {
 public:
  Md5();
  ~Md5();
  Md5(Md5&&) noexcept;
  Md5& operator=(Md5&&) noexcept;
  void Update(const void* data, std::size_t size);
  std::array<std::uint8_t, 16> Final();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// MD5 of a stream computed on a thread of its own, so hashing overlaps whatever produces the
// bytes (a download on another core). Update copies the bytes and returns at once unless
// kMaxQueued bytes are already waiting, which bounds the memory it holds.
//
// Threads: Update and HexFinal are called from one thread; the hashing thread is private.
class BackgroundMd5 {
 public:
  static constexpr std::size_t kMaxQueued = 32u << 20;
  static constexpr std::size_t kBlock = 1u << 20;

  BackgroundMd5();
  ~BackgroundMd5();
  BackgroundMd5(const BackgroundMd5&) = delete;
  BackgroundMd5& operator=(const BackgroundMd5&) = delete;

  void Update(std::string_view bytes);
  // The digest of every byte given, in order (32 lowercase hexadecimal digits); waits for
  // the queue to drain. Call once.
  std::string HexFinal();

 private:
  void Hash();
  void Flush();

  std::string pending_;  // the caller's thread: bytes not yet handed to the hashing thread

  Md5 md5_;  // hashing thread only, until HexFinal has joined it
  std::mutex mutex_;
  std::condition_variable changed_;
  static constexpr std::size_t kSpareBlocks = 4;
  std::deque<std::string> queue_;  // guarded by mutex_
  std::vector<std::string> spare_;  // emptied blocks, guarded by mutex_
  std::size_t queued_ = 0;         // guarded by mutex_
  bool closed_ = false;            // guarded by mutex_
  std::thread worker_;
};

// 32 lowercase hexadecimal digits.
std::string HexDigest(const std::array<std::uint8_t, 16>& digest);
std::string HexMd5(const void* data, std::size_t size);

}  // namespace platform
