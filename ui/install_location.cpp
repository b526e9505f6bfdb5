#include "ui/install_location.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "app/logger.h"
#include "config/global_config.h"
#include "platform/folder_picker.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "ui/message_box.h"
#include "uiengine/resources.h"
#include "uiengine/window.h"

namespace {

constexpr const char* kModule = "Window";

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
    if (cp >= 0x10000 && cp <= 0x10FFFF) {
      visit(0xD800 + ((cp - 0x10000) >> 10));
      visit(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      visit(cp);
    }
  }
}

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
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    lower.push_back(c);
  });
  return lower.find(kProductNameLower) != std::string::npos;
}

bool IsExistingDirectory(const std::wstring& path) {
  auto attributes = platform::GetFileAttributes(path);
  return attributes && attributes->directory;
}

bool HasDbcsLeadByte(const std::wstring& path) {
  for (char byte : platform::WideToAnsi(path)) {
    if (platform::IsDbcsLeadByte(static_cast<unsigned char>(byte))) return true;
  }
  return false;
}

void ShowError(const wchar_t* contentId) {
  CMessageBox::Show(nullptr, uiengine::Resources::Lookup(contentId), uiengine::Resources::Lookup(L"error_wnd_title"),
                    uiengine::Resources::Lookup(L"text_ok"), L"");
}

}  // namespace

void BrowseInstallPath(uiengine::Window* owner, GlobalConfig& config,
                       const std::function<void(const std::wstring&)>& showPath) {
  const std::wstring title = uiengine::Resources::Lookup(L"browser_wnd_title");
  for (;;) {
    std::optional<std::wstring> picked = platform::PickFolder(owner ? owner->Native() : nullptr, title, kPickerFlags);
    if (!picked || picked->empty()) return;
    std::wstring path = std::move(*picked);

    if (!IsExistingDirectory(path)) {
      LOG_WARN(kModule) << "Refused " << path << ": not an existing directory.";
      ShowError(L"error_invalid_path");
      continue;
    }
    if (HasDbcsLeadByte(path)) {
      LOG_WARN(kModule) << "Refused " << path << ": double-byte characters in the " << platform::AnsiCharset()
                        << " code page.";
      ShowError(L"error_invalid_character");
      continue;
    }
    if (!NamesProduct(path)) {
      if (path.back() != L'\\') path += L'\\';
      path += kProductFolder;
    }
    if (Utf16Length(path) > kMaxPathUnits) {
      LOG_WARN(kModule) << "Refused " << path << ": longer than " << kMaxPathUnits << " characters.";
      ShowError(L"error_invalid_path");
      continue;
    }

    LOG_INFO(kModule) << "Install path chosen: " << path;
    config.SetInstallPath(path);
    if (showPath) showPath(path);
    return;
  }
}
