#pragma once
// Hex digits of bytes, written and read one way everywhere. Lowercase is the form of digests
// and ids (what the servers compare); uppercase that of escapes in log lines and of
// percent-encoding. Header only and free of system headers, so that the UI engine and the
// tools share it with the core.
#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

enum class HexCase { kLower, kUpper };

// Appends the two digits of `byte` to `out`, a narrow or a wide string.
template <class String>
void AppendHex(String& out, unsigned char byte, HexCase letters = HexCase::kLower) {
  const char* digits = letters == HexCase::kUpper ? "0123456789ABCDEF" : "0123456789abcdef";
  out.push_back(static_cast<typename String::value_type>(digits[byte >> 4]));
  out.push_back(static_cast<typename String::value_type>(digits[byte & 0xF]));
}

// Two digits a byte, `separator` between bytes.
inline std::string HexEncode(std::string_view bytes, HexCase letters = HexCase::kLower,
                             std::string_view separator = {}) {
  std::string out;
  out.reserve(bytes.size() * (2 + separator.size()));
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out.append(separator);
    AppendHex(out, static_cast<unsigned char>(bytes[i]), letters);
  }
  return out;
}
inline std::string HexEncode(const void* data, std::size_t size, HexCase letters = HexCase::kLower) {
  return HexEncode(std::string_view(static_cast<const char*>(data), size), letters);
}

// The value of one hex digit of either case; -1 for any other character.
constexpr int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%22" -> '"'; a '%' not followed by two hex digits stays as it is; '+' stays '+'.
inline std::string PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexDigitValue(text[i + 1]) >= 0 && HexDigitValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace platform
