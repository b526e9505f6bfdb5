#include "report/mac_id.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/hex.h"
#include "platform/shared_id_block.h"
#include "report/seq_id_generator.h"

namespace KDMacID {

namespace {

constexpr std::uint32_t kStateNone = 0;
constexpr std::uint32_t kStateBusy = 255;
constexpr std::uint32_t kStateReady = 1;

// Set once a holder of the process's block was given up on: later calls do not wait again.
std::atomic<bool> g_holderLost{false};

platform::SharedIdBlock* ProcessBlock() {
  static std::optional<platform::SharedIdBlock> block = platform::SharedIdBlock::OpenForExecutable();
  return block ? &*block : nullptr;
}

// The id of a process that could not use the shared block, or whose holder died.
std::array<std::uint8_t, 16> LocalId() {
  static std::once_flag once;
  static std::array<std::uint8_t, 16> id{};
  std::call_once(once, [] { CSeqIDGenerator().Generate(id); });
  return id;
}

}  // namespace

std::array<std::uint8_t, 16> GetSeqIDThrough(platform::SharedIdBlock& block, std::chrono::milliseconds holderWait) {
  std::uint32_t state = block.CompareExchangeState(kStateNone, kStateBusy);
  if (state == kStateNone) {
    std::array<std::uint8_t, 16> id{};
    CSeqIDGenerator().Generate(id);
    block.WriteId(id);
    block.ExchangeState(kStateReady);
    return id;
  }
  const auto deadline = std::chrono::steady_clock::now() + holderWait;
  for (unsigned spins = 0; state == kStateBusy; ++spins, state = block.ReadState()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      g_holderLost.store(true);
      return LocalId();
    }
    if (spins < 64) {
      std::this_thread::yield();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // A state the guard never writes, or a ready block without an id (an MD5 digest is never
  // all zeros), was written by someone else: the block is not used.
  if (state != kStateReady) return LocalId();
  const std::array<std::uint8_t, 16> id = block.ReadId();
  if (id == std::array<std::uint8_t, 16>{}) return LocalId();
  return id;
}

bool GetSeqID(unsigned char id[16]) {
  platform::SharedIdBlock* block = ProcessBlock();
  const std::array<std::uint8_t, 16> value =
      block && !g_holderLost.load() ? GetSeqIDThrough(*block, kHolderWait) : LocalId();
  std::memcpy(id, value.data(), value.size());
  return true;
}

std::string GetSeqIDHex() {
  unsigned char id[16];
  GetSeqID(id);
  return platform::HexEncode(id, sizeof id);
}

}  // namespace KDMacID
