#pragma once
// The emulated machine: one folder (ORVO_PREFIX) holding drive C:, the drive table, the
// known folders and the registry store. Windows-form paths are resolved to host paths only
// here, at the system-call boundary. On Windows the machine is the real one and these only
// change a path's type (win32/prefix.cpp).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/win_error.h"

namespace platform {

// Linux only. The prefix the environment names, made when missing: ORVO_PREFIX, else
// $XDG_DATA_HOME/orvo-prefix, else <home>/.local/share/orvo-prefix, the home being HOME or,
// without it, the account's (which must exist). It must be private to this user: the folder
// owned by the effective user and writable by nobody else, every folder above it owned by
// that user or root and writable by nobody else unless sticky (/tmp), and a link on the way
// followed only when that user or root owns it. nullopt, with the reason in *why, when no
// folder is named or the one named fails those checks; there is no other place to fall back
// to. The result is the real path, with no link in it.
std::optional<std::filesystem::path> FindPrefixRoot(std::string* why);

// What a process that has no prefix exits with (Linux).
inline constexpr int kNoPrefixExitCode = 78;

// The prefix root, found by FindPrefixRoot and given its layout on first use. Without one
// the process cannot go on: the reason goes to standard error as one line ("<program>: ...;
// the program ends.") and the process exits with kNoPrefixExitCode.
std::filesystem::path PrefixRoot();
// Switches the process to another prefix (tests give every case its own). Creates it; the
// caller vouches for it: it is not checked.
void UsePrefix(const std::filesystem::path& root);

// "C:\a\b" -> <prefix>/dosdevices/c:/a/b. A drive letter with no drive fails with
// ERROR_PATH_NOT_FOUND (3); the reason goes to *error when given. "\\?\" is accepted.
// A path without a drive letter is taken relative to the current folder (its drive, when it
// starts with a separator). "." and ".." are folded as Windows does: ".." at a drive root
// stays there, so the result never leaves the folder the drive letter maps to. A trailing
// separator is kept.
std::optional<std::filesystem::path> ResolvePath(std::wstring_view windowsPath,
                                                 DWORD* error = nullptr);
// True for the host entry of a drive letter itself (<prefix>/dosdevices/c:), which is a link
// the prefix owns: removing it would unmap the drive.
bool IsDriveEntry(const std::filesystem::path& hostPath);

// The Windows form of a host path, through the drive with the longest matching target
// (Z: maps the host root).
std::wstring ToWindowsPath(const std::filesystem::path& hostPath);

// Adds or replaces a drive letter mapping (the drive table of the prefix).
void MapDrive(wchar_t letter, const std::filesystem::path& target);

}  // namespace platform
