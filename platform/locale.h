#pragma once
// The user's locale and user-interface language (GetLocaleInfoW for LOCALE_USER_DEFAULT,
// GetUserDefaultUILanguage).
//
// On Linux both come from the standard locale environment, in the form
// language[_COUNTRY][.charset][@modifier]:
//   user default locale: the first set of LC_ALL, LC_MESSAGES, LANG;
//   UI language: the first entry of LANGUAGE (a colon-separated list), else the user
//   default locale.
// "C", "POSIX" and an unset environment stand for English (United States), the locale of
// a Windows installation nobody changed. The language name is lower-cased, the country
// upper-cased: zh_CN.UTF-8 gives "zh" and "CN", pt_BR gives "pt" and "BR", "de" gives "de"
// and no country.
#include <cstdint>
#include <string>

namespace platform {

struct LocaleNames {
  std::wstring language;  // ISO 639, e.g. "zh"; empty when it cannot be told
  std::wstring country;   // ISO 3166, e.g. "CN"; empty when the locale names none
};
LocaleNames GetUserLocaleNames();

// The UI language as a Windows language id: 0x0804 for Chinese (PRC), 0x0404 Chinese
// (Taiwan), 0x0409 English (United States), ... A language the table does not know maps to
// its primary language with the default sublanguage when it knows the language, else to
// 0x0409.
std::uint16_t GetUserDefaultUILanguage();

}  // namespace platform
