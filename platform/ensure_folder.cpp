/*
 * Turns a Windows-form path into its host path through the prefix, creates every missing level,
 * and throws filesystem_error naming the caller's path when the drive is unknown or no folder
 * results.
 */
#include "platform/ensure_folder.h"

#include <filesystem>
#include <system_error>

#include "platform/prefix.h"
#include "platform/text.h"

void EnsureFolder(const std::wstring& path) {
  namespace fs = std::filesystem;
  const fs::path named(platform::WideToUtf8(path));
  platform::DWORD resolveError = 0;
  auto host = platform::ResolvePath(path, &resolveError);
  if (path.empty() || !host) {
    throw fs::filesystem_error("EnsureFolder: no such drive or folder", named,
                               std::make_error_code(std::errc::no_such_file_or_directory));
  }
  // Trailing separators are dropped: "/x/y/" has an empty filename, so it becomes "/x/y", while
  // "/" has no relative path and stays as it is.
  fs::path target = *host;
  while (!target.has_filename() && target.has_relative_path()) target = target.parent_path();
  std::error_code ec;
  if (fs::is_directory(target, ec)) return;
  fs::create_directories(target, ec);
  // A successful create_directories is checked again, so that a file already standing at the path
  // is reported as not_a_directory.
  if (!ec && !fs::is_directory(target, ec)) ec = std::make_error_code(std::errc::not_a_directory);
  // Reported with the caller's Windows-form path: the host path means nothing to the core.
  if (ec) throw fs::filesystem_error("EnsureFolder: cannot create folder", named, ec);
}
