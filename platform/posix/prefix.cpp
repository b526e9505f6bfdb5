#include "platform/prefix.h"

#include <errno.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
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

constexpr mode_t kFolderMode = 0755;

// Each level made with the prefix's own mode, not 0777 less what the umask happens to take;
// an existing folder is fine.
void MakeFolders(const fs::path& root, const fs::path& below) {
  fs::path at = root;
  for (const auto& part : below) {
    at /= part;
    ::mkdir(at.c_str(), kFolderMode);
  }
}

void EnsureLayout(const fs::path& root) {
  MakeFolders(root, "dosdevices");
  MakeFolders(root, "registry");
  for (auto folder : {KnownFolder::Temp, KnownFolder::LocalAppData, KnownFolder::RoamingAppData,
                      KnownFolder::Desktop}) {
    MakeFolders(root, fs::path("drive_c") / "users" / posix::UserName() / posix::KnownFolderTail(folder));
  }
  std::error_code ec;
  auto link = [&](const char* name, const fs::path& target) {
    fs::path at = root / "dosdevices" / name;
    if (!fs::is_symlink(fs::symlink_status(at, ec))) fs::create_directory_symlink(target, at, ec);
  };
  link("c:", "../drive_c");
  link("z:", "/");
}

std::string Quoted(const fs::path& path) { return "\"" + path.string() + "\""; }

// Why the folder `st` describes may not hold the prefix (as `last`) or lie above it; empty
// when it may. Only this user and root may own a level: another owner could rename or
// replace what is below. Nobody else may write a level above, unless it is sticky (/tmp),
// where only an entry's owner may rename it; the prefix itself nobody else may write.
std::string WhyNotTrusted(const fs::path& path, const struct stat& st, bool last) {
  const uid_t me = ::geteuid();
  if (!S_ISDIR(st.st_mode)) return Quoted(path) + " is not a folder";
  if (last ? st.st_uid != me : st.st_uid != me && st.st_uid != 0) {
    return Quoted(path) + " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
  }
  const bool othersWrite = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  if (othersWrite && (last || (st.st_mode & S_ISVTX) == 0)) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return Quoted(path) + " can be written by other users (mode " + mode + ")";
  }
  return {};
}

// Walks `wanted` (absolute) from the root down, checking each level as it is met, making
// the missing ones (0755) and following a link only where it is itself trusted: the link's
// owner is this user or root. The result is the folder reached, with no link in its path.
std::optional<fs::path> WalkToPrivateFolder(const fs::path& wanted, std::string* why) {
  std::deque<fs::path> rest;
  for (const auto& part : wanted.relative_path()) rest.push_back(part);
  fs::path at = "/";
  struct stat st {};
  if (::lstat("/", &st) != 0) {
    *why = "the root folder cannot be examined";
    return std::nullopt;
  }
  if (std::string bad = WhyNotTrusted(at, st, rest.empty()); !bad.empty()) {
    *why = bad;
    return std::nullopt;
  }
  int links = 0;
  while (!rest.empty()) {
    const fs::path part = rest.front();
    rest.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      at = at.parent_path();  // `at` has no link in it: its parent is the real one
      continue;
    }
    const fs::path next = at / part;
    if (::lstat(next.c_str(), &st) != 0) {
      if (errno != ENOENT || (::mkdir(next.c_str(), kFolderMode) != 0 && errno != EEXIST) ||
          ::lstat(next.c_str(), &st) != 0) {
        *why = Quoted(next) + " cannot be examined or made: " + std::strerror(errno);
        return std::nullopt;
      }
    }
    if (S_ISLNK(st.st_mode)) {
      if ((st.st_uid != ::geteuid() && st.st_uid != 0) || ++links > 40) {
        *why = Quoted(next) + " is a link another user could have made";
        return std::nullopt;
      }
      std::error_code ec;
      const fs::path target = fs::read_symlink(next, ec);
      if (ec || target.empty()) {
        *why = Quoted(next) + " is a link that cannot be read";
        return std::nullopt;
      }
      const auto end = target.end();
      for (auto it = end; it != target.begin();) rest.push_front(*--it);
      if (target.is_absolute()) {
        rest.pop_front();  // the root name, "/"
        at = "/";
      }
      continue;
    }
    // The prefix's own folder is the last one named (only "." may follow).
    bool last = true;
    for (const auto& following : rest) last = last && (following.empty() || following == ".");
    if (std::string bad = WhyNotTrusted(next, st, last); !bad.empty()) {
      *why = bad;
      return std::nullopt;
    }
    at = next;
  }
  // The folder reached, checked as the prefix itself: the walk may have ended on a link's
  // "..", which leaves a folder checked only as one above.
  if (::lstat(at.c_str(), &st) != 0) {
    *why = Quoted(at) + " cannot be examined";
    return std::nullopt;
  }
  if (std::string bad = WhyNotTrusted(at, st, true); !bad.empty()) {
    *why = bad;
    return std::nullopt;
  }
  return at;
}

const char* Variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

// The folder the environment names for the prefix, before any check; nullopt (with *why)
// when it names none. A home folder must exist: it is never made here.
std::optional<fs::path> NamedRoot(std::string* why) {
  if (const char* prefix = Variable("ORVO_PREFIX")) {
    std::error_code ec;
    fs::path root = fs::absolute(prefix, ec);
    if (ec) *why = "no prefix folder: the current folder is unknown, which ORVO_PREFIX is relative to";
    return ec ? std::nullopt : std::optional<fs::path>(std::move(root));
  }
  // XDG_DATA_HOME holds an absolute path; a relative value is ignored, as XDG readers do.
  if (const char* data = Variable("XDG_DATA_HOME"); data != nullptr && fs::path(data).is_absolute()) {
    return fs::path(data) / "orvo-prefix";
  }
  fs::path home;
  if (const char* value = Variable("HOME"); value != nullptr && fs::path(value).is_absolute()) {
    home = value;
  } else if (const passwd* account = ::getpwuid(::geteuid());
             account != nullptr && account->pw_dir != nullptr && fs::path(account->pw_dir).is_absolute()) {
    home = account->pw_dir;
  } else {
    *why = "no prefix folder: ORVO_PREFIX, XDG_DATA_HOME and HOME are unset and the account (uid " +
           std::to_string(::geteuid()) + ") names no home folder";
    return std::nullopt;
  }
  std::error_code ec;
  if (!fs::is_directory(home, ec)) {
    *why = "no prefix folder: the home folder " + Quoted(home) + " does not exist";
    return std::nullopt;
  }
  return home / ".local/share/orvo-prefix";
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

std::optional<fs::path> FindPrefixRoot(std::string* why) {
  std::string reason;
  std::optional<fs::path> root;
  if (auto named = NamedRoot(&reason)) {
    root = WalkToPrivateFolder(named->lexically_normal(), &reason);
    if (!root) reason = "the prefix folder " + Quoted(*named) + " is refused: " + reason;
  }
  if (!root && why != nullptr) *why = reason;
  return root;
}

fs::path PrefixRoot() {
  std::lock_guard lock(g_prefixMutex);
  if (!g_prefixRoot) {
    std::string why;
    auto root = FindPrefixRoot(&why);
    if (!root) {
      // Nothing can run without the machine, and the log lives in it: the reason goes to
      // standard error, the only place left.
      std::fprintf(stderr, "%s: %s; the program ends.\n", program_invocation_short_name, why.c_str());
      std::fflush(stderr);
      std::_Exit(kNoPrefixExitCode);
    }
    g_prefixRoot = *root;
    EnsureLayout(*g_prefixRoot);
  }
  return *g_prefixRoot;
}

void UsePrefix(const fs::path& root) {
  std::lock_guard lock(g_prefixMutex);
  g_prefixRoot = fs::absolute(root);
  std::error_code ec;
  fs::create_directories(*g_prefixRoot, ec);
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
