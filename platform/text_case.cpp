#include "platform/text.h"

#include "platform/utf8.h"

namespace platform {

std::wstring Utf8ToWide(std::string_view text) { return utf8::ToWide(text); }
std::string WideToUtf8(std::wstring_view text) { return utf8::FromWide(text); }

std::wstring AsciiLower(std::wstring_view text) {
  std::wstring out(text);
  for (auto& c : out) {
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  return out;
}

namespace {

template <class Char>
bool EqualsNoCaseOf(std::basic_string_view<Char> a, std::basic_string_view<Char> b) {
  auto lower = [](Char c) { return c >= Char('A') && c <= Char('Z') ? static_cast<Char>(c - Char('A') + Char('a')) : c; };
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

bool EqualsNoCase(std::wstring_view a, std::wstring_view b) { return EqualsNoCaseOf(a, b); }
bool EqualsNoCase(std::string_view a, std::string_view b) { return EqualsNoCaseOf(a, b); }

bool IsAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsAsciiSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsAsciiSpace(text.back())) text.remove_suffix(1);
  return text;
}

bool IsValidUtf8(std::string_view text) { return utf8::IsValid(text); }

}  // namespace platform
