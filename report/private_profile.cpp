/*
 * Every lookup rescans the stored text line by line through Find, which returns a view into text_;
 * GetString copies that view and GetInt parses it.
 */
#include "report/private_profile.h"

#include <climits>

#include "platform/text.h"

namespace KDMacID {

using platform::EqualsNoCase;
using platform::Trim;

bool PrivateProfile::Find(std::string_view section, std::string_view key, std::string_view* value) const {
  std::string_view rest = text_;
  bool inSection = false;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = Trim(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    // A '[' line without ']' clears inSection, so its keys are not matched until a later header
    // names the section again.
    if (!line.empty() && line.front() == '[') {
      std::size_t close = line.find(']');
      inSection = close != std::string_view::npos && EqualsNoCase(Trim(line.substr(1, close - 1)), section);
      continue;
    }
    if (!inSection) continue;
    std::size_t equals = line.find('=');
    if (equals == std::string_view::npos || !EqualsNoCase(Trim(line.substr(0, equals)), key)) continue;
    std::string_view found = Trim(line.substr(equals + 1));
    // Quotes are stripped only when the same quote character opens and closes a value at least two
    // characters long; a lone quote is kept.
    if (found.size() >= 2 && (found.front() == '"' || found.front() == '\'') && found.back() == found.front()) {
      found = found.substr(1, found.size() - 2);
    }
    *value = found;
    return true;
  }
  return false;
}

std::string PrivateProfile::GetString(std::string_view section, std::string_view key, std::string_view fallback,
                                      std::size_t bufferSize) const {
  std::string_view value;
  std::string result(Find(section, key, &value) ? value : fallback);
  if (auto zero = result.find('\0'); zero != std::string::npos) result.resize(zero);
  // A zero size yields an empty string; a buffer of 33 keeps at most 32 characters.
  if (bufferSize == 0) return {};
  if (result.size() > bufferSize - 1) result.resize(bufferSize - 1);
  return result;
}

int PrivateProfile::GetInt(std::string_view section, std::string_view key, int fallback) const {
  std::string_view value;
  if (!Find(section, key, &value)) return fallback;
  bool negative = false;
  if (!value.empty() && (value.front() == '-' || value.front() == '+')) {
    negative = value.front() == '-';
    value.remove_prefix(1);
  }
  long long number = 0;
  for (char c : value) {
    // Parsing stops at the first non-digit: "12ab" gives 12, while "abc" and a bare "+" give 0.
    if (c < '0' || c > '9') break;
    number = number * 10 + (c - '0');
    // Clamping at each step keeps number from overflowing, so "-99999999999" gives -INT_MAX.
    if (number > INT_MAX) number = INT_MAX;
  }
  return static_cast<int>(negative ? -number : number);
}

}  // namespace KDMacID
