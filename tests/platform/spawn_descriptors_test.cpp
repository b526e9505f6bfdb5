// What a started program inherits: descriptors 0-2 and those meant for it, nothing this
// process holds without close-on-exec. The programs are real children (fd_report, a script
// and a stand-in folder picker), started while a socket pair without close-on-exec is open.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "platform/file.h"
#include "platform/folder_picker.h"
#include "platform/process.h"
#include "platform/text.h"
#include "tests/support/build_paths.h"
#include "tests/support/test_prefix.h"

namespace {

namespace fs = std::filesystem;
using orvo::test::ReadHostFile;
using orvo::test::WriteHostFile;

// Two descriptors open in this process as a library's wake-up pair is: no close-on-exec,
// one of them above the numbers a program is given.
class LeakyPair {
 public:
  // Without SOCK_CLOEXEC neither end is close-on-exec, so both would pass into any child unless
  // the start code keeps them out. If socketpair fails, both members stay -1 and open() reports
  // false.
  LeakyPair() {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return;
    low_ = pair[0];
    // F_DUPFD gives the lowest free number at or above 40, so this end sits far above the 0 to 4 a
    // child is given here, while pair[0] keeps a low number. If the duplicate fails, high_ is -1
    // and open() is false.
    high_ = ::fcntl(pair[1], F_DUPFD, 40);
    ::close(pair[1]);
  }
  ~LeakyPair() {
    // Closes only what was opened, so a failed setup leaves nothing to close.
    if (low_ >= 0) ::close(low_);
    if (high_ >= 0) ::close(high_);
  }
  // Both tests assert this first, so a failed setup stops the test instead of passing with nothing
  // that could leak.
  bool open() const { return low_ >= 0 && high_ >= 0; }

 private:
  int low_ = -1;
  int high_ = -1;
};

class SpawnDescriptorsTest : public orvo::test::PrefixTest {
 protected:
  fs::path Host(const std::wstring& windowsPath) const { return prefix_.Host(windowsPath); }
  // The report fd_report wrote: descriptor -> what it names, and "channel" -> the variable.
  std::map<std::string, std::string> Report() const {
    // Each line is split at its first space: the part before is the key and the rest is the value.
    // A line with no space maps its key to an empty string, and a repeated key keeps its last
    // value.
    std::map<std::string, std::string> entries;
    std::istringstream in(ReadHostFile(report_));
    for (std::string line; std::getline(in, line);) {
      const auto space = line.find(' ');
      entries[line.substr(0, space)] = space == std::string::npos ? "" : line.substr(space + 1);
    }
    return entries;
  }
  static std::vector<std::string> Numbers(const std::map<std::string, std::string>& report) {
    // The map keeps its keys in string order, so "10" would come before "2". With the single-digit
    // descriptors these tests expect, that matches numeric order.
    std::vector<std::string> numbers;
    for (const auto& [key, value] : report) {
      if (key != "channel") numbers.push_back(key);
    }
    return numbers;
  }

  // The report is written on the host side of the prefix, and its host path is what the child is
  // given.
  const fs::path report_ = prefix_.root() / "fds.txt";
  const std::wstring reporter_ = L"C:\\bin\\fd_report";
  const std::wstring script_ = L"C:\\bin\\report.sh";
  void SetUp() override {
    fs::create_directories(Host(L"C:\\bin"));
    fs::copy_file(ORVO_FD_REPORT, Host(reporter_));
    // Through exec: the script's own reading descriptor is close-on-exec in sh.
    WriteHostFile(Host(script_), "#!/bin/sh\nexec \"" + Host(reporter_).string() + "\" \"$@\"\n");
    // 0755 lets the script be started directly through its #! line.
    fs::permissions(Host(script_), fs::perms(0755));
  }
};

// Each case starts a child while both LeakyPair ends are open. The child must see only 0, 1 and 2,
// descriptor 3 as its exit-code pipe and, when started from an open file, descriptor 4 as that
// file.
TEST_F(SpawnDescriptorsTest, ProgramsGetOnlyTheStandardDescriptorsAndTheirOwn) {
  LeakyPair leaky;
  ASSERT_TRUE(leaky.open());
  // The exit code 1000 needs more than the 8 bits a wait status carries, so it can only arrive
  // through descriptor 3.
  const std::wstring parameters = L"\"" + platform::Utf8ToWide(report_.string()) + L"\" 1000";
  struct Case {
    const char* name;
    std::wstring program;
    bool held;  // started from the open file (StartFile)
  };
  const Case cases[] = {
      {"by path", reporter_, false},
      {"held program", reporter_, true},
      {"held script", script_, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Otherwise, if this child wrote no report, the one left by the previous case would be read.
    fs::remove(report_);
    std::optional<platform::Process> process;
    if (c.held) {
      auto image = platform::File::Open(c.program, platform::File::Access::Read, platform::File::Disposition::OpenExisting);
      ASSERT_TRUE(image.has_value());
      // StartFile starts the program from the open File rather than from its path; the held cases
      // expect that file in the child as descriptor 4.
      process = platform::Process::StartFile(*image, c.program, parameters, true);
    } else {
      process = platform::Process::Start(c.program, parameters, true);
    }
    ASSERT_TRUE(process.has_value());
    platform::DWORD code = 0;
    ASSERT_TRUE(process->Wait(&code));
    EXPECT_EQ(code, 1000u) << "the full exit code came through the channel it was told of";
    const auto report = Report();
    const std::vector<std::string> expected = c.held ? std::vector<std::string>{"0", "1", "2", "3", "4"}
                                                     : std::vector<std::string>{"0", "1", "2", "3"};
    EXPECT_EQ(Numbers(report), expected) << ReadHostFile(report_);
    // The channel variable names descriptor 3, the same number the report lists as a pipe.
    EXPECT_EQ(report.count("channel") ? report.at("channel") : "", "3");
    EXPECT_TRUE(report.count("3") && report.at("3").starts_with("pipe:")) << ReadHostFile(report_);
    if (c.held) {
      EXPECT_EQ(report.count("4") ? fs::path(report.at("4")) : fs::path(), fs::canonical(Host(c.program)))
          << "the program file, by the number its /proc name has";
    }
  }
}

TEST_F(SpawnDescriptorsTest, TheFolderPickerGetsOnlyTheStandardDescriptors) {
  LeakyPair leaky;
  ASSERT_TRUE(leaky.open());
  // The picker runs this script, named zenity and found first on PATH. It writes the descriptor
  // report with exit code 0, exits 9 if that fails, and otherwise prints the host path of C:\bin
  // as its choice.
  const fs::path bin = prefix_.root() / "picker-bin";
  fs::create_directories(bin);
  WriteHostFile(bin / "zenity", "#!/bin/sh\n\"" + Host(reporter_).string() + "\" \"" + report_.string() +
                                    "\" 0 || exit 9\necho \"" + Host(L"C:\\bin").string() + "\"\n");
  fs::permissions(bin / "zenity", fs::perms(0755));
  orvo::test::SavedEnvironment env;
  // PATH lists the script's folder first and keeps /usr/bin and /bin for what the script itself
  // runs.
  env.Set("PATH", (bin.string() + ":/usr/bin:/bin").c_str());
  env.Set("DISPLAY", ":99");
  env.Set("ORVO_EXIT_CODE_FD", nullptr);
  const auto choice = platform::PickFolder(platform::PickerOwner::None, L"Pick", 0);
  EXPECT_EQ(choice.outcome, platform::FolderChoice::Outcome::Chosen) << platform::WideToUtf8(choice.reason);
  // The host path the script printed comes back as the Windows path C:\bin.
  EXPECT_EQ(choice.path, L"C:\\bin");
  const auto report = Report();
  // Only 0, 1 and 2 are expected: no LeakyPair end and no exit-code channel reach the picker's
  // program.
  EXPECT_EQ(Numbers(report), (std::vector<std::string>{"0", "1", "2"})) << ReadHostFile(report_);
  EXPECT_TRUE(report.count("1") && report.at("1").starts_with("pipe:")) << "its answer goes up a pipe";
}

}  // namespace
