#pragma once
// The proxy script reader's first form, two regular expressions run by the standard library:
// the reference for platform::ParsePacProxy on short scripts (on long strings it recursed
// once per character and overflowed the stack). Shared by the tests and the fuzz target.
#include <algorithm>
#include <cctype>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace orvo::test {

inline std::optional<std::vector<std::string>> ReadPacWithPatterns(const std::string& script) {
  static const std::regex kReturn(R"(\breturn\s*\(?\s*("([^"\\]|\\.)*"|'([^'\\]|\\.)*'))");
  static const std::regex kProxyEntry(R"(^PROXY\s+([^\s;]+)$)", std::regex::ECMAScript | std::regex::icase);
  bool direct = false;
  for (auto it = std::sregex_iterator(script.begin(), script.end(), kReturn); it != std::sregex_iterator(); ++it) {
    std::string literal = (*it)[1].str();
    literal = literal.substr(1, literal.size() - 2);
    std::vector<std::string> proxies;
    for (std::size_t at = 0; at <= literal.size();) {
      const std::size_t end = std::min(literal.find(';', at), literal.size());
      std::string entry = literal.substr(at, end - at);
      at = end + 1;
      // The blanks of platform::Trim, written out: what \s matches in the "C" locale.
      const auto first = entry.find_first_not_of(" \t\r\n\v\f");
      if (first == std::string::npos) continue;
      entry = entry.substr(first, entry.find_last_not_of(" \t\r\n\v\f") - first + 1);
      std::string lower = entry;
      for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::smatch match;
      if (std::regex_match(entry, match, kProxyEntry)) {
        proxies.push_back(match[1].str());
      } else if (lower == "direct") {
        direct = true;
      }
    }
    if (!proxies.empty()) return proxies;
  }
  if (direct) return std::vector<std::string>();
  return std::nullopt;
}

}  // namespace orvo::test
