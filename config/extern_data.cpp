/*
 * Reads and builds the header that follows an appended JSON block. The header holds a
 * little-endian magic and length, the block's MD5 as hex text, a terminator byte and a reserved
 * byte.
 */
#include "config/extern_data.h"

#include "platform/md5.h"
#include "platform/text.h"

namespace config {

ExternHeader ParseExternHeader(const std::array<std::uint8_t, kExternHeaderSize>& b) {
  ExternHeader h;
  // Bytes 0-1 hold the magic and bytes 2-5 the length, both little-endian; bytes 6 to 37 hold the
  // digest text.
  h.magic = static_cast<std::uint16_t>(b[0] | b[1] << 8);
  h.length = static_cast<std::uint32_t>(b[2]) | static_cast<std::uint32_t>(b[3]) << 8 |
             static_cast<std::uint32_t>(b[4]) << 16 | static_cast<std::uint32_t>(b[5]) << 24;
  // The digest text ends at the first NUL, at the latest at the terminator byte.
  for (std::size_t i = 6; i < 38 && b[i] != 0; ++i) h.digest.push_back(static_cast<char>(b[i]));
  h.terminator = b[38];
  h.reserved = b[39];
  return h;
}

bool DigestMatches(const ExternHeader& header, std::string_view dataDigest) {
  return header.terminator == 0 && platform::EqualsNoCase(header.digest, dataDigest);
}

std::string BuildExternBlock(std::string_view jsonText) {
  std::string block(jsonText);
  // Pads with NULs to a multiple of 8, and turns an empty text into 8 NULs; for example, 13 bytes
  // become 16 and 16 stay 16. The digest covers the padded block.
  block.append((8 - block.size() % 8) % 8, '\0');
  if (block.empty()) block.assign(8, '\0');
  const auto length = static_cast<std::uint32_t>(block.size());
  const std::string digest = platform::HexMd5(block.data(), block.size());
  std::string header;
  header.push_back(static_cast<char>(kExternMagic & 0xFF));
  header.push_back(static_cast<char>(kExternMagic >> 8));
  for (int shift = 0; shift < 32; shift += 8) header.push_back(static_cast<char>(length >> shift));
  header += digest;
  header.push_back('\0');
  header.push_back('\x01');
  return block + header;
}

}  // namespace config
