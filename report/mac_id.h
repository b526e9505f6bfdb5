#pragma once
// The machine id: 16 bytes, computed once per lifetime of the shared id block (from the
// first process of this executable to the last) and copied by every later call, in this
// or another process of the same executable file.
//
// Once-only guard: the state word of the shared block goes 0 -> 255 (being computed) -> 1
// (ready) with atomic operations. A caller that finds 255 waits for 1. When the computing
// process died half-way (the word then stays 255 while other processes of the executable
// still run) the wait ends after kHolderWait and the caller computes the id itself,
// leaving the block alone. kHolderWait is 40 s: longer than the slowest computation (the
// identify requests to at most 16 disks, each limited to 2 s), so a live but slow holder
// is never duplicated, and short enough that a dead one delays start-up only once per
// process.
//
// Threads: any thread may call; a process without shared memory guards the computation
// with a process-local once flag instead.
#include <array>
#include <chrono>
#include <cstdint>
#include <string>

namespace platform {
class SharedIdBlock;
}

namespace KDMacID {

inline constexpr std::chrono::milliseconds kHolderWait{40000};

// Fills the 16 bytes; always true.
bool GetSeqID(unsigned char id[16]);
// 32 lowercase hexadecimal digits.
std::string GetSeqIDHex();

// The guard on a given block with a given wait (tests).
std::array<std::uint8_t, 16> GetSeqIDThrough(platform::SharedIdBlock& block, std::chrono::milliseconds holderWait);

}  // namespace KDMacID
