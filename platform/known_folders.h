#pragma once
// The user's known folders (SHGetFolderPathW and GetTempPathW on Windows; on Linux, folders
// of the prefix's user below drive C:).
#include <string>

namespace platform {

enum class KnownFolder { Temp, LocalAppData, RoamingAppData, Desktop };
// Windows form with a trailing backslash, e.g. C:\users\me\Temp\ ; created if missing.
std::wstring GetKnownFolder(KnownFolder folder);

}  // namespace platform
