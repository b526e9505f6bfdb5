/*
 * Splits a drive-absolute root and a relative folder path into the levels the walk visits,
 * checking that every part is a plain name and marking where the installer's own levels begin. It
 * also makes the unguessable names that unsafe levels are moved aside to, and moves folder
 * ownership between objects.
 */
#include "platform/private_folder.h"

#include <cwchar>
#include <iterator>
#include <random>
#include <utility>

#include "platform/file_name.h"

// The host-independent part: the walk's levels, names, and the owner's moves.

namespace platform {

namespace {

// "a\b\c" -> {a, b, c}; empty parts (from a trailing backslash) are dropped.
void AppendParts(std::wstring_view path, std::vector<std::wstring>& parts) {
  // The bound is <= so that the part after the last backslash is taken too. Doubled backslashes
  // yield empty parts, which are skipped.
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(L'\\', start);
    if (end == std::wstring_view::npos) end = path.size();
    if (end > start) parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
}

}  // namespace

bool PrivateFolder::IsPlainName(std::wstring_view name) { return !name.empty() && !WhyNotAFileName(name); }

std::wstring PrivateFolderAsideName() {
  std::random_device random;
  wchar_t name[48];
  // Two 32-bit random values, each padded to eight hex digits, give 16 hex digits.
  std::swprintf(name, std::size(name), L".orvo-removed-%08x%08x", random(), random());
  return name;
}

std::optional<PrivateFolder::Levels> PrivateFolder::SplitLevels(std::wstring_view root, std::wstring_view below) {
  if (root.size() < 3 || root[1] != L':' || root[2] != L'\\') {
    SetLastError(win::kErrorBadPathname);
    return std::nullopt;
  }
  Levels levels{root[0], {}, 0};
  AppendParts(root.substr(3), levels.parts);
  // The root's last part is the first of the installer's own levels.
  levels.firstOwn = levels.parts.empty() ? 0 : levels.parts.size() - 1;
  AppendParts(below, levels.parts);
  for (const auto& part : levels.parts) {
    if (!IsPlainName(part)) {
      SetLastError(win::kErrorInvalidName);
      return std::nullopt;
    }
  }
  return levels;
}

PrivateFolder::PrivateFolder(PrivateFolder&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), lock_(std::exchange(other.lock_, -1)), path_(std::move(other.path_)) {}

PrivateFolder& PrivateFolder::operator=(PrivateFolder&& other) noexcept {
  if (this != &other) {
    // The current folder is released before the other's handles replace it. The self-check keeps
    // an object from closing what it would then take over.
    Close();
    handle_ = std::exchange(other.handle_, -1);
    lock_ = std::exchange(other.lock_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

PrivateFolder::~PrivateFolder() { Close(); }

}  // namespace platform
