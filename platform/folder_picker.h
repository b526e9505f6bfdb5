#pragma once
// The system's folder picker (SHBrowseForFolderW followed by SHGetPathFromIDListW).
//
// Linux: the desktop's own picker where one is installed and a display session exists:
// `zenity --file-selection --directory`, else `kdialog --getexistingdirectory`, run as a
// child process on the calling thread until the user answers. Its host path comes back in
// Windows form through the prefix's drive table (a folder outside every other drive through
// Z:, which maps the host's root). With no display or neither helper, no picker can be
// shown: logged as a warning and answered as a cancel.
//
// Threads: the window thread; the call blocks until the user answers.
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
std::optional<std::wstring> PickFolder(const uiengine::NativeWindow* owner, const std::wstring& title,
                                       unsigned flags);

// Tests: PickFolder calls `picker` instead of showing anything, until it is set to empty.
using FolderPicker =
    std::function<std::optional<std::wstring>(const uiengine::NativeWindow* owner, const std::wstring& title,
                                              unsigned flags)>;
void SetFolderPickerForTesting(FolderPicker picker);

}  // namespace platform
