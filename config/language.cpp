/*
 * Picks the window language and remembers it per user. InitLanguageSetting first reads
 * HKEY_CURRENT_USER "UserLanguage" and keeps any non-empty value as it is. Only when that is empty
 * does it run DetectSystemLanguage, apply the partner-package and international rules, and store
 * the result. DetectSystemLanguage tries the stored value, then the UI language, then the locale
 * names, each filtered through IsSupportedLanguage.
 */
#include "config/language.h"

#include "config/global_config.h"
#include "log/logger.h"
#include "platform/locale.h"
#include "platform/registry_key.h"
#include "platform/text.h"

namespace {

constexpr const char* kModule = "GConfig";
constexpr const wchar_t* kSupported[] = {L"en", L"zh_CN", L"pt", L"ru", L"tr",
                                         L"vi", L"id",    L"ko", L"th", L"zh_TW"};
constexpr wchar_t kPartnerPackage[] = L"com.kelvar.drovask";
constexpr std::uint16_t kChinesePrc = 0x0804;

}  // namespace

bool IsSupportedLanguage(const std::wstring& id) {
  for (const wchar_t* supported : kSupported) {
    if (platform::EqualsNoCase(id, supported)) return true;
  }
  return false;
}

std::wstring ReadUserLanguage(platform::REGSAM access) {
  RegistryKey key;
  if (key.Open(platform::HKEY_CURRENT_USER, kProductKey, access) != 0) return {};
  wchar_t buffer[260] = {};
  platform::DWORD length = 260;
  if (key.ReadString(L"UserLanguage", buffer, &length) != 0) return {};
  return std::wstring(buffer);
}

LocaleNameParts GetLocaleNames() {
  const platform::LocaleNames names = platform::GetUserLocaleNames();
  LocaleNameParts parts{names.language, {}};
  // Both parts are needed for combined. When only the language is known, combined stays empty, and
  // DetectSystemLanguage falls back to the bare language.
  if (!names.language.empty() && !names.country.empty()) {
    parts.combined = names.language + L"_" + names.country;
  }
  return parts;
}

std::wstring DetectSystemLanguage() {
  if (std::wstring stored = ReadUserLanguage(platform::KEY_READ);
      !stored.empty() && IsSupportedLanguage(stored)) {
    return stored;
  }
  if (platform::GetUserDefaultUILanguage() == kChinesePrc) return L"zh_CN";
  const LocaleNameParts names = GetLocaleNames();
  // Example: a pt_BR locale is not in kSupported, so detection falls to "pt", which is.
  if (!names.combined.empty() && IsSupportedLanguage(names.combined)) return names.combined;
  if (!names.language.empty() && IsSupportedLanguage(names.language)) return names.language;
  return L"zh_CN";
}

void GlobalConfig::InitLanguageSetting() {
  language = ReadUserLanguage(platform::KEY_READ | platform::KEY_WRITE);
  if (language.empty()) {
    language = DetectSystemLanguage();
    // The partner package forces "vi" and writes a marker DWORD under HKEY_LOCAL_MACHINE. The
    // international rule below still applies to the language.
    if (platform::EqualsNoCase(platform::Utf8ToWide(pkgName), kPartnerPackage)) {
      language = L"vi";
      RegistryKey machine;
      if (machine.Open(platform::HKEY_LOCAL_MACHINE, kProductKey,
                       platform::KEY_READ | platform::KEY_WRITE) == 0) {
        static_cast<void>(machine.WriteDword(L"KelvarVersion", 1));
      }
    }
    // international 0 always ends in zh_CN. Otherwise a Chinese result becomes en; for example, a
    // PRC UI gives zh_CN here, which becomes en.
    if (international == 0) {
      language = L"zh_CN";
    } else if (platform::EqualsNoCase(language, L"zh_CN") || platform::EqualsNoCase(language, L"zh")) {
      language = L"en";
    }
    // Opens the key, or creates it on the first run. A failed write is ignored, so the next start
    // derives the language again.
    RegistryKey user;
    if (user.Open(platform::HKEY_CURRENT_USER, kProductKey, platform::KEY_READ | platform::KEY_WRITE) == 0 ||
        user.Create(platform::HKEY_CURRENT_USER, kProductKey) == 0) {
      static_cast<void>(user.WriteString(L"UserLanguage", language.c_str()));
    }
  }
  LOG_INFO(kModule) << "current language: " << language;
}
