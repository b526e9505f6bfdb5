#pragma once
// The folders the installer downloads packages into, installs into and starts programs from.
// It runs with administrator rights, and other local users may have prepared the place first
// (on Windows a folder made at a data drive's root lets every signed-in user modify it), so:
//   - a folder is walked from its drive root one level at a time, following no link below
//     the drive root that another user made;
//   - a level is safe when it belongs to the running user or the system (Linux: root;
//     Windows: Administrators, SYSTEM, TrustedInstaller) and nobody else can add, rename,
//     remove or change what it holds (Linux: no group or other write bits unless sticky, no
//     ACL; Windows: a DACL that grants others no such right). The drive root is taken as it
//     is. A level that is not safe is handled as the caller's policy says;
//   - levels the installer makes are private from the moment they exist;
//   - once open, the folder is held: every file operation goes through it, by name, and
//     follows no link (a reparse point on Windows) found there;
//   - a file to be run is opened so that nobody can change it while it is held (Windows: a
//     handle that denies writers and deletion, of a file only administrators may change;
//     Linux: the running user's file with one link and no write bits for others) and is
//     started from that very file.
// Failures return nullopt or false with the last error set as the Win32 calls do; a link
// where none may be followed gives ERROR_CANT_RESOLVE_FILENAME (1921), a level that is not
// safe and may not be changed ERROR_ACCESS_DENIED (5).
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
  // What Open does with a level that exists and is not safe.
  struct Policy {
    // The installer's own levels (the root's last part and every level of `below`).
    enum class Own {
      Replace,  // moved aside under a random name and removed, then made new: what another
                // user could write there is never used (download folders)
      Repair,   // made private in place, what it holds kept (install folders)
    } own;
    // The levels between the drive root and the root's last part.
    enum class Above {
      Take,     // made private in place whoever owns it (the download tree, whose every level
                // the installer names)
      Tighten,  // made private in place when it is the system's or the running user's; another
                // user's folder is not changed: ERROR_ACCESS_DENIED (install folders, which
                // the user may choose anywhere)
    } above;
  };
  static constexpr Policy kDownloads{Policy::Own::Replace, Policy::Above::Take};
  static constexpr Policy kInstall{Policy::Own::Repair, Policy::Above::Tighten};

  // Opens `root` + `below`, creating every missing level private. `root` (absolute, Windows
  // form) is where the installer's own folders start; `below` is a relative folder path,
  // possibly empty, each part of it a plain name (no "." or ".."). The installer's own levels
  // replace a link by a folder (the link removed, never its target); levels above the root's
  // last part follow no link another user owns (Windows: no reparse point at all), and with
  // Above::Take such a link is replaced by a folder too. Each level that is not safe is
  // handled as `policy` says; a safe one is left as it is.
  static std::optional<PrivateFolder> Open(std::wstring_view root, std::wstring_view below, Policy policy);
  // Opens the existing folder `path` (absolute, Windows form) without creating or changing
  // anything, when every level below the drive root is safe and so is every entry the folder
  // holds (a program started from it loads what lies beside it): ERROR_ACCESS_DENIED
  // otherwise, ERROR_FILE_NOT_FOUND when a level is missing.
  static std::optional<PrivateFolder> OpenSafe(std::wstring_view path);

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
  // file the installer can trust: not a link or reparse point, one link only, and safe (Linux:
  // owned by the running user, no write bits for group or others; Windows: owner and DACL
  // as for a safe level). ERROR_FILE_NOT_FOUND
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
  // Removes every entry but those named in `keep` (compared without case), as RemoveTree
  // does, so that a program started here finds nothing beside it that this run did not
  // write or verify. Entries that cannot be removed are appended to `failed`.
  bool RemoveAllBut(const std::vector<std::wstring>& keep, std::vector<std::wstring>& failed) const;
  // Takes an exclusive lock on the folder, held until it is closed, when no other process
  // holds one (installers of other logon sessions share the download folders); false with
  // ERROR_LOCK_VIOLATION (33) when one does. A process may hold it once per folder.
  bool TryLock();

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
  std::intptr_t lock_ = -1;    // Windows: the handle that holds TryLock's lock
  std::wstring path_;
};

// The name the walk moves a level that is not safe aside to, before it removes it: one
// nobody can guess, so nothing can be planted under it first (both hosts' walks).
std::wstring PrivateFolderAsideName();

}  // namespace platform
