#pragma once
// What may be used as one file or folder name inside a folder the installer chose. Names
// that arrive from outside the signed executable (the appended block, the manifest) pass
// this before they become part of a path: the installer runs with administrator rights.
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Why `name` cannot be one file or folder name, or nullopt when it can. Refused: a path
// separator, a drive or stream colon, a name of only dots, a device name such as CON or
// COM1 (whatever its extension), a control character, one of <>"|?*. An empty name passes:
// callers decide whether a missing part is allowed.
std::optional<std::wstring> WhyNotAFileName(std::wstring_view name);

// The same rule for each backslash-separated part of a relative folder path ("Engine\x86");
// empty parts (a leading, doubled or trailing backslash) are refused too.
std::optional<std::wstring> WhyNotARelativeFolder(std::wstring_view path);

}  // namespace platform
