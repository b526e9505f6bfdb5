// The finishing step against a real stand-in front end (it records each command line it
// gets), with the real skin icon linked into this test as resource CUSTOM 134, and the
// shortcuts read back by lnkinfo.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "component/finish.h"
#include "config/global_config.h"
#include "platform/known_folders.h"
#include "platform/registry_key.h"
#include "platform/resources.h"
#include "platform/text.h"
#include "tests/support/build_paths.h"
#include "tests/support/log_reader.h"
#include "tests/support/test_prefix.h"
#include "tests/tools/child.h"
#include "tests/tools/shortcut_fields.h"
#include "tools/standins/components.h"

namespace fs = std::filesystem;
using namespace orvo::test;
using nlohmann::json;
using testing::ElementsAre;
using testing::StartsWith;

namespace {

// The front end's install folder, the same value SetUp writes to component 7's registry key and
// local info; the program and the icon paths below lie inside it.
const std::wstring kFrontEndFolder = L"C:\\Apps\\Marvetta";
const std::string kProgram = "C:\\Apps\\Marvetta\\Marvetta.exe";

// The expected icon location is one folder per package name under the front end's Icons folder, so
// "com.example.game" gives C:\Apps\Marvetta\Icons\com.example.game\Game.Ico.
std::string IconPath(const std::string& pkgName) { return "C:\\Apps\\Marvetta\\Icons\\" + pkgName + "\\Game.Ico"; }

// Returns the bytes linked into this test as resource CUSTOM 134, or an empty string when the
// resource is absent, so icon comparisons then fail instead of crashing.
std::string ResourceIcon() {
  const auto icon = platform::FindResource("CUSTOM", 134);
  return icon ? std::string(icon->begin(), icon->end()) : std::string();
}

class FinishTest : public PrefixTest {
 protected:
  void SetUp() override {
    // The ANSI code page is UTF-8, so the names below survive their ANSI conversions.
    ::setenv("LC_ALL", "C.UTF-8", 1);
    scratch_ = prefix_.root() / "scratch";
    fs::create_directories(scratch_);
    // Component 7 as its installer leaves it: the front end, its marker files, its key.
    const auto* row = standins::FindComponent(7);
    fs::create_directories(prefix_.Host(kFrontEndFolder));
    for (std::string_view file : row->files) {
      const fs::path host = prefix_.Host(kFrontEndFolder + L"\\" + platform::Utf8ToWide(file));
      // Only the front-end file has to run; every other marker file just has to exist, so it is
      // written empty.
      if (file != standins::kFrontEndFile) {
        WriteHostFile(host, "");
        continue;
      }
      const auto run = RunChild({ORVO_STANDIN_EXE, "make", host.string(), R"({"role":"frontend"})"}, scratch_);
      ASSERT_EQ(run.exitCode, 0) << run.err;
    }
    RegistryKey key;
    // The key's InstallPath and Version match the localInfo_ entry set below: installed, version
    // 1.0.0, folder kFrontEndFolder.
    ASSERT_EQ(key.Create(platform::HKEY_LOCAL_MACHINE, platform::Utf8ToWide(row->key).c_str()), 0);
    ASSERT_EQ(key.WriteString(L"InstallPath", kFrontEndFolder.c_str()), 0);
    ASSERT_EQ(key.WriteString(L"Version", L"1.0.0"), 0);
    localInfo_[7] = ComponentLocalInfo{7, true, L"1.0.0", kFrontEndFolder};
    // The desktop as a host path, so the shortcuts the step makes can be listed and read directly.
    desktop_ = prefix_.Host(platform::GetKnownFolder(platform::KnownFolder::Desktop));
  }

  // Sets only the five fields the cases vary; supplyid 1000 and international 0 are the values
  // most cases use.
  void Configure(const std::string& pkgName, const std::string& gameName, const std::string& externParams,
                 std::uint32_t supplyid = 1000, int international = 0) {
    config_.pkgName = pkgName;
    config_.gameName = platform::Utf8ToWide(gameName);
    config_.marketExternParams = externParams;
    config_.supplyid = supplyid;
    config_.international = international;
  }

  // The argument lists the front end recorded, once `count` starts have arrived (it runs on
  // its own; the wait is bounded).
  std::vector<std::vector<std::string>> FrontEndCalls(std::size_t count) {
    const fs::path file = prefix_.Host(platform::Utf8ToWide(kProgram)).string() + ".calls";
    std::string text;
    // Polls up to 3000 times at 20 ms, about a minute, until at least `count` newlines exist; past
    // the limit it parses whatever arrived, so the caller's comparison reports the shortfall.
    for (int i = 0; i < 3000; ++i) {
      text = fs::exists(file) ? ReadHostFile(file) : std::string();
      if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::vector<std::vector<std::string>> calls;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      // Each line's "args" array holds the arguments as the front end split them, so a display
      // name with a space arrives as two arguments, as in AccentedNameAndParameters.
      calls.push_back(json::parse(line).at("args").get<std::vector<std::string>>());
    }
    return calls;
  }

  std::set<std::string> DesktopFiles() {
    std::set<std::string> names;
    // Only names directly on the desktop; comparing this set with one expected name also proves no
    // other file appeared there.
    for (const auto& entry : fs::directory_iterator(desktop_)) names.insert(entry.path().filename().string());
    return names;
  }

  LinkFields ReadLink(const std::string& fileName) {
    return ReadShortcut(ORVO_LNKINFO, desktop_ / fileName, scratch_);
  }

  // Every entry below the prefix that the finishing step could have made, as relative paths;
  // the registry, the log, the test's own scratch files and the front end's record left out.
  std::set<std::string> PrefixEntries() {
    std::set<std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(prefix_.root())) {
      const std::string relative = fs::relative(entry.path(), prefix_.root()).string();
      if (relative.starts_with("registry") || relative.starts_with("scratch") ||
          relative.find("GameDownloadLog") != std::string::npos || relative.ends_with(".calls")) {
        continue;
      }
      entries.insert(relative);
    }
    return entries;
  }

  // Keeps only the messages from CMainWnd::FinishInstall, and checks on the way that each has
  // level Info, module Window and file MainWnd; lines from other functions are ignored.
  std::vector<std::string> FinishLines(const std::vector<LogRecord>& records) {
    std::vector<std::string> lines;
    for (const auto& r : records) {
      if (r.function == "CMainWnd::FinishInstall") {
        EXPECT_EQ(r.level, "Info");
        EXPECT_EQ(r.module, "Window");
        EXPECT_EQ(r.file, "MainWnd");
        lines.push_back(r.message);
      }
    }
    return lines;
  }

  // Starts from the testing defaults; Configure overwrites only the fields the cases vary.
  GlobalConfig config_ = GlobalConfig::MakeDefaultsForTesting();
  // Local component info keyed by component id; SetUp fills only entry 7, the front end.
  std::map<std::int32_t, ComponentLocalInfo> localInfo_;
  fs::path scratch_;
  fs::path desktop_;
};

// One scenario: the inputs for Configure and FinishInstallation, then the expected log text,
// front-end arguments and shortcut.
struct FinishCase {
  const char* name;
  std::string pkgName, gameName, externParams;
  std::uint32_t supplyid;
  int international;
  bool tick;
  std::string commandLine;                // as logged
  std::vector<std::string> frontEndArgs;  // as the front end received them
  std::string linkFile;                   // empty: no shortcut
  // Compared whole with ReadLink; an empty icon here also means the Icons folder must not exist.
  LinkFields link;
};
// Makes gtest failure messages name the case instead of dumping its fields.
void PrintTo(const FinishCase& c, std::ostream* out) { *out << c.name; }

// With a package name, the logged line is " -pkg P -apksupplyid S -displayname G " followed by the
// extra parameters, and the shortcut arguments are " -startpkg P " plus the parameters plus "
// -from DesktopLink", hence the double space when there are none; without a package name only the
// parameters are passed, the shortcut has no arguments or icon, and its name depends on
// international.
const FinishCase kFinishCases[] = {
    {"GameShortcut", "com.example.game", "Example", "", 1000, 0, true,
     " -pkg com.example.game -apksupplyid 1000 -displayname Example ",
     {"-pkg", "com.example.game", "-apksupplyid", "1000", "-displayname", "Example"},
     "Example.lnk",
     {kProgram, " -startpkg com.example.game  -from DesktopLink", "Example", IconPath("com.example.game")}},
    {"AccentedNameAndParameters", "com.orvo.jogo", "Jogo Épico", "-channel 7 -ref x", 4294967295u, 1, true,
     " -pkg com.orvo.jogo -apksupplyid 4294967295 -displayname Jogo Épico -channel 7 -ref x",
     {"-pkg", "com.orvo.jogo", "-apksupplyid", "4294967295", "-displayname", "Jogo", "Épico", "-channel", "7",
      "-ref", "x"},
     "Jogo Épico.lnk",
     {kProgram, " -startpkg com.orvo.jogo -channel 7 -ref x -from DesktopLink", "Jogo Épico",
      IconPath("com.orvo.jogo")}},
    {"HanName", "com.orvo.youxi", "游戏", "", 7, 0, true,
     " -pkg com.orvo.youxi -apksupplyid 7 -displayname 游戏 ",
     {"-pkg", "com.orvo.youxi", "-apksupplyid", "7", "-displayname", "游戏"},
     "游戏.lnk",
     {kProgram, " -startpkg com.orvo.youxi  -from DesktopLink", "游戏", IconPath("com.orvo.youxi")}},
    {"PackageWithoutGameName", "com.example.game", "", "-x 1", 1000, 0, true, " -x 1", {"-x", "1"}, ".lnk",
     {kProgram, " -startpkg com.example.game -x 1 -from DesktopLink", "", IconPath("com.example.game")}},
    {"FrontEndInternational", "", "Orvo Demo", "-from installer", 1000, 1, true, " -from installer",
     {"-from", "installer"}, "Brimvale.lnk", {kProgram, "", "Brimvale", ""}},
    {"FrontEndDomestic", "", "", "", 1000, 0, true, " ", {}, "Solvanta.lnk", {kProgram, "", "Solvanta", ""}},
    {"BoxNotTicked", "com.example.game", "Example", "", 1000, 0, false,
     " -pkg com.example.game -apksupplyid 1000 -displayname Example ",
     {"-pkg", "com.example.game", "-apksupplyid", "1000", "-displayname", "Example"}, "", {}},
};

class FinishCaseTest : public FinishTest, public testing::WithParamInterface<FinishCase> {
 protected:
  // The finishing step run `runs` times so far: the front end started that often, the
  // desktop holds the one shortcut of the case, the icon is the resource.
  void ExpectFinished(const FinishCase& c, std::size_t runs) {
    // Every start must carry the same arguments, so the expected value is `runs` copies of the
    // case's list.
    EXPECT_EQ(FrontEndCalls(runs), std::vector<std::vector<std::string>>(runs, c.frontEndArgs));
    // One log line per run, each the fixed text followed by the case's command line exactly,
    // leading and trailing spaces included.
    EXPECT_EQ(FinishLines(TakeLogRecords()),
              std::vector<std::string>(runs, "start marvetta in command line: " + c.commandLine));
    EXPECT_EQ(DesktopFiles(), c.linkFile.empty() ? std::set<std::string>{} : std::set<std::string>{c.linkFile});
    if (!c.linkFile.empty()) {
      EXPECT_EQ(ReadLink(c.linkFile), c.link);
    }
    // When no icon is expected the step must not even create the Icons folder.
    const fs::path icons = prefix_.Host(kFrontEndFolder + L"\\Icons");
    if (c.link.icon.empty()) {
      EXPECT_FALSE(fs::exists(icons));
    } else {
      // The icon must match the linked resource byte for byte, which also shows that an icon
      // damaged between runs was fully rewritten.
      EXPECT_EQ(ReadHostFile(prefix_.Host(platform::Utf8ToWide(c.link.icon))), ResourceIcon());
    }
  }
};

TEST_P(FinishCaseTest, StartsFrontEndAndMakesShortcut) {
  const FinishCase& c = GetParam();
  Configure(c.pkgName, c.gameName, c.externParams, c.supplyid, c.international);
  FinishInstallation(config_, localInfo_, c.tick);
  ExpectFinished(c, 1);
}

// A second run replaces what the first left, even when that was damaged meanwhile.
TEST_P(FinishCaseTest, SecondRunReplacesShortcutAndIcon) {
  const FinishCase& c = GetParam();
  Configure(c.pkgName, c.gameName, c.externParams, c.supplyid, c.international);
  FinishInstallation(config_, localInfo_, c.tick);
  // The damage is a shortcut replaced by plain text and an icon of 20000 bytes, longer than the
  // resource, so a write that did not truncate would leave a tail and fail the comparison.
  if (!c.linkFile.empty()) WriteHostFile(desktop_ / c.linkFile, "not a link");
  if (!c.link.icon.empty()) {
    WriteHostFile(prefix_.Host(platform::Utf8ToWide(c.link.icon)), std::string(20000, 'x'));
  }
  FinishInstallation(config_, localInfo_, c.tick);
  ExpectFinished(c, 2);
}

// The icon's folders and file lie in the install folder: links planted there are removed,
// never written through.
TEST_P(FinishCaseTest, PlantedLinksAtTheIconAreNotFollowed) {
  const FinishCase& c = GetParam();
  // Cases without a package name expect no icon, so there is nothing to plant a link at.
  if (c.link.icon.empty()) GTEST_SKIP() << "no icon in this case";
  Configure(c.pkgName, c.gameName, c.externParams, c.supplyid, c.international);
  FinishInstallation(config_, localInfo_, c.tick);
  const fs::path icon = prefix_.Host(platform::Utf8ToWide(c.link.icon));
  const fs::path outside = prefix_.root() / "outside";
  WriteHostFile(outside / "victim.txt", "precious");
  // First plant: the icon file itself becomes a link to a file outside the install folder, which
  // must stay unchanged.
  fs::remove(icon);
  fs::create_symlink(outside / "victim.txt", icon);
  FinishInstallation(config_, localInfo_, c.tick);
  EXPECT_EQ(ReadHostFile(outside / "victim.txt"), "precious");
  // Second plant: the whole package folder becomes a link to the outside folder; writing through
  // it would create outside/Game.Ico.
  fs::remove_all(icon.parent_path());
  fs::create_symlink(outside, icon.parent_path());
  FinishInstallation(config_, localInfo_, c.tick);
  EXPECT_FALSE(fs::exists(outside / "Game.Ico"));
  EXPECT_FALSE(fs::is_symlink(icon.parent_path()));
  // Three runs in all, so three starts and three log lines, and the icon must again equal the
  // resource.
  ExpectFinished(c, 3);
}

// Each test is named by its case, e.g.
// Cases/FinishCaseTest.StartsFrontEndAndMakesShortcut/HanName.
INSTANTIATE_TEST_SUITE_P(Cases, FinishCaseTest, testing::ValuesIn(kFinishCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The icon linked here is the skin's: one 48x48 image of 32 bits per pixel.
TEST(FinishIconTest, ResourceIsTheSkinIcon) {
  const std::string icon = ResourceIcon();
  // Checks the size and first bytes, so the other tests' comparisons against ResourceIcon cannot
  // pass on an empty or wrong resource.
  ASSERT_EQ(icon.size(), 9662u);
  EXPECT_EQ(icon.substr(0, 8), std::string("\0\0\1\0\1\0\x30\x30", 8));
}

TEST(FinishCommandLineTest, EmptyEverythingIsOneSpace) {
  // An empty argument still gives a single space, the same text FrontEndDomestic expects in its
  // log line.
  EXPECT_EQ(MakeFrontEndCommandLine({}), L" ");
}

// A name from the appended data that would put a file elsewhere, or that Windows cannot give
// a file, keeps that one file from being written; the rest of the step is done.
struct HostileName {
  bool inPackage;  // pkgName (the icon's folder), else gameName (the shortcut's file name)
  // The raw name goes into one field while the other keeps a valid value.
  std::string name;
};
// Prints the field and the escaped name, since several names hold tabs or control bytes.
void PrintTo(const HostileName& h, std::ostream* out) {
  *out << (h.inPackage ? "pkgName " : "gameName ") << testing::PrintToString(h.name);
}

class FinishHostileNameTest : public FinishTest, public testing::WithParamInterface<HostileName> {};

TEST_P(FinishHostileNameTest, RefusesThatFileOnly) {
  const HostileName& h = GetParam();
  // The field not under test keeps GameShortcut's values, so the result for the other file is
  // known.
  const std::string pkgName = h.inPackage ? h.name : "com.example.game";
  const std::string gameName = h.inPackage ? "Example" : h.name;
  Configure(pkgName, gameName, "");
  // Snapshot before the run, so only entries the step itself made are compared.
  const std::set<std::string> before = PrefixEntries();

  FinishInstallation(config_, localInfo_, true);

  // The front end still starts once and the start is logged once; the bad name stops only its own
  // file.
  EXPECT_EQ(FrontEndCalls(1).size(), 1u);
  const auto records = TakeLogRecords();
  EXPECT_EQ(FinishLines(records).size(), 1u);
  std::vector<std::string> errors;
  // Collects every Error line as "function: message"; exactly one is expected, from the function
  // that refused the file.
  for (const auto& r : records) {
    if (r.level == "Error") errors.push_back(r.function + ": " + r.message);
  }
  std::set<std::string> made = PrefixEntries();
  for (const auto& entry : before) made.erase(entry);
  const std::string desktop = fs::relative(desktop_, prefix_.root()).string();
  const std::string icons = fs::relative(prefix_.Host(kFrontEndFolder + L"\\Icons"), prefix_.root()).string();
  // A bad package name leaves only the shortcut, named after the valid game name, targeting the
  // program and with no icon.
  if (h.inPackage) {
    EXPECT_THAT(errors, ElementsAre(StartsWith("CMainWnd::WriteGameIcon: game icon not written: the package name \"")));
    EXPECT_EQ(made, std::set<std::string>{desktop + "/Example.lnk"});
    const LinkFields link = ReadLink("Example.lnk");
    EXPECT_EQ(link.target, kProgram);
    EXPECT_EQ(link.icon, "");
  } else {
    // A bad game name leaves no shortcut, but the Icons folder, the package folder and Game.Ico
    // are all new.
    EXPECT_THAT(errors, ElementsAre(StartsWith("CMainWnd::CreateGameShortcut: shortcut not created: the game name \"")));
    EXPECT_EQ(made, (std::set<std::string>{icons, icons + "/com.example.game", icons + "/com.example.game/Game.Ico"}));
  }
}

// Path escapes, drive-relative and absolute forms, dot names, reserved device names in other
// cases, with an extension, a trailing space or a superscript digit, control characters, and
// characters Windows forbids in file names.
const HostileName kHostileNames[] = {
    {false, "..\\Escape"}, {false, "../Escape"}, {false, "C:Escape"}, {false, ".."}, {false, "CON"},
    {false, "con.txt"},    {false, "Lpt9"},      {false, "NUL "},     {false, "COM¹"}, {false, "Tab\tName"},
    {false, "a<b"},        {false, "a>b"},       {false, "a\"b"},     {false, "a|b"},  {false, "a?b"},
    {false, "a*b"},        {true, "..\\..\\..\\Escape"}, {true, "x/../../../../Escape"}, {true, "C:\\Escape"},
    {true, "."},           {true, ".."},         {true, "AUX"},       {true, "com1.game"}, {true, "pkg\x01name"},
};

// Named by field and index, since the names themselves hold characters gtest does not allow in
// test names.
INSTANTIATE_TEST_SUITE_P(Names, FinishHostileNameTest, testing::ValuesIn(kHostileNames), [](const auto& info) {
  return std::string(info.param.inPackage ? "Package" : "Game") + std::to_string(info.index);
});

}  // namespace
