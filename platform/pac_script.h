#pragma once
// The answer of a proxy auto-config script, read without running it. Scripts often come over
// plain HTTP, so this is one bounded pass over the text: no recursion per character, whatever
// the length of a string in it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The first string literal that a `return` hands back (`return "..."`, `return('...')`, with
// backslash escapes; "return" must not be the tail of a longer word) and that names at least
// one "PROXY host:port" entry gives the answer: the host:port of each such entry, in order,
// as written. The literal's entries are separated by ';'; "PROXY" is matched in any letter
// case. A script whose returned strings name no proxy but at least one "DIRECT" gives an
// empty list; one that names neither gives nullopt. Conditions are not evaluated, and a
// "return" inside a comment or another string counts like any other.
std::optional<std::vector<std::string>> ParsePacProxy(std::string_view script);

}  // namespace platform
