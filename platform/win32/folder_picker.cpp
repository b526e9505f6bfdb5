/*
 * Shows the shell's folder-browsing dialog and turns its outcome into a FolderChoice: chosen with
 * a path, cancelled, or unavailable with a message. A picker set through SetFolderPickerForTesting
 * replaces the dialog entirely. Otherwise a COM apartment must be usable on the calling thread
 * before the dialog is shown.
 */
#include "platform/win32/windows_api.h"

#include <objbase.h>
#include <shlobj.h>

#include <cwchar>
#include <iterator>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/folder_picker.h"
#include "platform/win32/com_apartment.h"

namespace platform {

namespace {

// Guards g_testPicker. PickFolder copies the picker under this lock and calls the copy after the
// lock is released, so a test picker may call SetFolderPickerForTesting itself without
// deadlocking.
std::mutex g_testPickerMutex;
FolderPicker g_testPicker;

struct TaskMemFree {
  void operator()(void* memory) const { ::CoTaskMemFree(memory); }
};
using ItemIdList = std::unique_ptr<::ITEMIDLIST, TaskMemFree>;

::HWND OwnerWindow(PickerOwner owner) { return owner == PickerOwner::ActiveWindow ? ::GetActiveWindow() : nullptr; }

}  // namespace

PickerThread FolderPickerThread() { return PickerThread::Owners; }

FolderChoice PickFolder(PickerOwner owner, const std::wstring& title, unsigned flags,
                        const std::atomic<bool>* /*abandon*/) {
  FolderPicker testPicker;
  {
    std::lock_guard lock(g_testPickerMutex);
    testPicker = g_testPicker;
  }
  if (testPicker) {
    std::optional<std::wstring> picked = testPicker(owner, title, flags);
    return picked ? FolderChoice::Chosen(std::move(*picked)) : FolderChoice::Cancelled();
  }

  // The new dialog style is served only in a single-threaded apartment.
  const win32::ComApartment apartment;
  if (!apartment.Usable()) {
    wchar_t result[16];
    // "0x" plus eight hex digits and the terminator take eleven characters, which fits in the
    // sixteen-character buffer.
    std::swprintf(result, std::size(result), L"0x%08X", static_cast<unsigned>(apartment.Result()));
    return FolderChoice::Unavailable(std::wstring(L"COM could not be initialised (") + result +
                                     L"): no folder picker can be shown; taken as cancelled.");
  }

  ::BROWSEINFOW info{};
  info.hwndOwner = OwnerWindow(owner);
  info.lpszTitle = title.c_str();
  info.ulFlags = flags;
  // ItemIdList frees the returned list with CoTaskMemFree on every return path. A null result is
  // taken as a cancelled dialog.
  const ItemIdList chosen(::SHBrowseForFolderW(&info));
  if (!chosen) return FolderChoice::Cancelled();

  wchar_t path[MAX_PATH] = {};
  // The path buffer holds MAX_PATH characters. A chosen item with no file-system path is reported
  // as unavailable rather than chosen.
  if (!::SHGetPathFromIDListW(chosen.get(), path)) {
    return FolderChoice::Unavailable(L"The chosen folder has no file-system path; taken as cancelled.");
  }
  return FolderChoice::Chosen(path);
}

void SetFolderPickerForTesting(FolderPicker picker) {
  std::lock_guard lock(g_testPickerMutex);
  g_testPicker = std::move(picker);
}

}  // namespace platform
