#include "platform/known_folders.h"

#include <filesystem>
#include <system_error>

#include "platform/posix/prefix_layout.h"
#include "platform/prefix.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace platform {

std::wstring GetKnownFolder(KnownFolder folder) {
  std::error_code ec;
  fs::path root = PrefixRoot();
  fs::create_directories(posix::UserFolder(root) / posix::KnownFolderTail(folder), ec);
  std::wstring path = L"C:\\users\\" + Utf8ToWide(posix::UserName()) + L"\\";
  for (const char* c = posix::KnownFolderTail(folder); *c != '\0'; ++c) {
    path.push_back(*c == '/' ? L'\\' : static_cast<wchar_t>(*c));
  }
  return path + L"\\";
}

}  // namespace platform
