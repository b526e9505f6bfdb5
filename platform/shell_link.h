#pragma once
// Shell links (".lnk" shortcut files): IShellLinkW filled in and saved with IPersistFile.
//
// Linux: the file is written in the published Shell Link binary format ([MS-SHLLINK]),
// which Windows and standard readers such as lnkinfo understand: the target is recorded as
// a local path (LinkInfo), the texts as UTF-16 string data. The link is written to a
// temporary file beside `path` and renamed over it, so a failed save leaves no partial file
// and whatever was at `path` before is either kept or replaced whole.
//
// Threads: any thread; each call works on its own file.
#include <string>

namespace platform {

struct ShellLink {
  std::wstring target;        // Windows-form path of the program the link opens
  std::wstring arguments;     // empty: none set
  std::wstring description;   // empty: none set
  std::wstring iconLocation;  // Windows-form path; empty: none set (the target's own icon)
  int iconIndex = 0;
};

// Saves `link` at the Windows-form `path`. False with the last error set: 87
// (ERROR_INVALID_PARAMETER) for an empty target or for arguments, description or icon
// location longer than the format's 65535 UTF-16 units, else the file system's error (3 for a missing folder, 5 when the path is
// a folder or cannot be written).
bool SaveShellLink(const ShellLink& link, const std::wstring& path);

}  // namespace platform
