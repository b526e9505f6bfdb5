/*
 * Ends an installation: FinishInstallation opens the front end's folder and program through
 * PrivateFolder and starts that checked file with a command line built from the configuration.
 * Then, when asked, it makes a desktop shortcut. With a package name it writes the executable's
 * icon into a private per-package folder under the front end and links the front end with
 * -startpkg; without one it links the front end alone. Every name that becomes a file name passes
 * platform::WhyNotAFileName first, and a refusal is logged through Printable. Failures end a step
 * quietly and return nothing to the caller.
 */
#include "component/finish.h"

#include <array>
#include <optional>
#include <sstream>
#include <string_view>

#include "component/component_log.h"
#include "component/pipeline.h"
#include "component/utils.h"
#include "config/global_config.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/hex.h"
#include "platform/known_folders.h"
#include "platform/resources.h"
#include "platform/file_name.h"
#include "platform/private_folder.h"
#include "platform/shell_link.h"
#include "platform/text.h"

namespace {

constexpr std::int32_t kFrontEndComponent = 7;
constexpr wchar_t kFrontEndProgram[] = L"\\Marvetta.exe";
constexpr const char* kIconResourceType = "CUSTOM";
constexpr int kIconResourceId = 134;

#define FINISH_LOG(level, function) COMPONENT_LOG(level, "Window", "MainWnd", function)

// The name as it can go into a log line: control characters as \xNN.
std::wstring Printable(std::wstring_view name) {
  std::wstring out;
  for (wchar_t c : name) {
    // The cast to unsigned char loses nothing, since only codes below 0x20 reach it; a tab shows
    // as \x and its code in upper-case hex instead of breaking the log line.
    if (c < 0x20) {
      out += L"\\x";
      platform::AppendHex(out, static_cast<unsigned char>(c), platform::HexCase::kUpper);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::wstring MakeFrontEndCommandLine(const FrontEndLaunchInfo& info) {
  std::ostringstream line;
  // Both names are needed for the package part. pkgName "p", supplyid 5, gameName "G" and
  // parameters "x" give " -pkg p -apksupplyid 5 -displayname G x", while an empty gameName gives
  // just " x".
  if (!info.pkgName.empty() && !info.gameName.empty()) {
    line << " -pkg " << info.pkgName << " -apksupplyid " << info.supplyid << " -displayname " << info.gameName;
  }
  line << " " << info.marketExternParams;
  return platform::AnsiToWide(line.str());
}

bool WriteIconResource(platform::File& file) {
  const auto icon = platform::FindResource(kIconResourceType, kIconResourceId);
  // A missing or empty resource counts as failure, so an empty icon file is never reported as
  // written.
  if (!icon || icon->empty()) return false;
  std::uint32_t written = 0;
  const auto size = static_cast<std::uint32_t>(icon->size());
  // A short write fails too; the caller then returns no path and the shortcut is made without an
  // icon.
  return file.Write(icon->data(), size, &written) && written == size;
}

std::wstring WriteGameIcon(const std::wstring& frontEndFolder, const std::wstring& pkgName) {
  // Checked before any folder is made, because pkgName becomes a folder name below Icons.
  if (auto reason = platform::WhyNotAFileName(pkgName)) {
    FINISH_LOG(kLogError, "CMainWnd::WriteGameIcon")
        << "game icon not written: the package name \"" << Printable(pkgName) << "\" " << *reason;
    return {};
  }
  // The icon folders are the installer's own: made without following a link anyone planted,
  // and made anew when another user could have changed them.
  constexpr platform::PrivateFolder::Policy kIconFolders{platform::PrivateFolder::Policy::Own::Replace,
                                                        platform::PrivateFolder::Policy::Above::Tighten};
  auto folder = platform::PrivateFolder::Open(frontEndFolder + L"\\Icons", pkgName, kIconFolders);
  // This failure and every later one return the empty string, which CreateDesktopLink passes on as
  // no icon.
  if (!folder) return {};
  // The file is created through the opened folder object, not from a path string.
  auto file = folder->CreateNewFile(L"Game.Ico");
  if (!file || !WriteIconResource(*file)) return {};
  return folder->Path() + L"Game.Ico";
}

void CreateDesktopLink(const std::wstring& target, const std::wstring& linkFileName, const std::wstring& arguments,
                       const std::wstring& description, const std::wstring& icon) {
  // The empty name is refused here on its own as well, and the log line gives that as the reason.
  if (auto reason = platform::WhyNotAFileName(linkFileName); reason || linkFileName.empty()) {
    FINISH_LOG(kLogError, "CMainWnd::CreateDesktopLink")
        << "shortcut not created: the file name \"" << Printable(linkFileName) << "\" "
        << (reason ? *reason : std::wstring(L"is empty"));
    return;
  }
  const std::wstring desktop = platform::GetKnownFolder(platform::KnownFolder::Desktop);
  const auto attributes = platform::GetFileAttributes(desktop);
  // With no desktop folder, or a desktop path that is not a directory, nothing is made and nothing
  // is logged.
  if (!attributes || !attributes->directory) return;
  const std::wstring linkPath = desktop + linkFileName;
  // An existing link of that name is deleted before saving, so the new one takes its place.
  if (platform::GetFileAttributes(linkPath)) platform::DeleteFile(linkPath);
  platform::SaveShellLink({target, arguments, description, icon, 0}, linkPath);
}

void CreateGameShortcut(const std::wstring& pkgName, const std::wstring& gameName,
                        const std::wstring& marketExternParams, const std::wstring& icon) {
  // Only the game name is checked here; CreateDesktopLink checks it again with .lnk added.
  if (auto reason = platform::WhyNotAFileName(gameName)) {
    FINISH_LOG(kLogError, "CMainWnd::CreateGameShortcut")
        << "shortcut not created: the game name \"" << Printable(gameName) << "\" " << *reason;
    return;
  }
  ComponentLocalInfo frontEnd;
  // Component 7's install path is looked up afresh rather than taken from FinishInstallation's
  // map, and whatever the lookup leaves in frontEnd is used.
  GetComponentLocalInfo(kFrontEndComponent, frontEnd);
  // For package P and extra parameters X the arguments are " -startpkg P X -from DesktopLink",
  // unquoted; the game name is both the link's file name and its description.
  CreateDesktopLink(frontEnd.installPath + kFrontEndProgram, gameName + L".lnk",
                    L" -startpkg " + pkgName + L" " + marketExternParams + L" -from DesktopLink", gameName, icon);
}

void CreateFrontEndShortcut(const std::wstring& frontEndProgram, bool international) {
  // The flag only chooses the shortcut's name, which is also its description.
  const std::wstring name = international ? L"Brimvale" : L"Solvanta";
  CreateDesktopLink(frontEndProgram, name + L".lnk", {}, name, {});
}

void FinishInstallation(const GlobalConfig& config, std::map<std::int32_t, ComponentLocalInfo>& localInfo,
                        bool createShortcut) {
  // The game name is narrowed to the ANSI code page here, while pkgName and marketExternParams go
  // in as stored.
  const FrontEndLaunchInfo info{config.supplyid, config.pkgName, platform::WideToAnsi(config.gameName),
                                config.marketExternParams};
  const std::wstring commandLine = MakeFrontEndCommandLine(info);
  // With no entry recorded for component 7, installPath is empty and program is kFrontEndProgram
  // alone.
  const ComponentLocalInfo& frontEnd = localInfo[kFrontEndComponent];
  const std::wstring program = frontEnd.installPath + kFrontEndProgram;
  // The front end starts elevated: only from a folder, and a file, that nobody but
  // administrators could have changed, and from the very file that was checked. Neither it
  // nor a shortcut to it comes from anywhere else.
  std::optional<platform::File> image;
  auto folder = platform::PrivateFolder::OpenSafe(frontEnd.installPath);
  // kFrontEndProgram + 1 skips the leading backslash, so OpenTrusted gets the bare file name
  // inside the opened folder.
  if (folder) image = folder->OpenTrusted(kFrontEndProgram + 1);
  // A front end that is not there is not started, as before: only the start fails.
  const platform::DWORD error = platform::GetLastError();
  const bool missing = error == platform::win::kErrorFileNotFound || error == platform::win::kErrorPathNotFound ||
                       error == platform::win::kErrorBadPathname;
  // Not found, path not found or a bad path name let the function go on without starting anything,
  // so the log line and the shortcut still follow; any other failure stops here with no start and
  // no shortcut.
  if (!image && !missing) {
    FINISH_LOG(kLogError, "CMainWnd::FinishInstall")
        << program << " not started and no shortcut made: other users could have changed it or its folder. error code: "
        << error;
    return;
  }
  // The checked file handle is what runs; program is the path passed along with it.
  if (image) RunProgramFile(*image, program, commandLine, false);
  FINISH_LOG(kLogInfo, "CMainWnd::FinishInstall") << "start marvetta in command line: " << commandLine;
  if (!createShortcut) return;
  // A package name chooses the game's icon and shortcut. Without one, only the front end gets a
  // shortcut and no icon is written.
  if (!config.pkgName.empty()) {
    const std::wstring pkgName = platform::Utf8ToWide(config.pkgName);
    const std::wstring icon = WriteGameIcon(frontEnd.installPath, pkgName);
    CreateGameShortcut(pkgName, config.gameName, platform::Utf8ToWide(config.marketExternParams), icon);
  } else {
    // Only the value 1 counts as international.
    CreateFrontEndShortcut(program, config.international == 1);
  }
}
