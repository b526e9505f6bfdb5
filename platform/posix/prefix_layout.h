#pragma once
// Where the prefix keeps its user's folders: prefix.cpp lays them out with the prefix,
// known_folders.cpp hands them out.
#include <filesystem>
#include <string>

#include "platform/known_folders.h"

namespace platform::posix {

// The prefix's user: $USER, else the account's name, else "user".
std::string UserName();
// <root>/drive_c/users/<user>
std::filesystem::path UserFolder(const std::filesystem::path& root);
// The folder below the user's, '/'-separated: "Temp", "AppData/Local" ...
const char* KnownFolderTail(KnownFolder folder);

}  // namespace platform::posix
