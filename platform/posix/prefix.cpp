#include "platform/prefix.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <system_error>
#include <vector>

#include "platform/posix/prefix_layout.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace platform {

namespace posix {

std::string UserName() {
  if (const char* user = std::getenv("USER"); user != nullptr && *user != '\0') return user;
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_name != nullptr) {
    return pw->pw_name;
  }
  return "user";
}

fs::path UserFolder(const fs::path& root) { return root / "drive_c" / "users" / UserName(); }

const char* KnownFolderTail(KnownFolder folder) {
  switch (folder) {
    case KnownFolder::Temp: return "Temp";
    case KnownFolder::LocalAppData: return "AppData/Local";
    case KnownFolder::RoamingAppData: return "AppData/Roaming";
    case KnownFolder::Desktop: return "Desktop";
  }
  return "Temp";
}

}  // namespace posix

namespace {

std::mutex g_prefixMutex;
std::optional<fs::path> g_prefixRoot;

void EnsureLayout(const fs::path& root) {
  std::error_code ec;
  fs::create_directories(root / "dosdevices", ec);
  fs::create_directories(root / "registry", ec);
  for (auto folder : {KnownFolder::Temp, KnownFolder::LocalAppData, KnownFolder::RoamingAppData,
                      KnownFolder::Desktop}) {
    fs::create_directories(posix::UserFolder(root) / posix::KnownFolderTail(folder), ec);
  }
  auto link = [&](const char* name, const fs::path& target) {
    fs::path at = root / "dosdevices" / name;
    if (!fs::is_symlink(fs::symlink_status(at, ec))) fs::create_directory_symlink(target, at, ec);
  };
  link("c:", "../drive_c");
  link("z:", "/");
}

fs::path DefaultRoot() {
  if (const char* prefix = std::getenv("ORVO_PREFIX"); prefix != nullptr && *prefix != '\0') {
    return prefix;
  }
  if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && *data != '\0') {
    return fs::path(data) / "orvo-prefix";
  }
  const char* home = std::getenv("HOME");
  return fs::path(home != nullptr ? home : "/tmp") / ".local/share/orvo-prefix";
}

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// The folders below a drive root as host path components. "." is dropped and ".." removes
// the folder before it but stays at the root, as on Windows, so no path leaves its drive.
fs::path BelowDriveRoot(std::wstring_view rest) {
  std::vector<std::string> parts;
  while (!rest.empty()) {
    std::size_t end = 0;
    while (end < rest.size() && !IsSeparator(rest[end])) ++end;
    std::wstring_view part = rest.substr(0, end);
    rest.remove_prefix(end < rest.size() ? end + 1 : end);
    if (part.empty() || part == L".") continue;
    if (part == L"..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(WideToUtf8(part));
  }
  fs::path below;
  for (const auto& part : parts) below /= part;
  return below;
}

// Host entry of a drive letter; nullopt for anything that is not a letter.
std::optional<fs::path> DriveEntry(wchar_t letter) {
  if (letter >= L'A' && letter <= L'Z') letter = static_cast<wchar_t>(letter - L'A' + L'a');
  if (letter < L'a' || letter > L'z') return std::nullopt;
  return PrefixRoot() / "dosdevices" / std::string{static_cast<char>(letter), ':'};
}

}  // namespace

fs::path PrefixRoot() {
  std::lock_guard lock(g_prefixMutex);
  if (!g_prefixRoot) {
    g_prefixRoot = fs::absolute(DefaultRoot());
    EnsureLayout(*g_prefixRoot);
  }
  return *g_prefixRoot;
}

void UsePrefix(const fs::path& root) {
  std::lock_guard lock(g_prefixMutex);
  g_prefixRoot = fs::absolute(root);
  EnsureLayout(*g_prefixRoot);
}

std::optional<fs::path> ResolvePath(std::wstring_view path, DWORD* error) {
  auto fail = [error]() -> std::optional<fs::path> {
    if (error != nullptr) *error = win::kErrorPathNotFound;
    return std::nullopt;
  };
  if (path.starts_with(L"\\\\?\\")) path.remove_prefix(4);
  if (path.empty()) return fail();
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) return fail();  // UNC
  if (path.size() < 2 || path[1] != L':') {
    // Relative or rooted: against the current folder, like GetFullPathNameW, so ".." cannot
    // climb out of that folder's drive either.
    std::error_code ec;
    const std::wstring current = ToWindowsPath(fs::current_path(ec));
    if (ec || current.size() < 2 || current[1] != L':') return fail();
    std::wstring full = !path.empty() && IsSeparator(path[0])
                            ? current.substr(0, 2) + std::wstring(path)
                            : current + L"\\" + std::wstring(path);
    return ResolvePath(full, error);
  }
  auto drive = DriveEntry(path[0]);
  std::error_code ec;
  if (!drive || !fs::is_directory(*drive, ec)) return fail();
  fs::path below = BelowDriveRoot(path.substr(2));
  if (below.empty()) return *drive;
  // A trailing separator names a folder; kept so that a call on it does not act on a link.
  if (IsSeparator(path.back())) below /= "";
  return *drive / below;
}

bool IsDriveEntry(const fs::path& hostPath) {
  const fs::path name = hostPath.filename();
  const std::string text = name.string();
  return text.size() == 2 && text[1] == ':' &&
         hostPath.parent_path() == PrefixRoot() / "dosdevices";
}

std::wstring ToWindowsPath(const fs::path& hostPath) {
  std::error_code ec;
  const fs::path target = fs::weakly_canonical(fs::absolute(hostPath, ec), ec);
  const std::string text = target.string();
  std::string bestDrive;
  std::string bestBase;
  for (const auto& entry : fs::directory_iterator(PrefixRoot() / "dosdevices", ec)) {
    std::string name = entry.path().filename().string();
    if (name.size() != 2 || name[1] != ':') continue;
    std::string base = fs::weakly_canonical(entry.path(), ec).string();
    if (ec) continue;
    bool inside = text == base || (text.starts_with(base) &&
                                   (base.ends_with('/') || text[base.size()] == '/'));
    if (inside && base.size() > bestBase.size()) {
      bestBase = base;
      bestDrive = name;
    }
  }
  if (bestDrive.empty()) return Utf8ToWide(text);
  std::string rest = text.substr(bestBase.size());
  while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
  for (auto& c : rest) {
    if (c == '/') c = '\\';
  }
  std::wstring result;
  result.push_back(static_cast<wchar_t>(bestDrive[0] - 'a' + 'A'));
  result += L":\\";
  return result + Utf8ToWide(rest);
}

void MapDrive(wchar_t letter, const fs::path& target) {
  auto at = DriveEntry(letter);
  if (!at) return;
  std::error_code ec;
  fs::remove(*at, ec);
  fs::create_directory_symlink(fs::absolute(target), *at, ec);
}

}  // namespace platform
