// What every host shares: ownership of the mapping (each host's Release undoes it) and the
// block's contents, the id in bytes 0..15 and the state word at 16.
#include "platform/shared_id_block.h"

#include <atomic>
#include <cstring>
#include <utility>

namespace platform {

namespace {

constexpr std::size_t kStateOffset = 16;
// The word lives in memory mapped into several processes, so its atomic operations must not rely
// on a lock held inside one process.
static_assert(std::atomic_ref<std::uint32_t>::is_always_lock_free);

std::atomic_ref<std::uint32_t> StateWord(void* memory) {
  // Bytes 16..19, directly after the 16-byte id at the start of the mapping.
  return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(static_cast<char*>(memory) + kStateOffset));
}

}  // namespace

SharedIdBlock::SharedIdBlock(SharedIdBlock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), memory_(std::exchange(other.memory_, nullptr)), name_(std::move(other.name_)) {}

SharedIdBlock& SharedIdBlock::operator=(SharedIdBlock&& other) noexcept {
  if (this != &other) {
    // The current mapping is let go before taking over, and the source is left with fd_ -1 and
    // memory_ null.
    Release();
    fd_ = std::exchange(other.fd_, -1);
    memory_ = std::exchange(other.memory_, nullptr);
    name_ = std::move(other.name_);
  }
  return *this;
}

SharedIdBlock::~SharedIdBlock() { Release(); }

std::uint32_t SharedIdBlock::CompareExchangeState(std::uint32_t expected, std::uint32_t desired) {
  // On failure compare_exchange_strong stores the current value into expected, and on success
  // leaves it unchanged, so expected is the prior value either way. For example, word 2, expected
  // 0, desired 1 returns 2 and the word stays 2.
  StateWord(memory_).compare_exchange_strong(expected, desired, std::memory_order_acq_rel);
  return expected;
}

std::uint32_t SharedIdBlock::ExchangeState(std::uint32_t value) {
  return StateWord(memory_).exchange(value, std::memory_order_acq_rel);
}

// Acquire pairs with the acq_rel exchanges, so id bytes written before a state change are visible
// after reading the new state.
std::uint32_t SharedIdBlock::ReadState() const { return StateWord(memory_).load(std::memory_order_acquire); }

std::array<std::uint8_t, 16> SharedIdBlock::ReadId() const {
  std::array<std::uint8_t, 16> id{};
  // A plain byte copy; its ordering comes only from the state word's atomics.
  std::memcpy(id.data(), memory_, id.size());
  return id;
}

void SharedIdBlock::WriteId(const std::array<std::uint8_t, 16>& id) { std::memcpy(memory_, id.data(), id.size()); }

}  // namespace platform
