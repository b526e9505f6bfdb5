#include "platform/win32/windows_api.h"

#include "platform/locale.h"

namespace platform {

namespace {

// One LOCALE_SISO* field of the user's default locale; empty when the system has none.
std::wstring UserLocaleField(LCTYPE field) {
  wchar_t buffer[LOCALE_NAME_MAX_LENGTH] = {};
  const int length = ::GetLocaleInfoW(LOCALE_USER_DEFAULT, field, buffer, LOCALE_NAME_MAX_LENGTH);
  return length > 1 ? std::wstring(buffer, static_cast<std::size_t>(length - 1)) : std::wstring();
}

std::wstring CaseAscii(std::wstring text, bool upper) {
  for (auto& c : text) {
    if (upper && c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
    if (!upper && c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  return text;
}

}  // namespace

LocaleNames GetUserLocaleNames() {
  return {CaseAscii(UserLocaleField(LOCALE_SISO639LANGNAME), false),
          CaseAscii(UserLocaleField(LOCALE_SISO3166CTRYNAME), true)};
}

// The system's own language id, whatever it is: the table of the Linux side only stands in
// for this call.
std::uint16_t GetUserDefaultUILanguage() {
  return static_cast<std::uint16_t>(::GetUserDefaultUILanguage());
}

}  // namespace platform
