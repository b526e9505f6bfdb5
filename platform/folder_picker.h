#pragma once
// The system's folder picker (SHBrowseForFolderW followed by SHGetPathFromIDListW).
//
// Windows: the system's modal dialog, on the calling thread, which must be the owner's: the
// dialog pumps that thread's messages, so the owner repaints, and takes its input away.
// Linux: the desktop's own picker where one is installed and a display session exists:
// `zenity --file-selection --directory`, else `kdialog --getexistingdirectory`, a child
// process waited for on any thread (FolderPickerThread): the caller keeps its window
// painted and refuses it input meanwhile. Its host path comes back in Windows form through
// the prefix's drive table (a folder outside every other drive through Z:, which maps the
// host's root). With no display or neither helper, no picker can be shown.
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace platform {

// BROWSEINFOW::ulFlags.
inline constexpr unsigned kBifReturnOnlyFsDirs = 0x0001;
inline constexpr unsigned kBifDontGoBelowDomain = 0x0002;
inline constexpr unsigned kBifNewDialogStyle = 0x0040;

// Whom the picker belongs to: nobody, or the calling thread's active window, which is the
// owner's when called on its thread (the engine's windows do not hand out their system
// handles). The desktop helpers open as top-level dialogs either way.
enum class PickerOwner { None, ActiveWindow };

// What a PickFolder call came to.
struct FolderChoice {
  enum class Outcome {
    Chosen,
    Cancelled,    // by the user, or abandoned
    Unavailable,  // no picker could be shown, or its answer names no folder
  };
  Outcome outcome = Outcome::Cancelled;
  // Chosen: the folder in Windows form (no trailing backslash unless it is a drive root).
  std::wstring path;
  // Unavailable: why, a sentence for the log.
  std::wstring reason;

  static FolderChoice Chosen(std::wstring path) { return {Outcome::Chosen, std::move(path), {}}; }
  static FolderChoice Cancelled() { return {}; }
  static FolderChoice Unavailable(std::wstring reason) { return {Outcome::Unavailable, {}, std::move(reason)}; }
};

// The whole namespace is offered.
// `abandon` (may be null), set by another thread, ends a helper process and the call
// (Cancelled) within a fraction of a second; the Windows dialog, which belongs to the calling
// thread, does not read it.
FolderChoice PickFolder(PickerOwner owner, const std::wstring& title, unsigned flags,
                        const std::atomic<bool>* abandon = nullptr);

// Which thread PickFolder may block.
enum class PickerThread {
  Owners,  // the owner window's, whose messages the dialog pumps
  Any,     // any: the window thread should go on meanwhile
};
PickerThread FolderPickerThread();

// Tests: PickFolder calls `picker` instead of showing anything, until it is set to empty; a
// folder it returns is Chosen, nullopt a cancel.
using FolderPicker =
    std::function<std::optional<std::wstring>(PickerOwner owner, const std::wstring& title, unsigned flags)>;
void SetFolderPickerForTesting(FolderPicker picker);

}  // namespace platform
