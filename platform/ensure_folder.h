#pragma once
// A folder made sure of before files are written into it.
#include <string>

// Makes sure `path` (Windows form) is a folder, creating every missing level. Raises
// std::filesystem::filesystem_error (path1: `path` in UTF-8) when that cannot be done.
void EnsureFolder(const std::wstring& path);
