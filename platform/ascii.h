#pragma once
// ASCII letter case and white space, one rule for both widths. Windows treats the names the
// installer meets this way: only A-Z fold. Header only and free of system headers, so that
// the proxy script reader's fuzz target, the UI engine and the tools share it with the core.
#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

constexpr char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr wchar_t AsciiLower(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

inline std::wstring AsciiLower(std::wstring_view text) {
  std::wstring out(text);
  for (wchar_t& c : out) c = AsciiLower(c);
  return out;
}

namespace ascii_detail {
template <class Char>
constexpr bool EqualsNoCase(std::basic_string_view<Char> a, std::basic_string_view<Char> b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}
}  // namespace ascii_detail

constexpr bool EqualsNoCase(std::wstring_view a, std::wstring_view b) { return ascii_detail::EqualsNoCase(a, b); }
constexpr bool EqualsNoCase(std::string_view a, std::string_view b) { return ascii_detail::EqualsNoCase(a, b); }

// ASCII white space: space, tab, CR, LF, VT and FF (isspace in the "C" locale, and what
// ECMAScript's \s matches below 0x80).
constexpr bool IsAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// `text` without the ASCII white space at either end.
constexpr std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsAsciiSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsAsciiSpace(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace platform
