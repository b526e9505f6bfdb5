#pragma once
// The folders the installer downloads packages into and starts them from. It runs with
// administrator rights, and other local users may have prepared the place first (on Windows
// a folder made at a drive root lets every signed-in user modify it), so:
//   - a folder is walked from its drive root one level at a time, following no link below
//     the drive root that another user made; the installer's own levels are made private;
//   - once open, the folder is held: every file operation goes through it, by name, and
//     follows no link (a reparse point on Windows) found there;
//   - a file to be run is opened so that nobody can change it while it is held (Windows: a
//     handle that denies writers and deletion; Linux: a private folder, one link, no write
//     bits for others) and is started from that very file.
// Failures return nullopt or false with the last error set as the Win32 calls do; a link
// where none may be followed gives ERROR_CANT_RESOLVE_FILENAME (1921).
//
// Threads: one owner at a time.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"

namespace platform {

class PrivateFolder {
 public:
  // Opens `root` + `below`, creating every missing level. `root` (absolute, Windows form)
  // is where the installer's own folders start; `below` is a relative folder path, possibly
  // empty, each part of it a plain name (no "." or ".."). Levels above the root's last part
  // are walked without following a link another user owns. The root's last part and every
  // level of `below` are the installer's: a link in place of one is removed (the link,
  // never its target) and a folder made; each is made private (Linux: owned by the running
  // user, mode 0755; Windows: Administrators and SYSTEM full control, users read), and
  // repaired when it exists with another owner or wider access.
  static std::optional<PrivateFolder> Open(std::wstring_view root, std::wstring_view below);

  PrivateFolder(PrivateFolder&& other) noexcept;
  PrivateFolder& operator=(PrivateFolder&& other) noexcept;
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  ~PrivateFolder();

  // Windows form, with a trailing backslash.
  const std::wstring& Path() const { return path_; }

  // Whether anything (a file, folder or link) has this name here.
  bool Contains(std::wstring_view name) const;
  // Removes the file or link `name` (a link as a link). True when nothing is left by that name.
  bool Remove(std::wstring_view name) const;
  // Removes the folder `name` and all below it, as DeleteTree does; a link is removed as a link.
  bool RemoveTree(std::wstring_view name, std::vector<std::wstring>& failed) const;
  // A new, empty file `name` for writing, private, which nobody else can open for writing
  // while it is held. Whatever had that name (a file or a link) is removed first; a folder
  // there makes it fail.
  std::optional<File> CreateNewFile(std::wstring_view name) const;
  // The existing file `name` for reading, held so that nobody can change it, when it is a
  // file the installer can trust: not a link or reparse point, and (Linux) owned by the
  // running user, one link only, no write bits for group or others. ERROR_FILE_NOT_FOUND
  // when there is nothing by that name; ERROR_ACCESS_DENIED for an entry it cannot trust.
  std::optional<File> OpenTrusted(std::wstring_view name) const;
  // The existing file `name` for reading and writing, positioned at its end, when it passes
  // OpenTrusted's checks; nobody else can open it for writing while it is held. The same
  // errors as OpenTrusted.
  std::optional<File> OpenTrustedToAppend(std::wstring_view name) const;
  // The existing subfolder `name`, not through a link, held like this one (not created and
  // not repaired: what a package made is the package's).
  std::optional<PrivateFolder> OpenChild(std::wstring_view name) const;
  // SetCurrentDirectoryW to this folder (Linux: to the held folder itself).
  bool MakeCurrent() const;

 private:
  // The levels Open walks: the drive letter, every part below the drive root, and the index
  // of the first part that is the installer's own. nullopt (last error set) when `root` is
  // not drive-absolute or a part is not a plain file name.
  struct Levels {
    wchar_t drive;
    std::vector<std::wstring> parts;
    std::size_t firstOwn;
  };
  static std::optional<Levels> SplitLevels(std::wstring_view root, std::wstring_view below);
  // One name in the folder: not empty, no separator, no "." or "..", nothing Windows refuses.
  static bool IsPlainName(std::wstring_view name);

  // OpenTrusted with the host's access flags (per host).
  std::optional<File> OpenOwnFile(std::wstring_view name, std::uint32_t access) const;

  PrivateFolder(std::intptr_t handle, std::wstring path) : handle_(handle), path_(std::move(path)) {}
  void Close();  // per host

  std::intptr_t handle_ = -1;  // a folder descriptor on Linux, a folder HANDLE on Windows
  std::wstring path_;
};

}  // namespace platform
