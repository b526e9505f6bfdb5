#pragma once
// Reading an INI-style profile as the private-profile functions do: "[section]" lines,
// "key=value" lines, names compared ignoring ASCII case, values trimmed of blanks and of
// one pair of enclosing quotes, the first occurrence winning. Any bytes are accepted: a
// line that is neither is skipped.
#include <cstddef>
#include <string>
#include <string_view>

namespace KDMacID {

class PrivateProfile {
 public:
  explicit PrivateProfile(std::string text) : text_(std::move(text)) {}

  // GetPrivateProfileStringA into a buffer of `bufferSize` bytes: at most bufferSize - 1
  // characters, up to a zero byte; `fallback` when the key is missing.
  std::string GetString(std::string_view section, std::string_view key, std::string_view fallback,
                        std::size_t bufferSize) const;
  // GetPrivateProfileIntA: the leading decimal number (optionally signed) of the value; 0
  // when the value does not start with one; `fallback` when the key is missing.
  int GetInt(std::string_view section, std::string_view key, int fallback) const;

 private:
  bool Find(std::string_view section, std::string_view key, std::string_view* value) const;

  std::string text_;
};

}  // namespace KDMacID
