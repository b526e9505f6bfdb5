// CrackUrl: one hand-written parser for both builds, so a URL splits the same way on each.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/http_transport.h"
#include "platform/text.h"

namespace platform {

namespace {

// What the pattern
//   ^([A-Za-z][A-Za-z0-9+.-]*)://([^/?#@]*@)?(\[[^\]/]*\]|[^/?#:]*)(:([^/?#]*))?([^#]*)(#.*)?$
// (ECMAScript) captures, found in one pass: a regular-expression engine that recurses per
// character would overflow its stack on a long URL (a report's data is in its query).
struct UrlParts {
  std::wstring_view scheme, host, path;
  std::optional<std::wstring_view> port;
};

bool IsLineTerminator(wchar_t c) { return c == L'\n' || c == L'\r' || c == 0x2028 || c == 0x2029; }

// The rest after the host: port, path, fragment. False when the fragment holds a line
// terminator, which "." does not match.
bool SplitAfterHost(std::wstring_view rest, UrlParts& parts) {
  parts.port.reset();
  if (!rest.empty() && rest.front() == L':') {
    const std::size_t end = std::min(rest.find_first_of(L"/?#", 1), rest.size());
    parts.port = rest.substr(1, end - 1);
    rest.remove_prefix(end);
  }
  const std::size_t hash = std::min(rest.find(L'#'), rest.size());
  parts.path = rest.substr(0, hash);
  const std::wstring_view fragment = rest.substr(hash);
  return std::none_of(fragment.begin(), fragment.end(), IsLineTerminator);
}

bool IsSchemeChar(wchar_t c) {
  return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'+' ||
         c == L'.' || c == L'-';
}

std::optional<UrlParts> MatchUrl(std::wstring_view url) {
  UrlParts parts;
  std::size_t at = 0;
  if (url.empty() || !((url[0] >= L'a' && url[0] <= L'z') || (url[0] >= L'A' && url[0] <= L'Z'))) return std::nullopt;
  while (at < url.size() && IsSchemeChar(url[at])) at++;
  parts.scheme = url.substr(0, at);
  if (url.substr(at, 3) != L"://") return std::nullopt;
  const std::wstring_view authority = url.substr(at + 3);
  // In the pattern's order of trying: with the user-name part, then without it; for each, a
  // bracketed host, then a plain one. Only a fragment that "." cannot match fails a try.
  std::vector<std::wstring_view> starts;
  if (auto stop = authority.find_first_of(L"/?#@"); stop != std::wstring_view::npos && authority[stop] == L'@') {
    starts.push_back(authority.substr(stop + 1));
  }
  starts.push_back(authority);
  for (std::wstring_view rest : starts) {
    if (!rest.empty() && rest.front() == L'[') {
      const std::size_t close = rest.find_first_of(L"]/", 1);
      if (close != std::wstring_view::npos && rest[close] == L']') {
        parts.host = rest.substr(0, close + 1);
        if (SplitAfterHost(rest.substr(close + 1), parts)) return parts;
      }
    }
    const std::size_t end = std::min(rest.find_first_of(L"/?#:"), rest.size());
    parts.host = rest.substr(0, end);
    if (SplitAfterHost(rest.substr(end), parts)) return parts;
  }
  return std::nullopt;
}

}  // namespace

std::optional<CrackedUrl> CrackUrl(std::wstring_view url) {
  const auto parts = MatchUrl(url);
  if (!parts) {
    SetLastError(winhttp::kErrorUnrecognizedScheme);
    return std::nullopt;
  }
  CrackedUrl cracked;
  const std::wstring scheme = AsciiLower(parts->scheme);
  if (scheme != L"http" && scheme != L"https") {
    SetLastError(winhttp::kErrorUnrecognizedScheme);
    return std::nullopt;
  }
  cracked.secure = scheme == L"https";
  cracked.host = parts->host;
  cracked.port = cracked.secure ? 443 : 80;
  if (parts->port) {
    const std::wstring_view port = *parts->port;
    unsigned long value = 0;
    bool digits = !port.empty() && port.size() <= 5;
    for (wchar_t c : port) {
      digits = digits && c >= L'0' && c <= L'9';
      if (digits) value = value * 10 + static_cast<unsigned long>(c - L'0');
    }
    if (!digits || value == 0 || value > 65535) {
      SetLastError(winhttp::kErrorInvalidUrl);
      return std::nullopt;
    }
    cracked.port = static_cast<std::uint16_t>(value);
  }
  cracked.pathWithQuery = parts->path;
  if (cracked.host.empty() || (!cracked.pathWithQuery.empty() && cracked.pathWithQuery.front() != L'/' &&
                               cracked.pathWithQuery.front() != L'?')) {
    SetLastError(winhttp::kErrorInvalidUrl);
    return std::nullopt;
  }
  if (!cracked.pathWithQuery.empty() && cracked.pathWithQuery.front() == L'?') {
    cracked.pathWithQuery.insert(cracked.pathWithQuery.begin(), L'/');
  }
  SetLastError(0);
  return cracked;
}

}  // namespace platform
