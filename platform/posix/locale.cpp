/*
 * Derives the user's language and country names and a numeric UI language id from the POSIX locale
 * environment variables. Both public functions take the first non-empty variable in a fixed order
 * and parse it into a lowercase language and an uppercase country. GetUserDefaultUILanguage then
 * looks that pair up in a table, first for an exact country match and then for the language's
 * entry without a country.
 */
#include "platform/locale.h"

#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/text.h"

namespace platform {

namespace {

struct Parsed {
  std::string language;
  std::string country;
};

// Returns the first variable in list order that is set and non-empty, so earlier names take
// precedence; it returns an empty string when none is.
std::string FirstSet(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

bool IsAsciiLetters(std::string_view text) {
  for (char c : text) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  }
  // An empty view counts as false, so a locale with no language part is rejected.
  return !text.empty();
}

// language[_COUNTRY][.charset][@modifier]; anything malformed gives no names.
Parsed Parse(std::string_view locale) {
  // An empty locale and the C and POSIX locales, including "C.UTF-8", all give en/US.
  if (locale.empty() || locale == "C" || locale == "POSIX" || locale.starts_with("C.")) {
    return {"en", "US"};
  }
  // Drops the charset and modifier, so "pt_BR.UTF-8@euro" becomes "pt_BR".
  locale = locale.substr(0, locale.find_first_of(".@"));
  const auto underscore = locale.find('_');
  std::string_view language = locale.substr(0, underscore);
  std::string_view country =
      underscore == std::string_view::npos ? std::string_view() : locale.substr(underscore + 1);
  Parsed parsed;
  // A language must be one to three ASCII letters or both names stay empty; a bad country only
  // leaves the country empty.
  if (!IsAsciiLetters(language) || language.size() > 3) return parsed;
  // Setting bit 0x20 lowercases an ASCII letter and clearing it uppercases one, so "De_ch" gives
  // "de" and "CH".
  for (char c : language) parsed.language.push_back(static_cast<char>(c | 0x20));
  if (IsAsciiLetters(country) && country.size() <= 3) {
    for (char c : country) parsed.country.push_back(static_cast<char>(c & ~0x20));
  }
  return parsed;
}

struct LanguageId {
  const char* language;
  const char* country;  // nullptr: the language's default sublanguage
  std::uint16_t id;
};

constexpr LanguageId kLanguageIds[] = {
    {"zh", "CN", 0x0804}, {"zh", "SG", 0x1004}, {"zh", "TW", 0x0404}, {"zh", "HK", 0x0C04},
    {"zh", "MO", 0x1404}, {"zh", nullptr, 0x0804}, {"en", "US", 0x0409}, {"en", "GB", 0x0809},
    {"en", nullptr, 0x0409}, {"pt", "BR", 0x0416}, {"pt", "PT", 0x0816}, {"pt", nullptr, 0x0416},
    {"ru", nullptr, 0x0419}, {"tr", nullptr, 0x041F}, {"vi", nullptr, 0x042A},
    {"id", nullptr, 0x0421}, {"ko", nullptr, 0x0412}, {"th", nullptr, 0x041E},
    {"ja", nullptr, 0x0411}, {"de", nullptr, 0x0407}, {"fr", nullptr, 0x040C},
    {"es", nullptr, 0x0C0A}, {"it", nullptr, 0x0410},
};

}  // namespace

LocaleNames GetUserLocaleNames() {
  const Parsed parsed = Parse(FirstSet({"LC_ALL", "LC_MESSAGES", "LANG"}));
  return {Utf8ToWide(parsed.language), Utf8ToWide(parsed.country)};
}

std::uint16_t GetUserDefaultUILanguage() {
  std::string locale = FirstSet({"LANGUAGE"});
  // Only the first entry of a colon-separated list is used, so "de:en" gives "de".
  locale = locale.substr(0, locale.find(':'));
  if (locale.empty()) locale = FirstSet({"LC_ALL", "LC_MESSAGES", "LANG"});
  const Parsed parsed = Parse(locale);
  // Exact language and country matches come first, so "pt_PT" gives 0x0816 rather than the default
  // 0x0416.
  for (const auto& entry : kLanguageIds) {
    if (parsed.language == entry.language && entry.country != nullptr && parsed.country == entry.country) {
      return entry.id;
    }
  }
  // The entry with a null country is the fallback for that language, so "pt_AO" gives 0x0416.
  for (const auto& entry : kLanguageIds) {
    if (parsed.language == entry.language && entry.country == nullptr) return entry.id;
  }
  // Languages missing from the table, and unparsable locales, get the en/US id.
  return 0x0409;
}

}  // namespace platform
