// The block's contents, the same on every host: the id in bytes 0..15, the state word at 16.
#include "platform/shared_id_block.h"

#include <atomic>
#include <cstring>

namespace platform {

namespace {

constexpr std::size_t kStateOffset = 16;
static_assert(std::atomic_ref<std::uint32_t>::is_always_lock_free);

std::atomic_ref<std::uint32_t> StateWord(void* memory) {
  return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(static_cast<char*>(memory) + kStateOffset));
}

}  // namespace

std::uint32_t SharedIdBlock::CompareExchangeState(std::uint32_t expected, std::uint32_t desired) {
  StateWord(memory_).compare_exchange_strong(expected, desired, std::memory_order_acq_rel);
  return expected;
}

std::uint32_t SharedIdBlock::ExchangeState(std::uint32_t value) {
  return StateWord(memory_).exchange(value, std::memory_order_acq_rel);
}

std::uint32_t SharedIdBlock::ReadState() const { return StateWord(memory_).load(std::memory_order_acquire); }

std::array<std::uint8_t, 16> SharedIdBlock::ReadId() const {
  std::array<std::uint8_t, 16> id{};
  std::memcpy(id.data(), memory_, id.size());
  return id;
}

void SharedIdBlock::WriteId(const std::array<std::uint8_t, 16>& id) { std::memcpy(memory_, id.data(), id.size()); }

}  // namespace platform
