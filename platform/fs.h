#pragma once
// File-system operations on Windows-form paths. Each returns false (or nothing) and sets
// the last error as the Win32 call of the same name does.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win_error.h"

namespace platform {

struct FileAttributes {
  bool directory = false;
  bool readOnly = false;      // no write permission bit: Windows' read-only attribute
  bool reparsePoint = false;  // symbolic link (the link itself is described)
  std::uint64_t size = 0;
};

// GetFileAttributesExW: the link itself, not its target.
std::optional<FileAttributes> GetFileAttributes(std::wstring_view path);
bool SetReadOnly(std::wstring_view path, bool readOnly);
// One level, like CreateDirectoryW: ERROR_ALREADY_EXISTS when present, 3 when the parent is missing.
bool CreateDirectory(std::wstring_view path);
// Every missing level, like SHCreateDirectory.
bool CreateDirectoryTree(std::wstring_view path);
// RemoveDirectoryW: the folder must be empty; a link to a folder is removed as a link.
bool RemoveDirectory(std::wstring_view path);
// DeleteFileW: refuses a read-only file (ERROR_ACCESS_DENIED) and a folder.
bool DeleteFile(std::wstring_view path);
// MoveFileW: fails with ERROR_ALREADY_EXISTS when the target exists.
bool MoveFile(std::wstring_view from, std::wstring_view to);
// MoveFileExW with MOVEFILE_DELAY_UNTIL_REBOOT and no target: queues the file in the prefix's
// pending-delete list.
bool DeleteFileAtReboot(std::wstring_view path);

// Removes everything below `folder`, then the folder itself (a drive root stays; a folder
// that is a link only loses the link), working
// from open folder descriptors: no entry is reached through a link, a link is removed as a
// link, and a folder swapped for a link while this runs is never entered. Entries that
// cannot be removed (or, with moveOnReboot, registered for deletion at the next restart;
// links to folders and emptied folders go at once) are appended to `failed` as folder + "\"
// + name; so is an entry whose name no Windows file can have, which is left in place. A
// failed removal of a folder is not recorded. False when the folder cannot be opened
// (nothing is done) or when anything below it failed.
bool DeleteTree(std::wstring_view folder, std::vector<std::wstring>& failed, bool moveOnReboot);

// GetTempFileNameW(folder, prefix, 0): creates a new empty file <prefix><hex>.tmp in
// `folder` (which ends with a backslash) under a name no file had, and returns its path.
// nullopt (last error set) when the folder is missing or no name is free.
std::optional<std::wstring> CreateUniqueTempFile(std::wstring_view folder, std::wstring_view prefix);

// GetCurrentDirectoryW / SetCurrentDirectoryW, Windows form. The working folder belongs to
// the whole process.
std::wstring GetCurrentDirectory();
bool SetCurrentDirectory(std::wstring_view path);

// GetFullPathNameW for a Windows-form path: makes it absolute against the current folder
// and folds "." and "..".
std::wstring GetFullPathName(std::wstring_view path);

}  // namespace platform
