#pragma once
// The machine id's shared block (the `.KDGuid` section): 512 bytes shared by every process
// started from the same executable file, zeroed when the first of them opens it and gone
// when the last one closes it. Bytes 0-15 hold the id, bytes 16-19 the state word.
//
// Linux: POSIX shared memory named after the executable's device and inode. Every process
// holding the block keeps a shared lock on it; the one that finds no other holder resets it
// (a block left by processes that were killed is not trusted) and the last one to close it
// removes the name. Only this user's blocks are used: one is made exclusively (0600), and a
// file found under the name is opened only when it is a regular file this user owns with
// mode 0600; anything else (another user's file planted in the shared folder) is left
// untouched and there is no block.
//
// Windows: the image's shared section, which any process mapping the executable, of any
// user, can write: what it holds is a claim to check, never a trusted value.
//
// Threads: the state word is changed only with the atomic operations below, which also
// order the id bytes: the id written before an exchange is seen by whoever reads the new
// state.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace platform {

class SharedIdBlock {
 public:
  static constexpr std::size_t kSize = 512;

  // The block of the running executable. nullopt when shared memory is unavailable or the
  // name is taken by a file that is not this user's.
  static std::optional<SharedIdBlock> OpenForExecutable();
  // The block of another executable file (tests); nullopt when it cannot be opened.
  static std::optional<SharedIdBlock> OpenForFile(const std::string& hostPath);

  SharedIdBlock(SharedIdBlock&& other) noexcept;
  SharedIdBlock& operator=(SharedIdBlock&& other) noexcept;
  SharedIdBlock(const SharedIdBlock&) = delete;
  SharedIdBlock& operator=(const SharedIdBlock&) = delete;
  ~SharedIdBlock();

  // InterlockedCompareExchange: stores `desired` when the word holds `expected`; returns
  // the value it held.
  std::uint32_t CompareExchangeState(std::uint32_t expected, std::uint32_t desired);
  // InterlockedExchange: returns the value it held.
  std::uint32_t ExchangeState(std::uint32_t value);
  std::uint32_t ReadState() const;

  std::array<std::uint8_t, 16> ReadId() const;
  void WriteId(const std::array<std::uint8_t, 16>& id);

 private:
  SharedIdBlock(int fd, void* memory, std::string name) : fd_(fd), memory_(memory), name_(std::move(name)) {}
  void Release() noexcept;

  int fd_ = -1;
  void* memory_ = nullptr;
  std::string name_;
};

}  // namespace platform
