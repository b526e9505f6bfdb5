// SplitCommandLine: the CommandLineToArgvW rules, portable so both builds split alike.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/process.h"

namespace platform {

std::vector<std::wstring> SplitCommandLine(std::wstring_view line) {
  auto blank = [](wchar_t c) { return c == L' ' || c == L'\t'; };
  std::vector<std::wstring> arguments;
  std::wstring current;
  std::size_t i = 0;
  while (i < line.size() && blank(line[i])) ++i;
  // The last argument is added only when text follows the final run of blanks, so trailing blanks
  // add no empty argument, while a lone "" still gives one.
  bool pending = i < line.size();
  int quotes = 0;       // quotes seen in the current run, the opening one included
  int backslashes = 0;  // backslashes directly before the current character
  while (i < line.size()) {
    wchar_t c = line[i];
    // Blanks split arguments only outside quotes; once a run of quotes is settled, quotes is 0
    // outside and 1 inside.
    if (blank(c) && quotes == 0) {
      arguments.push_back(std::move(current));
      current.clear();
      backslashes = 0;
      while (i < line.size() && blank(line[i])) ++i;
      pending = i < line.size();
    } else if (c == L'\\') {
      current.push_back(c);
      ++backslashes;
      ++i;
    } else if (c == L'"') {
      // 2n backslashes before a quote leave n and the quote toggles quoting; 2n+1 leave n plus a
      // literal quote, so three backslashes and a quote give one backslash and a quote.
      if (backslashes % 2 == 0) {
        current.erase(current.size() - static_cast<std::size_t>(backslashes / 2));
        ++quotes;
      } else {
        current.erase(current.size() - static_cast<std::size_t>(backslashes / 2 + 1));
        current.push_back(L'"');
      }
      backslashes = 0;
      ++i;
      // In a run of quotes, every third one becomes a literal quote and ends quoting; a run that
      // leaves two (open, close) ends quoting too.
      while (i < line.size() && line[i] == L'"') {
        if (++quotes == 3) {
          current.push_back(L'"');
          quotes = 0;
        }
        ++i;
      }
      if (quotes == 2) quotes = 0;
    } else {
      current.push_back(c);
      backslashes = 0;
      ++i;
    }
  }
  if (pending) arguments.push_back(std::move(current));
  return arguments;
}

}  // namespace platform
