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

bool EqualsNoCase(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    wchar_t x = a[i], y = b[i];
    if (x >= L'A' && x <= L'Z') x = static_cast<wchar_t>(x - L'A' + L'a');
    if (y >= L'A' && y <= L'Z') y = static_cast<wchar_t>(y - L'A' + L'a');
    if (x != y) return false;
  }
  return true;
}

bool IsValidUtf8(std::string_view text) { return utf8::IsValid(text); }

}  // namespace platform
