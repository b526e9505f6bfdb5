// Another local user (uid 65534, through setpriv) against the installer running as root: what
// it prepares before a run or does during one never gets a program of its own started, nor
// the installer's work done in its folders.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include "component/finish.h"
#include "component/install_job.h"
#include "component/utils.h"
#include "platform/registry_key.h"
#include "platform/text.h"
#include "tests/component/install_fixture.h"
#include "tests/support/log_reader.h"
#include "tests/support/test_prefix.h"
#include "tests/tools/child.h"

namespace fs = std::filesystem;
using namespace orvo::test;
using testing::HasSubstr;

namespace {

// Another local user (uid 65534) made the download folder first, world-writable, as a
// standard user can at a drive root, and works against the installer while it runs.
class OtherUserTest : public InstallTest {
 public:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
    for (const auto& [id, key] : kComponents) config_.*FindKnownComponent(id)->enabled = false;
    const fs::path download = prefix_.Host(config_.tempPath);
    fs::permissions(download, fs::perms::all);
    ASSERT_EQ(::chown(download.c_str(), kOtherUser, kOtherUser), 0);
    // Where the two sides signal each other: a folder both may write; and a folder only
    // root may enter, which nothing may be made in.
    fs::create_directories(Marker().parent_path());
    fs::permissions(Marker().parent_path(), fs::perms::all);
    fs::create_directories(prefix_.root() / "rootonly");
    fs::permissions(prefix_.root() / "rootonly", fs::perms::owner_all);
  }
  // Runs a Python program as the other user; `args` follow it as sys.argv[1:].
  ChildRun AsOtherUser(const std::string& program, std::vector<std::string> args) {
    std::vector<std::string> argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                     "/usr/bin/python3", "-c", program};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunChild(argv, prefix_.root(), std::chrono::seconds(30));
  }
  std::unique_ptr<BackgroundChild> AsOtherUserInBackground(const std::string& program, std::vector<std::string> args) {
    std::vector<std::string> argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                     "/usr/bin/python3", "-c", program};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<BackgroundChild>(argv, prefix_.root() / "other-user");
  }
  // Where the other user's code leaves its trace when it runs.
  fs::path Marker() const { return prefix_.root() / "signals" / "ran-the-other-users-program"; }
  // The download folder's parent becomes the other user's, writable by all.
  void GiveParentToOtherUser() {
    const fs::path parent = prefix_.Host(config_.tempPath).parent_path().parent_path();
    fs::permissions(parent, fs::perms::all);
    ASSERT_EQ(::chown(parent.c_str(), kOtherUser, kOtherUser), 0);
  }
  // No download tree yet; drive C:'s root lets every user make folders (sticky, as a Windows
  // drive root lets users add folders but not touch others').
  void LeaveOnlyADriveRootForOthers() {
    fs::remove_all(prefix_.root() / "drive_c" / "Temp");
    fs::permissions(prefix_.root() / "drive_c", fs::perms::all | fs::perms::sticky_bit);
  }
  // A second fixed drive D:, whose root lets every user make folders; the platform goes to
  // D:\Program Files\Nimbara\, whose "Program Files" an administrator made already, open
  // to all, when `systemProgramFiles`.
  void AddSecondDrive(bool systemProgramFiles) {
    const fs::path drive = prefix_.root() / "drive_d";
    fs::create_directories(drive);
    fs::permissions(drive, fs::perms::all | fs::perms::sticky_bit);
    fs::create_directory_symlink("../drive_d", prefix_.root() / "dosdevices" / "d:");
    if (systemProgramFiles) {
      fs::create_directories(drive / "Program Files");
      fs::permissions(drive / "Program Files", fs::perms::all);
    }
    config_.installPath = L"D:\\Program Files\\Nimbara\\";
  }
  static void ExpectPrivate(const fs::path& folder) {
    struct stat st {};
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0) << folder;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << folder;
    EXPECT_EQ(st.st_uid, ::geteuid()) << folder;
    EXPECT_EQ(st.st_mode & 07777, 0755u) << folder;
  }
  static constexpr uid_t kOtherUser = 65534;
};

TEST_F(OtherUserTest, LinksPlantedInTheDownloadFolderAreNeverFollowed) {
  config_.installMarket = true;
  config_.installUI = true;
  const fs::path outside = prefix_.root() / "outside";
  WriteHostFile(outside / "Setup" / "keep.txt", "outside the download folder");
  WriteHostFile(outside / "victim.txt", "precious");
  const fs::path download = prefix_.Host(config_.tempPath);
  // A folder link in place of a component's folder, and a file link in place of a package.
  const auto planted = AsOtherUser(
      "import os, sys\n"
      "d, out = sys.argv[1], sys.argv[2]\n"
      "os.symlink(out, os.path.join(d, 'Marvetta'))\n"
      "os.mkdir(os.path.join(d, 'UI'), 0o777); os.chmod(os.path.join(d, 'UI'), 0o777)\n"
      "os.symlink(os.path.join(out, 'victim.txt'), os.path.join(d, 'UI', 'UI_setup.exe'))\n",
      {download.string(), outside.string()});
  ASSERT_EQ(planted.exitCode, 0) << planted.err;
  StartServer({"--component", "7", "--component", "1"});
  auto host = Install();
  EXPECT_EQ(host->ResultCode(), 0);
  EXPECT_EQ(ReadHostFile(outside / "Setup" / "keep.txt"), "outside the download folder");
  EXPECT_EQ(ReadHostFile(outside / "victim.txt"), "precious");
  EXPECT_FALSE(fs::exists(outside / "Marvetta_setup.exe"));
  for (const char* folder : {"", "Marvetta", "UI"}) ExpectPrivate(download / folder);
}

// While the installer downloads, verifies and starts the package, the other user keeps
// trying to put a program of its own under the package's name (the verified file renamed
// away) and a link in place of the setup folder.
TEST_F(OtherUserTest, WhatStartsIsWhatWasVerified) {
  config_.installMarket = true;
  const fs::path download = prefix_.Host(config_.tempPath);
  // Where the two sides signal each other: a folder both may write.
  const fs::path signals = prefix_.root() / "signals";
  fs::create_directories(signals);
  fs::permissions(signals, fs::perms::all);
  const fs::path ready = signals / "ready";
  const fs::path stop = signals / "stop";
  const fs::path marker = signals / "ran-the-other-users-program";
  auto other = AsOtherUserInBackground(
      "import os, sys, time\n"
      "d, ready, stop, marker = sys.argv[1:5]\n"
      "folder = os.path.join(d, 'Marvetta')\n"
      "package = os.path.join(folder, 'Marvetta_setup.exe')\n"
      "os.mkdir(folder, 0o777); os.chmod(folder, 0o777)\n"
      "open(ready, 'w').close()\n"
      "deadline = time.time() + 60\n"
      "while time.time() < deadline and not os.path.exists(stop):\n"
      "    try:\n"
      "        if os.lstat(package).st_uid != os.getuid():\n"
      "            os.rename(package, package + '.moved')\n"
      "            with open(package, 'w') as f: f.write('#!/bin/sh\\necho ran > ' + marker + '\\n')\n"
      "            os.chmod(package, 0o777)\n"
      "    except OSError: pass\n"
      "    try: os.symlink('/', os.path.join(folder, 'Setup'))\n"
      "    except OSError: pass\n"
      "    time.sleep(0.001)\n",
      {download.string(), ready.string(), stop.string(), marker.string()});
  for (int i = 0; i < 1000 && !fs::exists(ready); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(ready));
  StartServer({"--component", "7:size=32M"});
  auto host = Install();
  WriteHostFile(stop, "");
  EXPECT_EQ(other->WaitExit(std::chrono::seconds(10)), 0);
  EXPECT_EQ(host->ResultCode(), 0);
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_TRUE(fs::exists(download / "Marvetta" / "Setup" / "Pakrun.exe.calls"));
  // The file left in the folder is the server's, byte for byte.
  std::string logged;
  for (const auto& line : Log("Info")) {
    const std::string mark = "Component: local component file Marvetta_setup.exe md5: ";
    if (line.starts_with(mark)) logged = line.substr(mark.size());
  }
  EXPECT_EQ(platform::WideToUtf8(GetFileHexMd5(config_.tempPath + L"Marvetta\\Marvetta_setup.exe")), logged);
  ExpectPrivate(download / "Marvetta");
}


// A "DLL" the stand-ins load when it lies beside them (see tools/standins/README.md): it
// leaves the marker that shows the other user's code ran as root.
std::string PlantLibrary(const std::string& folderVar, const std::string& indent = "") {
  return indent + "lib = os.path.join(" + folderVar + ", 'version.dll')\n" + indent +
         "open(lib, 'w').write('#!/bin/sh\\necho ran > ' + marker + '\\n')\n" + indent + "os.chmod(lib, 0o777)\n";
}

struct HostileCase {
  const char* name;
  // Python run as the other user before the run; sys.argv[1:] = prefix root, download
  // folder, marker. `prefix`, `download` and `marker` are set from them.
  std::string before;
  // What the test does as root first, to give the other user its starting point.
  std::function<void(OtherUserTest&)> prepare;
  // Run twice (the other user's `between` program in between)?
  std::string between;
  int resultCode;         // of the (last) run
  std::string errorLine;  // part of an Error line the run must log; empty: none expected
  // Python run as the other user after the run, which must fail (exit code not 0).
  std::string refusedAfter = "";
};
void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.name; }

class HostileUserTest : public OtherUserTest, public testing::WithParamInterface<HostileCase> {};

constexpr char kPrologue[] =
    "import os, sys, time\n"
    "prefix, download, marker = sys.argv[1:4]\n"
    "download = download.rstrip('/')\n";

const HostileCase kHostileCases[] = {
    {"DllPlantedBesideThePackageBeforeTheFirstRun",
     "m = os.path.join(download, 'Marvetta'); os.mkdir(m, 0o777); os.chmod(m, 0o777)\n" + PlantLibrary("m"),
     nullptr, "", 0, ""},
    {"PrivateFolderRenamedAsideAndReplantedBetweenTwoRuns", "",
     [](OtherUserTest& t) { t.GiveParentToOtherUser(); },
     // Refused once the installer has made the parent its own.
     std::string("try:\n"
                 "    os.rename(download, download + '.old')\n"
                 "    m = os.path.join(download, 'Marvetta'); os.makedirs(m, 0o777)\n"
                 "    os.chmod(download, 0o777); os.chmod(m, 0o777)\n") +
         PlantLibrary("m", "    ") + "except PermissionError: pass\n",
     0, ""},
    {"LinkAtTheTemporaryFolder",
     "os.symlink(os.path.join(prefix, 'rootonly'), os.path.join(prefix, 'drive_c', 'Temp'))\n",
     [](OtherUserTest& t) { t.LeaveOnlyADriveRootForOthers(); }, "", 0, ""},
    {"InstallFolderOfAnotherUserOnASecondDrive",
     "os.makedirs(os.path.join(prefix, 'drive_d', 'Program Files', 'Nimbara', 'Marvetta'), 0o777)\n",
     [](OtherUserTest& t) { t.AddSecondDrive(false); }, "", 1,
     "install folder D:\\Program Files\\Nimbara\\Marvetta cannot be made the installer's own"},
    {"InstallFolderPremadeBelowAnOpenSystemFolderWithTheFrontEndSwapped",
     "f = os.path.join(prefix, 'drive_d', 'Program Files', 'Nimbara', 'Marvetta')\n"
     "os.makedirs(f, 0o777); os.chmod(f, 0o777); os.chmod(os.path.dirname(f), 0o777)\n" + PlantLibrary("f"),
     // The folders are made private, so the front end stays the installer's; but the library
     // planted beside it before could still be changed by the other user.
     [](OtherUserTest& t) { t.AddSecondDrive(true); }, "", 0,
     "Marvetta.exe not started and no shortcut made: other users could have changed it or its folder"},
    // The other user's default ACL would give it every folder the package makes below.
    {"DefaultAclOnAPremadeDownloadFolder",
     "import struct\n"
     "m = os.path.join(download, 'Marvetta'); os.mkdir(m, 0o755)\n"
     "entries = [(1, 7, 0xffffffff), (2, 7, os.getuid()), (4, 5, 0xffffffff), (0x10, 7, 0xffffffff),\n"
     "           (0x20, 5, 0xffffffff)]\n"
     "acl = struct.pack('<I', 2) + b''.join(struct.pack('<HHI', *e) for e in entries)\n"
     "os.setxattr(m, 'system.posix_acl_default', acl)\n",
     nullptr, "", 0, "",
     "open(os.path.join(download, 'Marvetta', 'Setup', 'planted'), 'w')\n"},
};

TEST_P(HostileUserTest, NothingOfTheOtherUsersRunsAsRoot) {
  const HostileCase& c = GetParam();
  config_.installMarket = true;
  if (c.prepare) c.prepare(*this);
  const fs::path download = prefix_.Host(config_.tempPath);
  const std::vector<std::string> args = {prefix_.root().string(), download.string(), Marker().string()};
  if (!c.before.empty()) {
    const auto planted = AsOtherUser(kPrologue + c.before, args);
    ASSERT_EQ(planted.exitCode, 0) << planted.err;
  }
  // While the installer runs, the other user keeps putting its own front end in place of
  // the one the installer lays down.
  auto swapper = AsOtherUserInBackground(
      std::string(kPrologue) +
          "front = os.path.join(prefix, 'drive_d', 'Program Files', 'Nimbara', 'Marvetta', 'Marvetta.exe')\n"
          "deadline = time.time() + 60\n"
          "while time.time() < deadline and not os.path.exists(marker + '.stop'):\n"
          "    try:\n"
          "        if os.lstat(front).st_uid != os.getuid():\n"
          "            os.rename(front, front + '.moved')\n"
          "            open(front, 'w').write('#!/bin/sh\\necho ran > ' + marker + '\\n')\n"
          "            os.chmod(front, 0o777)\n"
          "    except OSError: pass\n"
          "    time.sleep(0.002)\n",
      args);
  StartServer({"--component", "7"});
  config_.InitTempPath();
  auto host = Install();
  if (!c.between.empty()) {
    ASSERT_EQ(host->ResultCode(), 0);
    const auto moved = AsOtherUser(kPrologue + c.between, args);
    ASSERT_EQ(moved.exitCode, 0) << moved.err;
    RegistryKey key;
    ASSERT_EQ(key.Create(platform::HKEY_LOCAL_MACHINE, L"Software\\Vormak\\Plexmoor"), 0);
    static_cast<void>(key.DeleteChildTree(L"Marvetta"));
    host = Install();
  }
  if (host->ResultCode() == 0) {
    auto localInfo = host->LocalInfo();
    FinishInstallation(config_, localInfo, true);
  }
  WriteHostFile(Marker().string() + ".stop", "");
  EXPECT_EQ(swapper->WaitExit(std::chrono::seconds(10)), 0);
  EXPECT_FALSE(fs::exists(Marker())) << "the other user's program ran as root";
  EXPECT_EQ(host->ResultCode(), c.resultCode);
  const auto errors = Log("Error");
  if (c.errorLine.empty()) {
    EXPECT_THAT(errors, testing::IsEmpty());
  } else {
    EXPECT_THAT(errors, testing::Contains(HasSubstr(c.errorLine)));
  }
  if (c.resultCode == 0) ExpectPrivate(download / "Marvetta");
  if (!c.refusedAfter.empty()) {
    EXPECT_NE(AsOtherUser(kPrologue + c.refusedAfter, args).exitCode, 0) << "the other user could still write there";
  }
  EXPECT_TRUE(fs::is_empty(prefix_.root() / "rootonly"));
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileUserTest, testing::ValuesIn(kHostileCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Installers of two logon sessions whose channels have a package of the same name and size,
// other bytes, in the same download folder: each starts what it verified.
TEST_F(OtherUserTest, TwoInstallersOfOneFolderEachRunWhatTheyVerified) {
  // Component 1 of the second channel is downloaded under the first one's folder and name.
  StartServer({"--size", "16M", "--component", "7", "--component",
               "1:localAddPath=Marvetta,fileName=Marvetta_setup.exe"});
  GlobalConfig second = GlobalConfig::MakeDefaultsForTesting();
  for (const auto& component : KnownComponents()) second.*component.enabled = false;
  second.driveRoot = config_.driveRoot;
  second.tempPath = config_.tempPath;
  second.installPath = config_.installPath;
  config_.installMarket = true;
  second.installUI = true;
  auto run = [](const GlobalConfig& config) {
    auto host = std::make_unique<RecordingHost>(config);
    host->GetNeedInstallComponentLocalInfo();
    host->DoInstallComponent();
    return host;
  };
  auto first = std::async(std::launch::async, run, std::cref(config_));
  auto other = std::async(std::launch::async, run, std::cref(second));
  EXPECT_EQ(first.get()->ResultCode(), 0);
  EXPECT_EQ(other.get()->ResultCode(), 0);
  // Each package's installer wrote its own component's version: neither ran the other's.
  EXPECT_EQ(RegString(L"Software\\Vormak\\Plexmoor\\Marvetta", L"Version"), L"1.0.7");
  EXPECT_EQ(RegString(L"Software\\Vormak\\Plexmoor\\UI", L"Version"), L"1.0.1");
}

// What a started program inherits: its standard descriptors and the ones meant for it.
TEST_F(OtherUserTest, StartedProgramsInheritNoOtherDescriptor) {
  config_.installMarket = true;
  StartServer({"--component", "7"});
  ASSERT_EQ(Install()->ResultCode(), 0);
  for (const char* program : {"Marvetta\\Marvetta_setup.exe", "Marvetta\\Setup\\Pakrun.exe"}) {
    SCOPED_TRACE(program);
    const std::string calls = ReadHostFile(prefix_.Host(config_.tempPath + platform::Utf8ToWide(program) + L".calls"));
    const auto line = nlohmann::json::parse(calls.substr(0, calls.find('\n')));
    // 0-2, the exit code's pipe and (started from the held file) the program itself.
    for (int fd : line.at("fds")) EXPECT_LE(fd, 4);
  }
}

}  // namespace
