#pragma once
// The identity (serial, model, firmware) of the first disk that answers, one factor of the
// machine id, and the decoders of what disks answer. Logs nothing, throws nothing.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace KDMacID {

struct DiskStrings {
  std::string serial;
  std::string model;
  std::string firmware;
};

// Identify data: words 10-19 serial, 27-46 model, 23-26 firmware, each word high byte
// first, trailing spaces cut. The strings end at their first zero byte, as the
// zero-terminated buffers they live in do.
DiskStrings DecodeIdentifyBlock(const std::array<std::uint8_t, 512>& block);

// True when the block carries no identity at all: every byte 0, or every byte 0xFF (what
// a bus with no device reads). Such an answer is not taken: every machine giving it would
// share one disk fingerprint.
bool IsBlankIdentifyBlock(const std::array<std::uint8_t, 512>& block);

// A storage-descriptor string (the text at its offset, up to the terminating zero): read
// as hexadecimal digit pairs when every pair is a zero or printable byte, else copied when
// every character is printable, else empty; a serial then has each pair of characters
// swapped (an odd last character is lost); white space is trimmed at both ends.
std::string DecodeDescriptorString(std::string_view text, bool isSerial);

class CHddFetcher {
 public:
  virtual ~CHddFetcher() = default;

  // The first disk whose identify data is not blank, else the first disk whose descriptor
  // serial begins (or has its 20th character) with a letter or digit. False when no disk
  // answers; the strings are then left empty.
  bool GetDiskIdentity(std::string& serial, std::string& model, std::string& firmware);
};

}  // namespace KDMacID
