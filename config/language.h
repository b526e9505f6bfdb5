#pragma once
// The language of the window texts: one of the skin's locale ids, chosen once and then
// remembered per user in HKEY_CURRENT_USER\Software\Vormak\Plexmoor "UserLanguage".
#include <string>

#include "platform/registry.h"

// "UserLanguage" read with `access`; empty when the key or the value cannot be read.
std::wstring ReadUserLanguage(platform::REGSAM access);
// A supported id, never empty: the stored one if supported, "zh_CN" for a Chinese (PRC)
// user interface, the locale's language_COUNTRY or language if supported, else "zh_CN".
std::wstring DetectSystemLanguage();
struct LocaleNameParts {
  std::wstring language;  // "zh"
  std::wstring combined;  // "zh_CN"; empty when the country is not known
};
LocaleNameParts GetLocaleNames();
// One of the ten locale ids of the skin, letter case ignored.
bool IsSupportedLanguage(const std::wstring& id);
