// The installer run as a real process against its own prefix. A run that shows the main
// window does so on an Xvfb of its own, and is left as a user leaves it: the close button,
// then Enter on the question's focused yes button.
#include "app/entry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

#include "config/extern_data.h"
#include "platform/known_folders.h"
#include "platform/session.h"
#include "platform/text.h"
#include "tests/support/build_paths.h"
#include "tests/support/log_reader.h"
#include "tests/support/test_prefix.h"
#include "tests/tools/child.h"
#include "tests/uiengine/x11_test_support.h"

namespace fs = std::filesystem;
using namespace orvo::test;
using uiengine::x11test::DisplayVariable;
using uiengine::x11test::GetWindowGeometry;
using uiengine::x11test::Xdo;
using uiengine::x11test::Xvfb;

namespace {

// The close button's centre in the title bar of orvodownloader.xml (462 wide: 12 px inset
// and a 9x9 button at the right end of a 35 px bar).
constexpr int kCloseButtonX = 462 - 12 - 5;
constexpr int kCloseButtonY = 17;

class EntryTest : public PrefixTest {
 protected:
  EntryTest() {
    // Reports find nothing listening, at once, wherever the name would resolve.
    WriteHostFile(prefix_.root() / "connect-to.txt", "report.orvo.example:443:127.0.0.1:9\n");
  }

  // A copy of the installer in the prefix, optionally with blocks appended.
  fs::path Installer(const std::vector<std::string>& jsonBlocks = {}) {
    fs::path copy = prefix_.root() / "drive_c" / "OrvoDownloader";
    fs::copy_file(ORVO_INSTALLER, copy, fs::copy_options::overwrite_existing);
    std::string bytes = ReadHostFile(copy);
    for (const auto& json : jsonBlocks) bytes += config::BuildExternBlock(json);
    WriteHostFile(copy, bytes);
    fs::permissions(copy, fs::perms::owner_all);
    return copy;
  }

  // Runs the installer in logon session `session`; returns its exit status. Its window,
  // if it shows one, is left by the user; a window that never comes fails the case.
  // An empty `session`: none given, in a new process session (another terminal).
  int Run(const fs::path& program, const std::string& session, bool expectWindow = true) {
    Xvfb server;
    EXPECT_FALSE(server.name().empty()) << "Xvfb did not start (package xvfb)";
    DisplayVariable display(server.name());
    pid_t pid = fork();
    if (pid == 0) {
      if (session.empty()) {
        unsetenv("ORVO_LOGON_SESSION");
        setsid();
      } else {
        setenv("ORVO_LOGON_SESSION", session.c_str(), 1);
      }
      execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    if (expectWindow) {
      if (!Leave(pid, &status)) {
        kill(pid, SIGKILL);
        ADD_FAILURE() << "the installer's window could not be left";
      } else if (status >= 0) {
        return status;  // ended by itself
      }
    }
    waitpid(pid, &status, 0);
    return status;
  }

  // The window's id on the X server once it is shown ("" while none); `status` >= 0 when the
  // process has ended meanwhile.
  static std::string FindWindow(const std::string& title, pid_t pid, int* status) {
    for (int i = 0; i < 1000; ++i) {
      if (waitpid(pid, status, WNOHANG) == pid) return "";
      const auto found = Xdo({"search", "--onlyvisible", "--name", "^" + title + "$"});
      if (found && !found->empty()) return found->substr(0, found->find('\n'));
      usleep(20000);
    }
    return "";
  }
  static std::optional<std::pair<int, int>> TopLeft(const std::string& window) {
    const auto geometry = GetWindowGeometry(window);
    if (!geometry) return std::nullopt;
    return std::pair{geometry->x, geometry->y};
  }
  // The close button, then Enter on the question. False when a window never came.
  static bool Leave(pid_t pid, int* status) {
    *status = -1;
    const std::string main = FindWindow("OrvoDownloader", pid, status);
    if (*status >= 0 && main.empty()) return true;
    const auto at = main.empty() ? std::nullopt : TopLeft(main);
    if (!at) return false;
    Xdo({"mousemove", std::to_string(at->first + kCloseButtonX), std::to_string(at->second + kCloseButtonY)});
    Xdo({"click", "1"});
    const std::string question = FindWindow("MessageBox", pid, status);
    const auto dialog = question.empty() ? std::nullopt : TopLeft(question);
    if (!dialog) return false;
    // The pointer over the dialog gives it the keyboard (no window manager here).
    Xdo({"mousemove", std::to_string(dialog->first + 20), std::to_string(dialog->second + 60)});
    Xdo({"key", "Return"});
    *status = -1;
    return true;
  }

  // The log's messages, of the start-up and end modules only unless `all`: reports fail
  // here, each with a line of its own whenever it happens to run.
  std::vector<std::string> Log(bool all = false) {
    fs::path file = FindLogFile(prefix_.root());
    EXPECT_FALSE(file.empty()) << "expected exactly one log file";
    auto lines = ReadLogLines(file);
    EXPECT_FALSE(lines.empty());
    if (!lines.empty()) {
      EXPECT_NE(lines.back().find(" End..."), std::string::npos) << lines.back();
    }
    std::vector<std::string> messages;
    for (const auto& line : lines) {
      auto record = ParseLogLine(line);
      if (record && (all || record->module == "Main" || record->module == "GConfig")) {
        messages.push_back(record->module + ": " + record->message);
      }
    }
    return messages;
  }

  // A session id of this test alone, so parallel tests never meet each other's mutex.
  std::string Session(int n = 0) { return std::to_string(getpid() * 10 + n); }

  // The cases set these for the installers they start.
  SavedEnvironment environment_{{"ORVO_UI_BACKEND", "ORVO_LOGON_SESSION", "LANG"}};
};

TEST(SingletonName, CarriesTheSessionId) {
  EXPECT_EQ(SingletonMutexName(1), L"{5E2A7C41-9B3D-4F06-8C1E-2D7A9F3B6E58}_OrvoDownloader_1");
  EXPECT_EQ(SingletonMutexName(4294967294ul), L"{5E2A7C41-9B3D-4F06-8C1E-2D7A9F3B6E58}_OrvoDownloader_4294967294");
}

TEST_F(EntryTest, PlainRunLogsStartSummaryAndEnd) {
  EXPECT_EQ(Run(Installer(), Session()), 0);
  EXPECT_EQ(Log(), (std::vector<std::string>{
                       "Main: OrvoDownload Start.",
                       "GConfig: check magic failed or length is zero",
                       "GConfig: need install pkg []",
                       "GConfig: OrvoDownloader inner SupplyId [0]",
                       "GConfig: OrvoDownloader inner buildid [0]",
                       "GConfig: OrvoDownloader inner appid []",
                       "GConfig: Background png number: 0",
                       "GConfig: TempPath reg value read failed. Cannot get size of string value: RegGetValue failed.",
                       "GConfig: current temp path: [C:\\Temp\\NimbaraDownload\\Component\\]",
                       "GConfig: current install path: C:\\Program Files\\Nimbara\\",
                       "GConfig: write supplyid 0 to register",
                       "GConfig: runtime supplyid [0]",
                       "GConfig: current language: zh_CN",
                       "GConfig: client id: 190912",
                       "Main: OrvoDownload End.",
                   }));
  // The configuration made the reporter, and with it the machine id and its profile.
  EXPECT_TRUE(fs::is_regular_file(prefix_.Host(platform::GetKnownFolder(platform::KnownFolder::RoamingAppData) +
                                               L"Vormak\\Pronsync\\GlobalMgr.db")));
}

// A first run on a fresh machine leaves exactly these registry values and one folder; a
// second run changes none of them.
TEST_F(EntryTest, FirstRunRecordsItsSettingsAndASecondRunKeepsThem) {
  const fs::path installer = Installer({R"({"supplyid":150,"international":1,"pkgName":"com.a"})"});
  auto exportRoots = [&] {
    std::string text;
    for (const char* root : {"HKLM", "HKCU"}) {
      const fs::path out = prefix_.root() / "export.reg";
      const std::string command = std::string(ORVO_REG_EXE) + " export " + root + " > " + out.string();
      EXPECT_EQ(std::system(command.c_str()), 0);
      text += ReadHostFile(out);
    }
    return text;
  };
  auto driveC = [&] {
    std::vector<std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(prefix_.root() / "drive_c")) {
      const std::string relative = entry.path().lexically_relative(prefix_.root() / "drive_c").string();
      if (!relative.starts_with("users") && relative != "OrvoDownloader") entries.push_back(relative);
    }
    std::sort(entries.begin(), entries.end());
    return entries;
  };
  setenv("LANG", "en_US.UTF-8", 1);
  ASSERT_EQ(Run(installer, Session()), 0);
  const std::string first = exportRoots();
  EXPECT_EQ(first,
            "Windows Registry Editor Version 5.00\n\n"
            "[HKEY_LOCAL_MACHINE]\n\n[HKEY_LOCAL_MACHINE\\Software]\n\n"
            // The product key, with the supply id written at start-up, went with the window:
            // nothing was installed below it.
            "[HKEY_LOCAL_MACHINE\\Software\\Vormak]\n"
            "Windows Registry Editor Version 5.00\n\n"
            "[HKEY_CURRENT_USER]\n\n[HKEY_CURRENT_USER\\Software]\n\n"
            "[HKEY_CURRENT_USER\\Software\\Vormak]\n\n"
            "[HKEY_CURRENT_USER\\Software\\Vormak\\Plexmoor]\n"
            "\"TempPath\"=\"C:\\\\Temp\\\\NimbaraDownload\\\\Component\\\\\"\n"
            "\"UserLanguage\"=\"en\"\n");
  const std::vector<std::string> folders{"Temp", "Temp/NimbaraDownload", "Temp/NimbaraDownload/Component"};
  EXPECT_EQ(driveC(), folders);

  ASSERT_EQ(Run(Installer({R"({"supplyid":151,"international":0})"}), Session()), 0);
  EXPECT_EQ(exportRoots(), first);
  EXPECT_EQ(driveC(), folders);
  unsetenv("LANG");
}

TEST_F(EntryTest, StampedBlocksAreReadFromTheOwnFile) {
  EXPECT_EQ(Run(Installer({R"({"supplyid":30,"buildid":7,"pkgName":"com.a"})",
                           R"({"supplyid":31,"sourceid":"app9","bkgPngNumber":3})"}),
                Session()),
            0);
  auto log = Log();
  auto find = [&](const std::string& m) { return std::find(log.begin(), log.end(), m) != log.end(); };
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& m) {
              return m.starts_with("GConfig: find the inject data: 0x");
            }),
            2);
  EXPECT_TRUE(find("GConfig: need install pkg [com.a]"));
  EXPECT_TRUE(find("GConfig: OrvoDownloader inner SupplyId [31]"));
  EXPECT_TRUE(find("GConfig: OrvoDownloader inner buildid [7]"));
  EXPECT_TRUE(find("GConfig: OrvoDownloader inner appid [app9]"));
  EXPECT_TRUE(find("GConfig: Background png number: 3"));
}

// An interactive run with no display says so, in the log and on stderr, and ends; the silent
// window alone runs without one.
TEST_F(EntryTest, WithoutADisplayAnInteractiveRunSaysSoAndEnds) {
  DisplayVariable noDisplay(std::nullopt);
  unsetenv("ORVO_UI_BACKEND");
  setenv("ORVO_LOGON_SESSION", Session().c_str(), 1);
  const ChildRun run = RunChild({Installer({R"({"silentMode":0})"}).string()}, prefix_.root(), std::chrono::seconds(60));
  unsetenv("ORVO_LOGON_SESSION");
  EXPECT_EQ(run.exitCode, 0) << "the installer did not end by itself within 60 s";
  EXPECT_NE(run.err.find("no display"), std::string::npos) << run.err;
  const std::vector<LogRecord> records = ReadLogRecords(FindLogFile(prefix_.root()));
  EXPECT_TRUE(std::any_of(records.begin(), records.end(), [](const LogRecord& r) {
    return r.level == "Error" && r.module == "Main" && r.message.find("no display") != std::string::npos;
  }));
  EXPECT_EQ(Log().back(), "Main: OrvoDownload End.");
}

// A "silentMode" other than 0 and 1 shows the window, with a Warn line, and installs nothing
// without a click: the run only ends when it is asked to.
class UnknownSilentModeTest : public EntryTest, public ::testing::WithParamInterface<int> {};

TEST_P(UnknownSilentModeTest, ShowsTheWindowAndWaitsForTheUser) {
  const int silentMode = GetParam();
  setenv("ORVO_UI_BACKEND", "headless", 1);
  setenv("ORVO_LOGON_SESSION", Session().c_str(), 1);
  const std::string block = R"({"silentMode":)" + std::to_string(silentMode) + "}";
  BackgroundChild installer({Installer({block}).string()}, prefix_.root() / "installer");
  unsetenv("ORVO_LOGON_SESSION");
  ASSERT_TRUE(installer.started());
  const std::string warning = "unknown silent mode " + std::to_string(silentMode) + ", the window is shown.";
  bool warned = false;
  for (int i = 0; i < 1500 && !warned; ++i) {
    const fs::path log = FindLogFile(prefix_.root());
    if (!log.empty()) {
      for (const LogRecord& r : ReadLogRecords(log)) warned = warned || (r.level == "Warn" && r.message == warning);
    }
    if (!warned) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(warned);
  EXPECT_FALSE(installer.WaitExit(std::chrono::milliseconds(0)).has_value()) << "it ended without the user";
  EXPECT_TRUE(installer.Stop());
  for (const std::string& line : Log()) EXPECT_EQ(line.find("download component"), std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(Values, UnknownSilentModeTest, ::testing::Values(2, -1, 255), [](const auto& info) {
  return info.param < 0 ? "minus_" + std::to_string(-info.param) : std::to_string(info.param);
});

TEST_F(EntryTest, SecondStartInTheSameSessionEndsAtOnce) {
  const std::string session = Session();
  setenv("ORVO_LOGON_SESSION", session.c_str(), 1);
  std::optional<platform::NamedMutex> first;
  ASSERT_TRUE(CheckSingleton(first));  // this process is the running installer
  ASSERT_TRUE(first.has_value());
  std::optional<platform::NamedMutex> again;
  EXPECT_FALSE(CheckSingleton(again));

  EXPECT_EQ(Run(Installer(), session, false), 0);
  auto log = Log(true);
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log.back(), "Main: OrvoDownloader only run one instance");
  EXPECT_EQ(std::count(log.begin(), log.end(), "Main: OrvoDownload End."), 0);
}

// A start right after the user left an installer that still finishes its package waits for
// it and then runs; beside an installer with a window it still ends at once.
TEST_F(EntryTest, StartBesideARunningOrStuckInstallerTakesNoPlace) {
  const std::string session = Session();
  setenv("ORVO_LOGON_SESSION", session.c_str(), 1);
  std::optional<platform::NamedMutex> first;
  ASSERT_TRUE(CheckSingleton(first));
  {
    // The first still has its window: no wait (the bound would hold the case past its limit).
    std::optional<platform::NamedMutex> again;
    EXPECT_FALSE(AwaitFinishingInstaller(again, std::chrono::minutes(30)));
    EXPECT_FALSE(again.has_value());
  }
  std::optional<platform::NamedMutex> leaving = MarkLeaving();
  ASSERT_TRUE(leaving.has_value());
  {
    // It has left but does not end within the bound: no place taken.
    std::optional<platform::NamedMutex> again;
    EXPECT_FALSE(AwaitFinishingInstaller(again, std::chrono::milliseconds(300)));
    EXPECT_FALSE(again.has_value());
  }
}

// Whether a log file of the prefix holds the line of a start that waits.
bool SaysItWaits(const fs::path& root) {
  std::error_code error;
  for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
    if (it->path().extension() != ".log") continue;
    if (ReadHostFile(it->path()).find("the previous installer is finishing") != std::string::npos) return true;
  }
  return false;
}

TEST_F(EntryTest, StartAfterLeavingRunsOnceTheLeftInstallerHasEnded) {
  const std::string session = Session();
  setenv("ORVO_LOGON_SESSION", session.c_str(), 1);
  std::optional<platform::NamedMutex> first;
  ASSERT_TRUE(CheckSingleton(first));
  std::optional<platform::NamedMutex> leaving = MarkLeaving();
  ASSERT_TRUE(leaving.has_value());
  // The real installer, started while the first finishes; the first ends once the second
  // has said it waits (at most a minute later).
  std::thread firstEnds([&] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < until && !SaysItWaits(prefix_.root())) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    leaving.reset();
    first.reset();
  });
  EXPECT_EQ(Run(Installer(), session), 0);
  firstEnds.join();
  auto log = Log();
  EXPECT_THAT(log, ::testing::Contains("Main: the previous installer is finishing; this one starts once it has ended"));
  EXPECT_THAT(log, ::testing::Not(::testing::Contains("Main: OrvoDownloader only run one instance")));
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "Main: OrvoDownload End.");
}

TEST_F(EntryTest, StartInAnotherSessionIsNotBlocked) {
  setenv("ORVO_LOGON_SESSION", Session(1).c_str(), 1);
  std::optional<platform::NamedMutex> first;
  ASSERT_TRUE(CheckSingleton(first));
  EXPECT_EQ(Run(Installer(), Session(2)), 0);
  auto log = Log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "Main: OrvoDownload End.");
}

// Many starts at once in one session: exactly one may run, and every other start is told so
// at once, however many are waiting, and stays told so while the first one runs.
TEST_F(EntryTest, TwentySimultaneousStartsGiveOneInstaller) {
  constexpr int kStarts = 20;
  const std::string session = Session();
  struct Start {
    pid_t pid;
    int input;  // the write end of the probe's standard input
  };
  std::vector<Start> starts;
  for (int i = 0; i < kStarts; ++i) {
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    pid_t pid = fork();
    if (pid == 0) {
      dup2(pipeFds[0], 0);
      close(pipeFds[0]);
      close(pipeFds[1]);
      setenv("ORVO_LOGON_SESSION", session.c_str(), 1);
      execl(SINGLETON_PROBE, SINGLETON_PROBE, static_cast<char*>(nullptr));
      _exit(127);
    }
    close(pipeFds[0]);
    starts.push_back({pid, pipeFds[1]});
  }
  // The refused starts end by themselves while the installer still holds the mutex; the
  // bound only guards against a hang.
  int refused = 0;
  pid_t installer = -1;
  for (int polls = 0; polls < 3000 && refused < kStarts - 1; ++polls) {
    int status = 0;
    pid_t done = waitpid(-1, &status, WNOHANG);
    if (done <= 0) {
      usleep(10000);
      continue;
    }
    EXPECT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 20) {
      ++refused;
    } else {
      ADD_FAILURE() << "a second installer ran, exit status " << WEXITSTATUS(status);
    }
  }
  EXPECT_EQ(refused, kStarts - 1);
  for (const auto& start : starts) {
    int status = 0;
    if (waitpid(start.pid, &status, WNOHANG) == 0) installer = start.pid;
    close(start.input);
  }
  ASSERT_NE(installer, -1);
  int status = 0;
  ASSERT_EQ(waitpid(installer, &status, 0), installer);
  EXPECT_EQ(WEXITSTATUS(status), 10);
  while (waitpid(-1, &status, 0) > 0) {
  }
}

// Started from another terminal, with no logon session to tell them apart, a second
// installer is still refused: the mutex is then the user's.
TEST_F(EntryTest, WithoutALogonSessionTheMutexIsTheUsers) {
  unsetenv("ORVO_LOGON_SESSION");
  std::optional<platform::NamedMutex> first;
  ASSERT_TRUE(CheckSingleton(first));
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(Run(Installer(), "", false), 0);
  auto log = Log(true);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "Main: OrvoDownloader only run one instance");
}

// Another local user cannot take the mutex's name first and so keep the installer from
// running (a name in a namespace every user shares could be).
TEST_F(EntryTest, AnotherUserCannotTakeTheNameFirst) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
  const std::string session = Session();
  const std::string name = platform::WideToUtf8(SingletonMutexName(static_cast<platform::DWORD>(std::stoul(session))));
  const fs::path signals = prefix_.root() / "signals";
  fs::create_directories(signals);
  fs::permissions(signals, fs::perms::all);
  BackgroundChild other({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3",
                         "-c",
                         "import os, socket, sys, time\n"
                         "name, signals = sys.argv[1:3]\n"
                         "s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)\n"
                         "s.bind('\\0orvo-mutex:' + name); s.listen(1)\n"
                         "open(os.path.join(signals, 'ready'), 'w').close()\n"
                         "deadline = time.time() + 60\n"
                         "while time.time() < deadline and not os.path.exists(os.path.join(signals, 'stop')): time.sleep(0.05)\n",
                         name, signals.string()},
                        prefix_.root() / "other-user");
  for (int i = 0; i < 1000 && !fs::exists(signals / "ready"); ++i) usleep(10000);
  ASSERT_TRUE(fs::exists(signals / "ready"));
  EXPECT_EQ(Run(Installer(), session), 0);
  WriteHostFile(signals / "stop", "");
  auto log = Log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "Main: OrvoDownload End.");
}

TEST_F(EntryTest, MutexVanishesWithItsProcess) {
  const std::string session = Session();
  EXPECT_EQ(Run(Installer(), session), 0);
  setenv("ORVO_LOGON_SESSION", session.c_str(), 1);
  std::optional<platform::NamedMutex> handle;
  EXPECT_TRUE(CheckSingleton(handle));
}

}  // namespace
