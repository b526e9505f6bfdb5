/*
 * Finds one disk identity in two passes over the disk indexes. The first pass asks each disk for
 * identify data and decodes fixed word ranges of that block. Only when no disk gives a non-blank
 * block does the second pass read each disk's storage descriptor, whose strings may be hexadecimal
 * text and whose serial has its character pairs swapped. The decoders are free functions, so
 * GetDiskIdentity only walks the indexes and keeps the first usable answer.
 */
#include "report/hdd_fetcher.h"

#include <algorithm>
#include <optional>

#include "platform/disk_identity.h"

namespace KDMacID {

namespace {

bool IsPrintable(unsigned char c) { return c >= 0x20 && c <= 0x7E; }
bool IsSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsAlnum(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Each word is stored low byte first, so the odd index (the high byte) is pushed first; words 10
// to 19 give 20 characters. Trailing blanks are cut before the cut at the first zero, so blanks in
// front of a zero stay: "AB  " followed by zeros stays "AB  ".
std::string WordsText(const std::array<std::uint8_t, 512>& block, int firstWord, int lastWord) {
  std::string text;
  for (int word = firstWord; word <= lastWord; ++word) {
    text.push_back(static_cast<char>(block[static_cast<std::size_t>(word) * 2 + 1]));
    text.push_back(static_cast<char>(block[static_cast<std::size_t>(word) * 2]));
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  if (auto zero = text.find('\0'); zero != std::string::npos) text.resize(zero);
  return text;
}

// Yields a value only when every character is a hex digit, with white space counting as '0', and
// every pair decodes to zero or printable ASCII. "4142" gives "AB", while "4G" or "01" (a control
// byte) gives nothing. An odd last digit stays pending and is dropped.
std::optional<std::string> HexAttempt(std::string_view text) {
  std::string bytes;
  int pending = -1;
  for (unsigned char c : text) {
    if (IsSpace(c)) c = '0';
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else {
      return std::nullopt;
    }
    if (pending < 0) {
      pending = digit;
      continue;
    }
    const auto byte = static_cast<unsigned char>(pending * 16 + digit);
    pending = -1;
    if (byte != 0 && !IsPrintable(byte)) return std::nullopt;
    bytes.push_back(static_cast<char>(byte));
  }
  if (auto zero = bytes.find('\0'); zero != std::string::npos) bytes.resize(zero);
  return bytes;
}

}  // namespace

// The three initializers follow the field order of DiskStrings: serial, model, firmware.
DiskStrings DecodeIdentifyBlock(const std::array<std::uint8_t, 512>& block) {
  return {WordsText(block, 10, 19), WordsText(block, 27, 46), WordsText(block, 23, 26)};
}

bool IsBlankIdentifyBlock(const std::array<std::uint8_t, 512>& block) {
  return std::all_of(block.begin(), block.end(), [](std::uint8_t b) { return b == 0; }) ||
         std::all_of(block.begin(), block.end(), [](std::uint8_t b) { return b == 0xFF; });
}

// Hex decoding is tried before plain copying, so a printable serial made only of hex digits is
// decoded. For example, "3132" becomes "12" and, as a serial, "21".
std::string DecodeDescriptorString(std::string_view text, bool isSerial) {
  if (auto zero = text.find('\0'); zero != std::string_view::npos) text = text.substr(0, zero);
  std::string result;
  if (auto hex = HexAttempt(text)) {
    result = std::move(*hex);
  } else if (std::all_of(text.begin(), text.end(), [](char c) { return IsPrintable(static_cast<unsigned char>(c)); })) {
    result = std::string(text);
  }
  if (isSerial) {
    std::string swapped;
    for (std::size_t i = 0; i + 1 < result.size(); i += 2) {
      swapped.push_back(result[i + 1]);
      swapped.push_back(result[i]);
    }
    result = std::move(swapped);
  }
  std::size_t begin = 0, end = result.size();
  while (begin < end && IsSpace(static_cast<unsigned char>(result[begin]))) ++begin;
  while (end > begin && IsSpace(static_cast<unsigned char>(result[end - 1]))) --end;
  return result.substr(begin, end - begin);
}

// The outputs are written only when a disk is accepted; on false they keep whatever the caller
// passed in.
bool CHddFetcher::GetDiskIdentity(std::string& serial, std::string& model, std::string& firmware) {
  // SMART, SCSI-miniport and the second SMART request all end in the same identify request
  // on this host, so the identify data is asked for once per disk, before the descriptor.
  for (int disk = 0; disk < platform::kMaxDisks; ++disk) {
    auto block = platform::IdentifyDisk(disk, platform::kAtaIdentifyDevice);
    // A disk that does not answer, or whose block is all 0 or all 0xFF, is skipped, and the next
    // index is tried.
    if (!block || IsBlankIdentifyBlock(*block)) continue;
    DiskStrings strings = DecodeIdentifyBlock(*block);
    serial = std::move(strings.serial);
    model = std::move(strings.model);
    firmware = std::move(strings.firmware);
    return true;
  }
  for (int disk = 0; disk < platform::kMaxDisks; ++disk) {
    auto descriptor = platform::QueryStorageDescriptor(disk);
    if (!descriptor) continue;
    std::string decoded = DecodeDescriptorString(descriptor->serial, true);
    auto alnumAt = [&decoded](std::size_t i) { return i < decoded.size() && IsAlnum(static_cast<unsigned char>(decoded[i])); };
    // A serial too short to reach index 19 is judged by its first character alone, and an empty
    // decoded serial is always skipped.
    if (!alnumAt(0) && !alnumAt(19)) continue;
    serial = std::move(decoded);
    model = DecodeDescriptorString(descriptor->model, false);
    firmware = DecodeDescriptorString(descriptor->firmware, false);
    return true;
  }
  return false;
}

}  // namespace KDMacID
