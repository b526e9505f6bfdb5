#pragma once
// The install-location choice of the main window's "browser_btn": the system folder picker,
// the checks on the chosen folder, and the product folder "Nimbara\" appended unless the
// path names the product already. A refused folder gets an error message and the picker
// opens again; a cancel changes nothing.
//
// Both the picker and the messages belong to the main window, which takes no input while
// they are up (a message without an owner would leave Install clickable under it). When
// the window closes meanwhile (the end has begun), the picker is ended and the choice stops
// there. Once the installation has started the folder is fixed: a late choice is refused.
//
// Refused: a path that is not an existing directory ("error_invalid_path"); one whose ANSI
// form holds a double-byte lead byte ("error_invalid_character"); one longer than 260
// UTF-16 units once the product folder is appended ("error_invalid_path").
//
// Tests script the picker with platform::SetFolderPickerForTesting (platform/folder_picker.h),
// which is called on the thread the picker runs on; the messages are CMessageBox::Show
// dialogs on the window thread's backend.
//
// Threads: the window thread. Where the picker is a helper process it waits on a thread of
// its own while the window thread's loop goes on.
#include <functional>
#include <string>

class GlobalConfig;

namespace uiengine {
class Window;
}

// The steps of CMainWnd::BrowseInstallPath; the window passes itself as the picker's owner
// and a setter for the edit box, which is called with the stored path.
void BrowseInstallPath(uiengine::Window* owner, GlobalConfig& config,
                       const std::function<void(const std::wstring&)>& showPath);
