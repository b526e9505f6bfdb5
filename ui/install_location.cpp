/*
 * Runs the install-folder choice. Pick opens the system folder picker in one of two ways: directly
 * on the calling thread, or on a helper thread while the owner stays disabled and its message loop
 * keeps running. BrowseInstallPath checks each folder it gets back and refuses it, with an error
 * message and the picker again, when any of these hold: it is not an existing directory, its ANSI
 * form holds a double-byte lead byte, or it is too long in UTF-16 units after the product folder
 * is appended. An accepted path is stored in the configuration and handed to the display callback.
 * After each wait on the user, a closed owner ends the loop.
 */
#include "ui/install_location.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <exception>
#include <memory>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "config/global_config.h"
#include "log/logger.h"
#include "platform/folder_picker.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "ui/message_box.h"
#include "uiengine/message_loop.h"
#include "uiengine/resources.h"
#include "uiengine/window.h"

namespace {

constexpr const char* kModule = "Window";

// Every PickFolder call passes these flags, so the direct, threaded and fallback pickers behave
// alike.
constexpr unsigned kPickerFlags =
    platform::kBifReturnOnlyFsDirs | platform::kBifDontGoBelowDomain | platform::kBifNewDialogStyle;
// The path buffer: 260 UTF-16 units, the terminator aside.
constexpr std::size_t kMaxPathUnits = 260;
constexpr wchar_t kProductFolder[] = L"Nimbara\\";
constexpr std::string_view kProductNameLower = "nimbara";

// The UTF-16 code units of `path` (a wchar_t holds a whole code point on Linux).
template <class Visit>
void ForEachUtf16Unit(const std::wstring& path, Visit&& visit) {
  for (wchar_t c : path) {
    const auto cp = static_cast<std::uint32_t>(c);
    // A code point above U+FFFF counts as a surrogate pair. For example, U+1F600 less 0x10000 is
    // 0xF600, which gives a high unit of 0xD800+0x3D = 0xD83D and a low unit of 0xDC00+0x200 =
    // 0xDE00.
    if (cp >= 0x10000 && cp <= 0x10FFFF) {
      visit(0xD800 + ((cp - 0x10000) >> 10));
      visit(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      visit(cp);
    }
  }
}

// This counts units only; the result is compared against kMaxPathUnits.
std::size_t Utf16Length(const std::wstring& path) {
  std::size_t units = 0;
  ForEachUtf16Unit(path, [&units](std::uint32_t) { ++units; });
  return units;
}

// The test Windows makes with the C library's single-byte lower-casing: each UTF-16 unit
// stands for its low 8 bits, so "Ů" (U+016E) counts as "n".
bool NamesProduct(const std::wstring& path) {
  std::string lower;
  ForEachUtf16Unit(path, [&lower](std::uint32_t unit) {
    char c = static_cast<char>(unit & 0xFF);
    // Only bytes in A–Z are folded; every other byte is kept as it is.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    lower.push_back(c);
  });
  // A match anywhere counts, including inside a longer folder name or in a parent folder.
  return lower.find(kProductNameLower) != std::string::npos;
}

bool IsExistingDirectory(const std::wstring& path) {
  auto attributes = platform::GetFileAttributes(path);
  // A path whose attributes cannot be read counts as not a directory.
  return attributes && attributes->directory;
}

bool HasDbcsLeadByte(const std::wstring& path) {
  // Lead bytes are judged in the ANSI code page the path converts to, so the outcome depends on
  // the system's code page.
  for (char byte : platform::WideToAnsi(path)) {
    if (platform::IsDbcsLeadByte(static_cast<unsigned char>(byte))) return true;
  }
  return false;
}

// The message box is modal and owned by `owner`, so it returns only after it is dismissed; the
// caller must then check whether the owner closed meanwhile.
void ShowError(uiengine::Window* owner, const wchar_t* contentId) {
  CMessageBox::Show(owner, uiengine::Resources::Lookup(contentId), uiengine::Resources::Lookup(L"error_wnd_title"),
                    uiengine::Resources::Lookup(L"text_ok"), L"");
}

// The chosen folder, or nullopt; why no folder could be had is logged.
std::optional<std::wstring> Folder(platform::FolderChoice choice) {
  switch (choice.outcome) {
    case platform::FolderChoice::Outcome::Chosen: return std::move(choice.path);
    case platform::FolderChoice::Outcome::Cancelled: return std::nullopt;
    // Only an unavailable picker is logged; a cancel stays silent.
    case platform::FolderChoice::Outcome::Unavailable: break;
  }
  LOG_WARN(kModule) << choice.reason;
  return std::nullopt;
}

// The picker while the owner goes on painting, its timers and posted tasks running, and
// takes no input. A closed owner (the end has begun) ends the picker, answered as a cancel.
std::optional<std::wstring> Pick(uiengine::Window* owner, const std::wstring& title) {
  const platform::PickerOwner pickerOwner =
      owner && owner->Native() ? platform::PickerOwner::ActiveWindow : platform::PickerOwner::None;
  // Without an owner, or when the picker must run on the owner's thread, it runs here and blocks
  // this thread until it returns.
  if (owner == nullptr || platform::FolderPickerThread() == platform::PickerThread::Owners) {
    return Folder(platform::PickFolder(pickerOwner, title, kPickerFlags));
  }
  struct Run {
    std::atomic<bool> abandon{false};
    std::atomic<bool> done{false};
    std::optional<std::wstring> picked;  // written before done
  };
  // The state is shared with the helper thread, so it stays valid whichever of the two finishes
  // last.
  auto run = std::make_shared<Run>();
  uiengine::MessageLoop& loop = uiengine::MessageLoop::Current();
  // Each return below re-enables the owner except the closed-owner case.
  owner->SetEnabled(false);
  std::thread picker;
  try {
    picker = std::thread([run, wake = loop.Poster(), pickerOwner, title] {
      try {
        run->picked = Folder(platform::PickFolder(pickerOwner, title, kPickerFlags, &run->abandon));
      } catch (const std::exception& e) {
        LOG_WARN(kModule) << "The folder picker failed: " << e.what() << "; taken as cancelled.";
      }
      // The release store pairs with the acquire load in RunUntil, so `picked` is visible once
      // `done` reads true.
      run->done.store(true, std::memory_order_release);
      // The empty task only wakes the loop so it re-checks its condition.
      wake.Post([] {});
    });
  } catch (const std::system_error&) {
    owner->SetEnabled(true);
    // Thread creation failed, so the picker runs synchronously, as in the owner-thread case.
    return Folder(platform::PickFolder(pickerOwner, title, kPickerFlags));  // no thread to be had
  }
  loop.RunUntil([&] { return run->done.load(std::memory_order_acquire) || owner->IsClosed(); });
  // This is set whether or not the picker finished, so a picker still open because the owner
  // closed is told to give up before join waits on it.
  run->abandon.store(true, std::memory_order_release);
  picker.join();
  // A closed owner is left disabled and its choice is dropped.
  if (owner->IsClosed()) return std::nullopt;
  owner->SetEnabled(true);
  return std::move(run->picked);
}

}  // namespace

// Loops until a path is stored, the user cancels, the owner closes, or the configuration refuses
// the path.
void BrowseInstallPath(uiengine::Window* owner, GlobalConfig& config,
                       const std::function<void(const std::wstring&)>& showPath) {
  const std::wstring title = uiengine::Resources::Lookup(L"browser_wnd_title");
  // Once the owner has closed, nothing of this choice may go on.
  const auto ended = [owner] { return owner != nullptr && owner->IsClosed(); };
  for (;;) {
    std::optional<std::wstring> picked = Pick(owner, title);
    // An empty path counts as a cancel.
    if (!picked || picked->empty() || ended()) return;
    std::wstring path = std::move(*picked);

    if (!IsExistingDirectory(path)) {
      LOG_WARN(kModule) << "Refused " << path << ": not an existing directory.";
      ShowError(owner, L"error_invalid_path");
      // The modal message runs a loop during which the owner may close.
      if (ended()) return;
      continue;
    }
    if (HasDbcsLeadByte(path)) {
      LOG_WARN(kModule) << "Refused " << path << ": double-byte characters in the " << platform::AnsiCharset()
                        << " code page.";
      ShowError(owner, L"error_invalid_character");
      if (ended()) return;
      continue;
    }
    if (!NamesProduct(path)) {
      // A root such as "D:\" already ends in a separator, so none is added twice; "D:\Games"
      // becomes "D:\Games\" followed by kProductFolder.
      if (path.back() != L'\\') path += L'\\';
      path += kProductFolder;
    }
    // The check comes after the append, so a folder near the limit can be refused only because of
    // the added product folder.
    if (Utf16Length(path) > kMaxPathUnits) {
      LOG_WARN(kModule) << "Refused " << path << ": longer than " << kMaxPathUnits << " characters.";
      ShowError(owner, L"error_invalid_path");
      if (ended()) return;
      continue;
    }

    // A false return ends the loop without a message, leaving the edit box unchanged.
    if (!config.SetInstallPath(path)) {
      LOG_WARN(kModule) << "Install path " << path << " not taken: the installation has started.";
      return;
    }
    LOG_INFO(kModule) << "Install path chosen: " << path;
    // showPath may be empty, in which case only the configuration changes.
    if (showPath) showPath(path);
    return;
  }
}
