/*
 * Routes the UTF-8 conversions and validity test of platform/text.h to the shared header-only utf8
 * code.
 */
#include "platform/text.h"

#include "platform/utf8.h"

namespace platform {

std::wstring Utf8ToWide(std::string_view text) { return utf8::ToWide(text); }
std::string WideToUtf8(std::wstring_view text) { return utf8::FromWide(text); }

bool IsValidUtf8(std::string_view text) { return utf8::IsValid(text); }

}  // namespace platform
