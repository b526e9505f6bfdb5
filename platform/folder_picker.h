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
// host's root). With no display or neither helper, no picker can be shown: logged as a
// warning and answered as a cancel.
#include <atomic>
#include <functional>
#include <optional>
#include <string>

namespace uiengine {
class NativeWindow;
}

namespace platform {

// BROWSEINFOW::ulFlags.
inline constexpr unsigned kBifReturnOnlyFsDirs = 0x0001;
inline constexpr unsigned kBifDontGoBelowDomain = 0x0002;
inline constexpr unsigned kBifNewDialogStyle = 0x0040;

// `owner` is the window the picker belongs to, or null; the whole namespace is offered.
// The chosen folder in Windows form (no trailing backslash unless it is a drive root), or
// nullopt when the user cancelled or the choice has no Windows path.
// `abandon` (may be null), set by another thread, ends a helper process and the call
// (nullopt) within a fraction of a second; the Windows dialog, which belongs to the calling
// thread, does not read it.
std::optional<std::wstring> PickFolder(const uiengine::NativeWindow* owner, const std::wstring& title,
                                       unsigned flags, const std::atomic<bool>* abandon = nullptr);

// Which thread PickFolder may block.
enum class PickerThread {
  Owners,  // the owner window's, whose messages the dialog pumps
  Any,     // any: the window thread should go on meanwhile
};
PickerThread FolderPickerThread();

// Tests: PickFolder calls `picker` instead of showing anything, until it is set to empty.
using FolderPicker =
    std::function<std::optional<std::wstring>(const uiengine::NativeWindow* owner, const std::wstring& title,
                                              unsigned flags)>;
void SetFolderPickerForTesting(FolderPicker picker);

}  // namespace platform
