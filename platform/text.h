#pragma once
// Text conversions between the core's wide strings and byte encodings. Invalid input never
// fails: undecodable bytes become U+FFFD, unencodable characters become '?', as the
// Windows conversion functions do by default.
#include <string>
#include <string_view>

// AsciiLower, EqualsNoCase (both widths) and Trim.
#include "platform/ascii.h"

namespace platform {

// The same on every host (platform/utf8.h): each byte that begins no well-formed sequence
// becomes one U+FFFD; a lone surrogate is written as U+FFFD.
std::wstring Utf8ToWide(std::string_view text);
std::string WideToUtf8(std::wstring_view text);

// The "ANSI code page" is the character set of the user's locale (LC_ALL, LC_CTYPE, LANG).
std::wstring AnsiToWide(std::string_view text);
std::string WideToAnsi(std::wstring_view text);
// iconv name of that character set, e.g. "UTF-8" or "GBK".
std::string AnsiCharset();
// IsDBCSLeadByte: `byte` opens a two-byte character in the ANSI code page. Only the
// double-byte East Asian character sets (GBK, Big5, Shift_JIS, EUC-KR and their relatives)
// have lead bytes; UTF-8 and the single-byte sets have none.
bool IsDbcsLeadByte(unsigned char byte);

// REG_SZ and other on-disk UTF-16LE data. An odd trailing byte is ignored.
std::string WideToUtf16Le(std::wstring_view text);
std::wstring Utf16LeToWide(std::string_view bytes);

// Valid UTF-8 by RFC 3629: no overlong forms, no surrogates, nothing past U+10FFFF. Such
// text converts to UTF-16 and back unchanged.
bool IsValidUtf8(std::string_view text);

}  // namespace platform
