#pragma once
// The machine id: 16 bytes, computed once per lifetime of the shared id block (from the
// first process of this executable to the last) and copied by every later call, in this
// or another process of the same executable file.
//
// Once-only guard: the state word of the shared block goes 0 -> 255 (being computed) -> 1
// (ready) with atomic operations. A caller that finds 255 waits for 1. When the computing
// process died half-way (the word then stays 255 while other processes of the executable
// still run), or on Windows another program that maps the executable wrote 255 there, the
// wait ends after kHolderWait and the caller computes the id itself, leaving the block
// alone; later calls in the process do not wait again. kHolderWait is short: a live holder
// waited for in vain costs a second computation of the same id, while every start could
// otherwise lose the whole wait to a word that never changes.
//
// What the block holds is checked, as any process of the executable may write it: a state
// the guard never writes, or the ready state over an all-zero id, means the block is not
// used and the id is computed locally at once. At worst a foreign writer changes the id
// this process sees; it never stalls it.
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

inline constexpr std::chrono::milliseconds kHolderWait{2000};

// Fills the 16 bytes; always true.
bool GetSeqID(unsigned char id[16]);
// 32 lowercase hexadecimal digits.
std::string GetSeqIDHex();

// The guard on a given block with a given wait (tests).
std::array<std::uint8_t, 16> GetSeqIDThrough(platform::SharedIdBlock& block, std::chrono::milliseconds holderWait);

}  // namespace KDMacID
