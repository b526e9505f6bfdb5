// What a server sends back, taken apart as the HTTP client does: the head line by line
// (a status line starts a response), the declared charset and the status number of the
// final head, the body decoded in that charset; and a URL as the manifest hands it over.
// Input: the head, a NUL, the body, a NUL, the URL. The ANSI code page is GBK, the
// double-byte one of the installer's first market, so a body without a UTF-8 charset goes
// through that decoder.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "net/http_client.h"
#include "platform/http_transport.h"
#include "platform/text.h"

namespace {

std::wstring Widen(std::string_view bytes) {
  std::wstring out;
  for (unsigned char c : bytes) out.push_back(static_cast<wchar_t>(c));
  return out;
}

std::string_view Take(std::string_view& rest) {
  const std::size_t end = rest.find('\0');
  const std::string_view part = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  return part;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ::setenv("LC_ALL", "zh_CN.GBK", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const std::string_view head = Take(rest);
  const std::string_view body = Take(rest);
  const std::string_view url = rest;

  std::string finalHead;
  std::string status;
  for (std::string_view lines = head; !lines.empty();) {
    const std::size_t end = lines.find('\n');
    const std::string_view line = lines.substr(0, end == std::string_view::npos ? lines.size() : end + 1);
    lines.remove_prefix(line.size());
    if (auto code = platform::StatusOfStatusLine(line)) {
      if (code->find_first_of(" \r\n") != std::string::npos) __builtin_trap();
      finalHead.clear();
      status = std::move(*code);
    }
    finalHead.append(line);
  }

  std::wstring charset = L"utf-8";
  if (auto declared = net::DeclaredCharset(Widen(finalHead))) {
    if (declared->empty()) __builtin_trap();
    charset = std::move(*declared);
  }
  (void)net::StatusNumber(Widen(status));
  (void)net::StatusNumber(Widen(head));

  const bool utf8 = charset.size() >= 5 && platform::EqualsNoCase(std::wstring_view(charset).substr(0, 5), L"utf-8");
  std::wstring text = utf8 ? platform::Utf8ToWide(body) : platform::AnsiToWide(body);
  if (text.empty()) text = platform::AnsiToWide(body);
  (void)platform::WideToUtf8(text);

  (void)platform::CrackUrl(platform::Utf8ToWide(url));
  return 0;
}
