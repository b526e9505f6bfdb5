#pragma once
// Removal of a folder tree below an open folder descriptor, shared by DeleteTree and
// PrivateFolder.
#include <string>
#include <vector>

namespace platform::posix {

// Removes `name` in the open folder `parent` and everything below it, entering no link: a
// link (or a file) by that name is removed as itself. Entries that cannot be removed are
// appended to `failed` in Windows form under `windowsPath`. True when nothing is left.
bool RemoveTreeAt(int parent, const std::string& name, const std::wstring& windowsPath,
                  std::vector<std::wstring>& failed);

}  // namespace platform::posix
