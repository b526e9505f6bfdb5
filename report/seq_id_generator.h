#pragma once
// Computing the machine id from the hardware factors and remembering it, with a fingerprint
// of each factor, in the profile <AppData>\Vormak\Pronsync\GlobalMgr.db. Logs nothing,
// throws nothing, always produces an id.
//
// Profile: six CRLF lines, "[Profile]", config1 = the id (32 hex digits), config2/3/4 =
// MD5 fingerprints of the adapter text, the disk text and the processor brand (empty when
// that factor is missing), config5 = 1. A stored id is taken when the brand fingerprint and
// the adapter or the disk fingerprint match and no more factors are available now than are
// stored; otherwise the id is computed afresh and the profile rewritten. A profile that
// cannot be opened or created leaves the id computed but not remembered.
//
// Profile files larger than 64 KiB are not read (no profile this library writes comes near
// that): they are taken as malformed and rewritten.
#include <array>
#include <atomic>
#include <cstdint>
#include <string>

namespace KDMacID {

class CSeqIDGenerator {
 public:
  virtual ~CSeqIDGenerator() = default;

  // Gathers the factors, takes the stored id or computes a new one into `id`, and keeps the
  // profile up to date.
  void Generate(std::array<std::uint8_t, 16>& id);

  // The processor brand, leading spaces kept; false (and empty) when it is empty.
  static bool GetCpuBrand(std::string& brand);

  // How many computations this process has run (tests: the once-only guard).
  static int RunCount() { return runs_.load(); }
  // Runs at the start of every computation (tests: to hold a computation open).
  static void SetProbeHookForTesting(void (*hook)()) { hook_.store(hook); }

 private:
  static inline std::atomic<int> runs_{0};
  static inline std::atomic<void (*)()> hook_{nullptr};
};

}  // namespace KDMacID
