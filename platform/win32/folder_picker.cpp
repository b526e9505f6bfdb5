#include "platform/win32/windows_api.h"

#include <objbase.h>
#include <shlobj.h>

#include <memory>
#include <mutex>
#include <utility>

#include "app/logger.h"
#include "platform/folder_picker.h"
#include "platform/win32/com_apartment.h"

namespace platform {

namespace {

constexpr const char* kModule = "Window";

std::mutex g_testPickerMutex;
FolderPicker g_testPicker;

struct TaskMemFree {
  void operator()(void* memory) const { ::CoTaskMemFree(memory); }
};
using ItemIdList = std::unique_ptr<::ITEMIDLIST, TaskMemFree>;

// The engine's native window does not hand out its HWND; the picker runs on the window
// thread, where the owner is that thread's active window.
::HWND OwnerWindow(const uiengine::NativeWindow* owner) { return owner != nullptr ? ::GetActiveWindow() : nullptr; }

}  // namespace

PickerThread FolderPickerThread() { return PickerThread::Owners; }

std::optional<std::wstring> PickFolder(const uiengine::NativeWindow* owner, const std::wstring& title,
                                       unsigned flags, const std::atomic<bool>* /*abandon*/) {
  FolderPicker testPicker;
  {
    std::lock_guard lock(g_testPickerMutex);
    testPicker = g_testPicker;
  }
  if (testPicker) return testPicker(owner, title, flags);

  // The new dialog style is served only in a single-threaded apartment.
  const win32::ComApartment apartment;
  if (!apartment.Usable()) {
    LOG_WARN(kModule) << "COM could not be initialised (" << LogHex{static_cast<std::uint32_t>(apartment.Result())}
                      << "): no folder picker can be shown; taken as cancelled.";
    return std::nullopt;
  }

  ::BROWSEINFOW info{};
  info.hwndOwner = OwnerWindow(owner);
  info.lpszTitle = title.c_str();
  info.ulFlags = flags;
  const ItemIdList chosen(::SHBrowseForFolderW(&info));
  if (!chosen) return std::nullopt;

  wchar_t path[MAX_PATH] = {};
  if (!::SHGetPathFromIDListW(chosen.get(), path)) {
    LOG_WARN(kModule) << "The chosen folder has no file-system path; taken as cancelled.";
    return std::nullopt;
  }
  return std::wstring(path);
}

void SetFolderPickerForTesting(FolderPicker picker) {
  std::lock_guard lock(g_testPickerMutex);
  g_testPicker = std::move(picker);
}

}  // namespace platform
