// The stand-in platform programs as the installer meets them: started with the project's
// RunProgram in a prefix, talking to the prefix's registry from their own processes.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include <nlohmann/json.hpp>

#include "component/utils.h"
#include "platform/registry_key.h"
#include "tests/support/build_paths.h"
#include "tests/support/test_prefix.h"
#include "tests/tools/child.h"
#include "tools/standins/components.h"

using namespace orvo::test;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const std::wstring kDownloadFolder = L"C:\\Temp\\Orvo\\Comp\\";

class StandinTest : public PrefixTest {
 protected:
  void SetUp() override {
    scratch_ = prefix_.root() / "scratch";
    fs::create_directories(prefix_.Host(kDownloadFolder));
    // Packages run in their download folder, as the installer starts them.
    ASSERT_EQ(::chdir(prefix_.Host(kDownloadFolder).c_str()), 0);
  }
  void TearDown() override { [[maybe_unused]] const int rc = ::chdir(prefix_.root().c_str()); }

  // Makes a stand-in at a Windows-form path with the given behaviour.
  void Make(const std::wstring& path, const json& behaviour) {
    const auto run = RunChild({ORVO_STANDIN_EXE, "make", prefix_.Host(path).string(), behaviour.dump()}, scratch_);
    ASSERT_EQ(run.exitCode, 0) << run.err;
  }

  // The argument lists a stand-in recorded, one per start.
  std::vector<std::vector<std::string>> Calls(const std::wstring& program) {
    std::vector<std::vector<std::string>> calls;
    std::istringstream lines(ReadHostFile(prefix_.Host(program).string() + ".calls"));
    for (std::string line; std::getline(lines, line);) {
      calls.push_back(json::parse(line).at("args").get<std::vector<std::string>>());
    }
    return calls;
  }

  void SetInstallPath(const std::string& key, const std::wstring& installPath) {
    RegistryKey reg;
    const std::wstring wkey(key.begin(), key.end());
    ASSERT_EQ(reg.Create(platform::HKEY_LOCAL_MACHINE, wkey.c_str()), 0);
    ASSERT_EQ(reg.WriteString(L"InstallPath", installPath.c_str()), 0);
  }

  std::wstring ReadValue(const std::string& key, const wchar_t* name) {
    RegistryKey reg;
    const std::wstring wkey(key.begin(), key.end());
    if (reg.Open(platform::HKEY_LOCAL_MACHINE, wkey.c_str(), platform::KEY_READ) != 0) return L"<no key>";
    try {
      return reg.ReadStringOrThrow(name);
    } catch (const std::exception&) {
      return L"<no value>";
    }
  }

  fs::path scratch_;
};

// The package's exit code arrives whole (1000 through the exit-code descriptor) and it leaves
// Setup\Pakrun.exe exactly when told to.
TEST_F(StandinTest, PackageExitsWithItsCodeAndLeavesTheInstaller) {
  struct Case {
    std::uint32_t exitCode;
    bool leaveInstaller;
  };
  const Case cases[] = {{0, true}, {1000, true}, {5, true}, {0, false}, {70000, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "exit " << c.exitCode << " leave " << c.leaveInstaller);
    fs::remove_all(prefix_.Host(kDownloadFolder + L"Setup"));
    const std::wstring package = kDownloadFolder + L"pkg.exe";
    Make(package, json{{"role", "package"}, {"exitCode", c.exitCode}, {"leaveInstaller", c.leaveInstaller}});
    std::uint32_t code = 12345;
    ASSERT_TRUE(RunProgram(package, L"", true, &code));
    EXPECT_EQ(code, c.exitCode);
    EXPECT_EQ(fs::is_regular_file(prefix_.Host(kDownloadFolder + L"Setup\\Pakrun.exe")), c.leaveInstaller);
  }
  // Every start was recorded, with no arguments, in the download folder.
  EXPECT_EQ(Calls(kDownloadFolder + L"pkg.exe"), std::vector<std::vector<std::string>>(std::size(cases)));
  std::istringstream lines(ReadHostFile(prefix_.Host(kDownloadFolder + L"pkg.exe").string() + ".calls"));
  for (std::string line; std::getline(lines, line);) {
    EXPECT_EQ(fs::path(json::parse(line).at("cwd").get<std::string>()),
              fs::canonical(prefix_.Host(kDownloadFolder)));
  }
}

// The installer a package leaves finds InstallPath in the component's key, lays down that
// component's files there, writes Version and exits with its chosen code, for all six.
TEST_F(StandinTest, InstallerLaysDownEachComponentsFilesAndVersion) {
  for (const auto& row : standins::ComponentTable()) {
    SCOPED_TRACE(testing::Message() << "component " << row.id);
    fs::remove_all(prefix_.Host(kDownloadFolder + L"Setup"));
    const std::uint32_t installerExit = row.id == 2 ? 5 : 0;
    std::vector<std::string> files(row.files.begin(), row.files.end());
    Make(kDownloadFolder + L"pkg.exe",
         json{{"role", "package"},
              {"installer",
               {{"key", row.key}, {"files", files}, {"version", "2.5." + std::to_string(row.id)},
                {"exitCode", installerExit}}}});
    std::uint32_t code = 1;
    ASSERT_TRUE(RunProgram(kDownloadFolder + L"pkg.exe", L"", true, &code));
    ASSERT_EQ(code, 0u);
    const std::wstring folder = L"C:\\Program Files\\Orvo\\" + std::wstring(row.folder.begin(), row.folder.end());
    SetInstallPath(std::string(row.key), folder);
    const std::wstring installer = kDownloadFolder + L"Setup\\Pakrun.exe";
    ASSERT_TRUE(RunProgram(installer, L"-nodesktopIcon", true, &code));
    EXPECT_EQ(code, installerExit);
    for (const auto& file : row.files) {
      EXPECT_TRUE(fs::is_regular_file(prefix_.Host(folder + L"\\" + std::wstring(file.begin(), file.end()))))
          << file;
    }
    const std::string version = "2.5." + std::to_string(row.id);
    EXPECT_EQ(ReadValue(std::string(row.key), L"Version"), std::wstring(version.begin(), version.end()));
    EXPECT_EQ(Calls(installer), (std::vector<std::vector<std::string>>{{"-nodesktopIcon"}}));
  }
}

// Without InstallPath there is nowhere to install: the installer fails and writes nothing.
TEST_F(StandinTest, InstallerWithoutInstallPathFails) {
  Make(kDownloadFolder + L"Pakrun.exe",
       json{{"role", "installer"}, {"key", "Software\\Vormak\\Plexmoor\\UI"}, {"files", {"tolk.exe"}}});
  std::uint32_t code = 0;
  ASSERT_TRUE(RunProgram(kDownloadFolder + L"Pakrun.exe", L"", true, &code));
  EXPECT_NE(code, 0u);
  EXPECT_EQ(ReadValue("Software\\Vormak\\Plexmoor\\UI", L"Version"), L"<no key>");
}

// A package told to leave an installer that is no program leaves a file RunProgram refuses.
TEST_F(StandinTest, UnrunnableInstallerCannotBeStarted) {
  Make(kDownloadFolder + L"pkg.exe", json{{"role", "package"}, {"installer", {{"unrunnable", true}}}});
  std::uint32_t code = 1;
  ASSERT_TRUE(RunProgram(kDownloadFolder + L"pkg.exe", L"", true, &code));
  EXPECT_EQ(code, 0u);
  ASSERT_TRUE(fs::is_regular_file(prefix_.Host(kDownloadFolder + L"Setup\\Pakrun.exe")));
  code = 77;
  EXPECT_FALSE(RunProgram(kDownloadFolder + L"Setup\\Pakrun.exe", L"", true, &code));
  EXPECT_EQ(code, 77u);
}

// Component 7's installer lays down a front end that records each command line it gets.
TEST_F(StandinTest, FrontEndRecordsItsCommandLine) {
  const auto* row = standins::FindComponent(7);
  std::vector<std::string> files(row->files.begin(), row->files.end());
  Make(kDownloadFolder + L"Pakrun.exe", json{{"role", "installer"}, {"key", row->key}, {"files", files}});
  SetInstallPath(std::string(row->key), L"C:\\Apps\\Marvetta");
  std::uint32_t code = 1;
  ASSERT_TRUE(RunProgram(kDownloadFolder + L"Pakrun.exe", L"", true, &code));
  ASSERT_EQ(code, 0u);
  ASSERT_TRUE(RunProgram(L"C:\\Apps\\Marvetta\\Marvetta.exe", L"-from installer \"a b\" x\\\"y", false, &code));
  EXPECT_EQ(code, 0u);
  ASSERT_TRUE(RunProgram(L"C:\\Apps\\Marvetta\\Marvetta.exe", L"", false, &code));
  EXPECT_EQ(Calls(L"C:\\Apps\\Marvetta\\Marvetta.exe"),
            (std::vector<std::vector<std::string>>{{"-from", "installer", "a b", "x\"y"}, {}}));
}

// A bare orvo-standin is the tool: bad behaviour text is refused with a message.
TEST_F(StandinTest, MakeRefusesWhatIsNotABehaviour) {
  for (const char* text : {"[1,2]", "{not json", "@/no/such/file"}) {
    const auto run = RunChild({ORVO_STANDIN_EXE, "make", (scratch_ / "out.exe").string(), text}, scratch_);
    EXPECT_EQ(run.exitCode, 1) << text;
    EXPECT_FALSE(run.err.empty()) << text;
  }
  const auto help = RunChild({ORVO_STANDIN_EXE, "--help"}, scratch_);
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("usage: orvo-standin make"), std::string::npos);
}

}  // namespace
