#include "platform/win32/windows_api.h"

#include <climits>
#include <string>

#include "platform/text.h"

namespace platform {

static_assert(sizeof(wchar_t) == 2, "wide strings hold UTF-16 units on Windows");

namespace {

// With no flags the system functions replace undecodable bytes with U+FFFD and characters
// the code page lacks with its default character ('?'), which is the contract of text.h.
// A 32-bit process cannot hold text of 2 GiB, so every count fits in an int; a larger
// view is refused as empty rather than truncated silently.
std::wstring Decode(UINT codePage, std::string_view bytes) {
  if (bytes.empty() || bytes.size() > INT_MAX) return {};
  const int length = static_cast<int>(bytes.size());
  const int units = ::MultiByteToWideChar(codePage, 0, bytes.data(), length, nullptr, 0);
  if (units <= 0) return {};
  std::wstring out(static_cast<std::size_t>(units), L'\0');
  const int done = ::MultiByteToWideChar(codePage, 0, bytes.data(), length, out.data(), units);
  out.resize(done > 0 ? static_cast<std::size_t>(done) : 0);
  return out;
}

std::string Encode(UINT codePage, std::wstring_view text) {
  if (text.empty() || text.size() > INT_MAX) return {};
  const int length = static_cast<int>(text.size());
  const int size = ::WideCharToMultiByte(codePage, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string out(static_cast<std::size_t>(size), '\0');
  const int done =
      ::WideCharToMultiByte(codePage, 0, text.data(), length, out.data(), size, nullptr, nullptr);
  out.resize(done > 0 ? static_cast<std::size_t>(done) : 0);
  return out;
}

}  // namespace

std::wstring AnsiToWide(std::string_view text) { return Decode(CP_ACP, text); }
std::string WideToAnsi(std::wstring_view text) { return Encode(CP_ACP, text); }

// The usual names of the ANSI code pages the installer meets; the rest as "CP<number>".
std::string AnsiCharset() {
  const UINT codePage = ::GetACP();
  switch (codePage) {
    case CP_UTF8: return "UTF-8";
    case 936: return "GBK";
    case 950: return "BIG5";
    case 932: return "SHIFT_JIS";
    default: return "CP" + std::to_string(codePage);
  }
}

bool IsDbcsLeadByte(unsigned char byte) { return ::IsDBCSLeadByte(byte) != FALSE; }

// wchar_t holds UTF-16 units here, and x86 is little-endian: the bytes are the units.
std::string WideToUtf16Le(std::wstring_view text) {
  return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
}

std::wstring Utf16LeToWide(std::string_view bytes) {
  std::wstring out(bytes.size() / sizeof(wchar_t), L'\0');
  bytes.copy(reinterpret_cast<char*>(out.data()), out.size() * sizeof(wchar_t));
  return out;
}

}  // namespace platform
