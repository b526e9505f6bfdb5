#pragma once
// The installer's last step once the components are in place: the platform's front end
// (component 7) is started with the channel and the game to open, and a desktop shortcut
// opens that game (or just the front end) later. Nothing here is shown to the user or
// reported; the window closes whatever happens.
//
// The names used as file names ("gameName" for the shortcut, "pkgName" for the icon folder)
// come from the data appended to the executable, outside its signature. A name that could
// place the file elsewhere or that Windows cannot give a file (a path separator, a drive or
// stream colon, a name of only dots, a device name such as CON or COM1, a control
// character, one of <>"|?*) is refused with an Error log line: that file is not written.
//
// Threads: the window's thread (the shortcut is a COM object on Windows).
#include <cstdint>
#include <map>
#include <string>

#include "component/component_info.h"

class GlobalConfig;
namespace platform {
class File;
}

struct FrontEndLaunchInfo {
  std::int64_t supplyid = 0;
  std::string pkgName;             // UTF-8
  std::string gameName;            // ANSI code page
  std::string marketExternParams;  // UTF-8
};

// " -pkg P -apksupplyid N -displayname G" when both names are set, then " " and the extra
// parameters; nothing quoted. The narrow text is read in the ANSI code page.
std::wstring MakeFrontEndCommandLine(const FrontEndLaunchInfo& info);

// Writes the executable's icon (resource CUSTOM 134) to
// frontEndFolder\Icons\<pkgName>\Game.Ico, creating the folders. The file's path, or the
// empty string when it was not written.
std::wstring WriteGameIcon(const std::wstring& frontEndFolder, const std::wstring& pkgName);

// Everything CMainWnd::FinishInstall does before it closes the window: the front end started,
// the icon and shortcut when createShortcut. An empty entry 7 is added to `localInfo` when
// it has none.
void FinishInstallation(const GlobalConfig& config, std::map<std::int32_t, ComponentLocalInfo>& localInfo,
                        bool createShortcut);

// The steps FinishInstallation is made of.

// Writes resource CUSTOM 134 into `file`. True when all of it was written.
bool WriteIconResource(platform::File& file);
// <gameName>.lnk on the desktop: the front end (as GetComponentLocalInfo finds component 7
// now) opening the package, with the game's icon when `icon` is not empty.
void CreateGameShortcut(const std::wstring& pkgName, const std::wstring& gameName,
                        const std::wstring& marketExternParams, const std::wstring& icon);
// "Brimvale.lnk" (international) or "Solvanta.lnk" on the desktop, opening the front end.
void CreateFrontEndShortcut(const std::wstring& frontEndProgram, bool international);
// Replaces <desktop>\<linkFileName>. Empty arguments or icon: none set.
void CreateDesktopLink(const std::wstring& target, const std::wstring& linkFileName, const std::wstring& arguments,
                       const std::wstring& description, const std::wstring& icon);
