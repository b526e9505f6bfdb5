#pragma once
// UTF-8, once for every host and both widths of wchar_t (UTF-32 on Linux, UTF-16 on Windows).
// Header only and free of system headers, so that the UI engine, the tools and the crash
// handler share it with the core.
//
// Decoding never fails. A byte that does not begin a well-formed sequence (Unicode's table
// 3-7: no overlong form, no surrogate, nothing past U+10FFFF, nothing cut short) becomes one
// U+FFFD and decoding goes on at the next byte; so "\xE6\xB8" gives two U+FFFD, and a valid
// character after broken bytes is never swallowed. Encoding writes a lone surrogate or a
// value past U+10FFFF as U+FFFD.
#include <cstddef>
#include <string>
#include <string_view>

namespace platform::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

struct Sequence {
  char32_t code = 0;
  std::size_t length = 0;  // in bytes; 0: no well-formed sequence
};

// The well-formed sequence at the start of `bytes`, if there is one.
constexpr Sequence DecodeFirst(std::string_view bytes) noexcept {
  if (bytes.empty()) return {};
  const auto lead = static_cast<unsigned char>(bytes[0]);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = 0;
  char32_t code = 0;
  unsigned char low = 0x80, high = 0xBF;  // the second byte's range
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code = lead & 0x0Fu;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code = lead & 0x07u;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // past U+10FFFF
  } else {
    return {};
  }
  if (bytes.size() < length) return {};
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(bytes[k]);
    if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) return {};
    code = code << 6 | (next & 0x3Fu);
  }
  return {code, length};
}

// Calls emit(code point) for each character of `bytes`, in order. Allocates nothing.
template <typename Emit>
constexpr void Decode(std::string_view bytes, Emit&& emit) {
  while (!bytes.empty()) {
    const Sequence next = DecodeFirst(bytes);
    emit(next.length != 0 ? next.code : kReplacement);
    bytes.remove_prefix(next.length != 0 ? next.length : 1);
  }
}

// Calls emit(unit) with the UTF-16 units of a code point below U+110000.
template <typename Emit>
constexpr void ToUtf16(char32_t code, Emit&& emit) {
  if (code >= 0x10000) {
    code -= 0x10000;
    emit(static_cast<char16_t>(0xD800 + (code >> 10)));
    emit(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
  } else {
    emit(static_cast<char16_t>(code));
  }
}

constexpr bool IsValid(std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    const std::size_t length = DecodeFirst(bytes).length;
    if (length == 0) return false;
    bytes.remove_prefix(length);
  }
  return true;
}

inline void Append(std::string& out, char32_t code) {
  if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = kReplacement;
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

inline std::wstring ToWide(std::string_view bytes) {
  std::wstring out;
  out.reserve(bytes.size());
  Decode(bytes, [&out](char32_t code) {
    if constexpr (sizeof(wchar_t) == 2) {
      ToUtf16(code, [&out](char16_t unit) { out.push_back(static_cast<wchar_t>(unit)); });
    } else {
      out.push_back(static_cast<wchar_t>(code));
    }
  });
  return out;
}

// Where wchar_t is 16-bit, a surrogate pair is one character; elsewhere surrogates are
// never characters.
inline std::string FromWide(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto code = static_cast<char32_t>(text[i]);
    if constexpr (sizeof(wchar_t) == 2) {
      if (code >= 0xD800 && code <= 0xDBFF && i + 1 < text.size()) {
        const auto low = static_cast<char32_t>(text[i + 1]);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          ++i;
        }
      }
    }
    Append(out, code);
  }
  return out;
}

}  // namespace platform::utf8
