#include "platform/pac_script.h"

#include "platform/ascii.h"

namespace platform {

namespace {

bool IsWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::size_t SkipSpaces(std::string_view text, std::size_t at) {
  while (at < text.size() && IsAsciiSpace(text[at])) ++at;
  return at;
}

// The length, both quotes included, of the string literal whose opening quote is at `at`;
// 0 when it does not close. A backslash takes the next character with it, except a line
// break, which ends the literal unread.
std::size_t LiteralLength(std::string_view text, std::size_t at) {
  const char quote = text[at];
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    if (text[i] == quote) return i + 1 - at;
    if (text[i] == '\\') {
      if (i + 1 == text.size() || text[i + 1] == '\n' || text[i + 1] == '\r') return 0;
      ++i;
    }
  }
  return 0;
}

// "PROXY host:port": the host:port, which holds no blank.
std::optional<std::string_view> ProxyOfEntry(std::string_view entry) {
  static constexpr std::string_view kProxy = "proxy";
  if (entry.size() <= kProxy.size() || !EqualsNoCase(entry.substr(0, kProxy.size()), kProxy) ||
      !IsAsciiSpace(entry[kProxy.size()])) {
    return std::nullopt;
  }
  const std::string_view address = entry.substr(SkipSpaces(entry, kProxy.size()));
  if (address.empty()) return std::nullopt;
  for (char c : address) {
    if (IsAsciiSpace(c)) return std::nullopt;
  }
  return address;
}

}  // namespace

std::optional<std::vector<std::string>> ParsePacProxy(std::string_view script) {
  static constexpr std::string_view kReturn = "return";
  bool direct = false;
  std::size_t at = 0;
  while ((at = script.find(kReturn, at)) != std::string_view::npos) {
    std::size_t quote = SkipSpaces(script, at + kReturn.size());
    if (quote < script.size() && script[quote] == '(') quote = SkipSpaces(script, quote + 1);
    std::size_t length = 0;
    if ((at == 0 || !IsWordChar(script[at - 1])) && quote < script.size() &&
        (script[quote] == '"' || script[quote] == '\'')) {
      length = LiteralLength(script, quote);
    }
    if (length == 0) {
      ++at;
      continue;
    }
    std::vector<std::string> proxies;
    std::string_view rest = script.substr(quote + 1, length - 2);
    while (!rest.empty()) {
      const std::size_t end = rest.find(';');
      const std::string_view entry = Trim(rest.substr(0, end));
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      if (auto proxy = ProxyOfEntry(entry)) {
        proxies.emplace_back(*proxy);
      } else if (EqualsNoCase(entry, "direct")) {
        direct = true;
      }
    }
    if (!proxies.empty()) return proxies;
    at = quote + length;  // a "return" inside this literal is not read again
  }
  if (direct) return std::vector<std::string>();
  return std::nullopt;
}

}  // namespace platform
