// File and process utilities: digests, folder removal, program start, folders, the file
// object. Programs are real child processes (the scripts in tests/data/utils/).
#include "component/utils.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <future>
#include <sstream>
#include <thread>

#include "log/logger.h"
#include "platform/ensure_folder.h"
#include "platform/fs.h"
#include "platform/lumalib_file.h"
#include "platform/prefix.h"
#include "platform/process.h"
#include "platform/text.h"
#include "tests/support/build_paths.h"
#include "tests/support/test_prefix.h"

namespace fs = std::filesystem;
using orvo::test::ReadHostFile;
using orvo::test::WriteHostFile;
using platform::WideToUtf8;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

// Source folder of the scripts that Program copies into the prefix.
const fs::path kData = fs::path(ORVO_SOURCE_DIR) / "tests/data/utils";

std::string Pattern(std::size_t size) {
  // Byte i is (i * 7 + 3) & 0xFF, so bytes 0, 1, 36 and 37 are 3, 10, 255 and 6. The content of
  // each size is fixed, which keeps the expected digests stable.
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + 3) & 0xFF);
  return bytes;
}

class UtilsTest : public orvo::test::PrefixTest {
 protected:
  // C gives a Windows path below the test prefix, and Host gives the host path that a Windows path
  // maps to; both come from prefix_.
  std::wstring C(const std::wstring& below) const { return prefix_.C(below); }
  fs::path Host(const std::wstring& windowsPath) const { return prefix_.Host(windowsPath); }
  void Write(const std::wstring& windowsPath, const std::string& bytes) const {
    WriteHostFile(Host(windowsPath), bytes);
  }
  // Copies a script of tests/data/utils into the prefix with the given permission bits.
  std::wstring Program(const std::string& name, fs::perms mode = fs::perms(0755)) const {
    // Overwriting lets the same script be installed again with other permission bits, as the
    // exit-code and bad-format tests do.
    std::wstring path = C(L"bin\\" + platform::Utf8ToWide(name));
    fs::create_directories(Host(path).parent_path());
    fs::copy_file(kData / name, Host(path), fs::copy_options::overwrite_existing);
    fs::permissions(Host(path), mode);
    return path;
  }
  // Messages of the log lines
  //   "YYYY-MM-DD HH:MM:SS:mmm [tid=N][<level>][utils][utils.cpp][<function>@<line>] <message>"
  static std::vector<std::string> LogMessages(const std::string& level, const std::string& function) {
    // The logger is stopped before its file is read. A log path that does not resolve yields no
    // messages.
    Logger::Instance().Stop();
    auto host = platform::ResolvePath(Logger::Instance().Path());
    std::istringstream log(host ? ReadHostFile(*host) : std::string());
    // Only lines of this level and function match, so errors from other functions never reach the
    // expected lists.
    const std::string columns = "][" + level + "][utils][utils.cpp][" + function + "@";
    auto digits = [](std::string_view text) {
      return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    std::vector<std::string> messages;
    for (std::string text; std::getline(log, text);) {
      // Time: 23 characters, digits where the format has them.
      const std::string_view time = std::string_view(text).substr(0, 23);
      // The 23 characters are "YYYY-MM-DD HH:MM:SS:mmm". Only the year and the milliseconds are
      // checked as digits, along with the separators at 4, 10 and 19.
      bool timeOk = time.size() == 23 && digits(time.substr(0, 4)) && time[4] == '-' && time[10] == ' ' &&
                    time[19] == ':' && digits(time.substr(20, 3));
      auto at = text.find(columns);
      if (!timeOk || !text.starts_with(std::string(time) + " [tid=") || at == std::string::npos) continue;
      // 29 is the 23 time characters plus the 6 of " [tid=", so this span is the thread id up to
      // where the columns begin, and it must be all digits.
      if (!digits(std::string_view(text).substr(29, at - 29))) continue;
      auto close = text.find("] ", at + columns.size());
      // Between the columns and "] " is the source line number, which must also be all digits.
      if (close == std::string::npos || !digits(std::string_view(text).substr(at + columns.size(), close - at - columns.size()))) continue;
      // Log lines end in "\r\n", and getline leaves the '\r'. The message is what follows "] "
      // minus that '\r', hence size - close - 3.
      if (!text.ends_with('\r')) continue;
      messages.push_back(text.substr(close + 2, text.size() - close - 3));
    }
    return messages;
  }
};

// ---- GetFileHexMd5 -----------------------------------------------------------------------

TEST_F(UtilsTest, Md5OfContentsAroundTheBufferSize) {
  // Sizes one below, at and one above 65536, plus a larger one, test the read loop on each side of
  // that boundary. Size 0 gives the digest of empty input.
  struct Case {
    std::size_t size;
    const char* digest;
  };
  const Case cases[] = {
      {0, "d41d8cd98f00b204e9800998ecf8427e"},      {65535, "70a2002bd59609d66effc9f59e27e0a7"},
      {65536, "55f3da07043d8f6f30808f9309120b1d"},  {65537, "8bbe2ba9b420c53493027ed87dbc57c8"},
      {200000, "d7f02347e9fd18d5b486e864a9d37c08"},
  };
  for (const auto& c : cases) {
    std::wstring path = C(L"md5\\" + std::to_wstring(c.size) + L".bin");
    Write(path, Pattern(c.size));
    // The digest comes back as lower-case hex in a wide string.
    EXPECT_EQ(GetFileHexMd5(path), platform::Utf8ToWide(c.digest)) << c.size;
  }
  Write(C(L"md5\\abc.txt"), "abc");
  EXPECT_EQ(GetFileHexMd5(C(L"md5\\abc.txt")), L"900150983cd24fb0d6963f7d28e17f72");
  // Digests that succeed write no error lines.
  EXPECT_THAT(LogMessages("Error", "GetFileHexMd5"), IsEmpty());
}

TEST_F(UtilsTest, Md5OfWhatCannotBeOpenedIsEmptyAndLogged) {
  // Three paths cannot be opened, each for its own reason: a missing file, a folder, and a file
  // whose parent folder is missing.
  fs::create_directories(Host(C(L"folder")));
  const std::wstring missing = C(L"missing.bin");
  const std::wstring folder = C(L"folder");
  const std::wstring noParent = C(L"nowhere\\x.bin");
  EXPECT_EQ(GetFileHexMd5(missing), L"");
  // The last error is checked right after the first call, before later calls replace it.
  EXPECT_EQ(platform::GetLastError(), platform::win::kErrorFileNotFound);
  EXPECT_EQ(GetFileHexMd5(folder), L"");
  EXPECT_EQ(GetFileHexMd5(noParent), L"");
  // Log lines keep the order of the calls and carry the numbers 2, 5 and 3.
  EXPECT_THAT(LogMessages("Error", "GetFileHexMd5"),
              ElementsAre("open " + WideToUtf8(missing) + " failed. error code: 2",
                          "open " + WideToUtf8(folder) + " failed. error code: 5",
                          "open " + WideToUtf8(noParent) + " failed. error code: 3"));
}

// A named pipe is not a file: it fails at once like one that cannot be opened, instead of
// waiting for a writer. The wait is bounded so that a regression fails instead of hanging.
TEST_F(UtilsTest, Md5OfANamedPipeFailsWithoutWaiting) {
  const std::wstring pipe = C(L"md5\\pipe");
  orvo::test::Fifo fifo(Host(pipe));
  ASSERT_TRUE(fifo.made());
  // The digest runs on another thread so that this one can give up after 60 seconds. The last
  // error is read inside the task, right after the call, on the thread that made it.
  auto digest = std::async(std::launch::async, [&] {
    std::wstring result = GetFileHexMd5(pipe);
    return std::make_pair(result, platform::GetLastError());
  });
  if (digest.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    // Without releasing the readers, get() below would block on the stuck open forever.
    fifo.ReleaseReaders();
    ADD_FAILURE() << "GetFileHexMd5 waited for a writer";
  }
  const auto [result, error] = digest.get();
  EXPECT_EQ(result, L"");
  EXPECT_EQ(error, platform::win::kErrorAccessDenied);
  EXPECT_THAT(LogMessages("Error", "GetFileHexMd5"),
              ElementsAre("open " + WideToUtf8(pipe) + " failed. error code: 5"));
}

// A kernel attribute file reports a size (a page) larger than what it yields: the same as a
// file that shrank after it was opened.
TEST_F(UtilsTest, Md5OfFileThatEndsBeforeItsSizeFails) {
  const fs::path source = "/sys/devices/system/cpu/online";
  std::error_code ec;
  // On error, file_size returns the largest uintmax_t, so the size comparison is false and only ec
  // makes the test skip.
  if (fs::file_size(source, ec) <= ReadHostFile(source).size() || ec) {
    GTEST_SKIP() << source << " does not report more bytes than it has";
  }
  // ToWindowsPath gives the Windows name of the host file. The digest must fail rather than hash
  // the shorter content.
  EXPECT_EQ(GetFileHexMd5(platform::ToWindowsPath(source)), L"");
  EXPECT_THAT(LogMessages("Error", "GetFileHexMd5"),
              ElementsAre("read file buffer failed. error code: 38"));
}

// ---- DeleteFolder ------------------------------------------------------------------------

class DeleteFolderTest : public UtilsTest {
 protected:
  void SetUp() override {
    // The tree holds plain files at three depths and an empty folder. It also holds three links:
    // one to a folder outside, one to a file outside, and one whose target does not exist. Only
    // the links lead out of victim.
    for (const wchar_t* file : {L"victim\\a.txt", L"victim\\sub\\b.txt", L"victim\\sub\\deeper\\c.txt",
                                L"outside\\keep.txt", L"outside_file.txt"}) {
      Write(C(file), "data");
    }
    fs::create_directories(Host(C(L"victim\\empty")));
    fs::create_directory_symlink(Host(C(L"outside")), Host(C(L"victim\\link_dir")));
    fs::create_symlink(Host(C(L"outside_file.txt")), Host(C(L"victim\\sub\\link_file")));
    fs::create_symlink("/nonexistent/orvo-target", Host(C(L"victim\\dangling")));
  }
  void ExpectOutsideUntouched() const {
    // What the links point to must keep its content, whatever the deletion did.
    EXPECT_EQ(ReadHostFile(Host(C(L"outside\\keep.txt"))), "data");
    EXPECT_EQ(ReadHostFile(Host(C(L"outside_file.txt"))), "data");
  }
  // Everything left below `root`, as sorted relative host paths.
  std::vector<std::string> Left(const std::wstring& root) const {
    std::vector<std::string> left;
    // recursive_directory_iterator does not follow links to folders by default, so nothing outside
    // victim is listed. Entries are host-relative with '/' and sorted for ElementsAre.
    for (const auto& entry : fs::recursive_directory_iterator(Host(root))) {
      left.push_back(entry.path().lexically_relative(Host(root)).string());
    }
    std::sort(left.begin(), left.end());
    return left;
  }
};

TEST_F(DeleteFolderTest, RemovesTreeAndLinksButNeverWhatLinksPointTo) {
  std::vector<std::wstring> failed;
  // symlink_status below would count victim as present even if only a link by that name were left.
  EXPECT_TRUE(DeleteFolder(C(L"victim"), failed, false));
  EXPECT_THAT(failed, IsEmpty());
  EXPECT_FALSE(fs::exists(fs::symlink_status(Host(C(L"victim")))));
  ExpectOutsideUntouched();
}

TEST_F(DeleteFolderTest, ReadOnlyFileIsListedAndKeptWithItsFolders) {
  Write(C(L"victim\\sub\\ro.txt"), "locked");
  ASSERT_TRUE(platform::SetReadOnly(C(L"victim\\sub\\ro.txt"), true));
  // The second pass runs on what the first left, victim\sub\ro.txt and its folders, and must give
  // the same list and the same tree.
  for (const std::wstring& folder : {C(L"victim"), C(L"victim\\")}) {
    std::vector<std::wstring> failed{L"earlier entry"};
    EXPECT_FALSE(DeleteFolder(folder, failed, false));
    // The caller's list is appended to, and a trailing backslash is not doubled.
    EXPECT_THAT(failed, ElementsAre(L"earlier entry", C(L"victim\\sub\\ro.txt")));
    // The read-only file keeps sub and victim; every other file, link and folder is gone.
    EXPECT_THAT(Left(C(L"victim")), ElementsAre("sub", "sub/ro.txt"));
  }
  EXPECT_EQ(ReadHostFile(Host(C(L"victim\\sub\\ro.txt"))), "locked");
  ExpectOutsideUntouched();
}

TEST_F(DeleteFolderTest, MoveOnRebootRegistersFilesAndLeavesThemInPlace) {
  std::vector<std::wstring> failed;
  // With the third argument true, files and links to files are written to pending-deletes.txt
  // under the prefix root, one host path per line, and stay in place.
  EXPECT_TRUE(DeleteFolder(C(L"victim\\"), failed, true));
  EXPECT_THAT(failed, IsEmpty());
  EXPECT_EQ(ReadHostFile(Host(C(L"victim\\sub\\deeper\\c.txt"))), "data");
  std::string pending = ReadHostFile(platform::PrefixRoot() / "pending-deletes.txt");
  for (const wchar_t* file : {L"victim\\a.txt", L"victim\\sub\\b.txt", L"victim\\sub\\deeper\\c.txt",
                              L"victim\\sub\\link_file", L"victim\\dangling"}) {
    EXPECT_NE(pending.find(Host(C(file)).string() + "\n"), std::string::npos) << WideToUtf8(file);
  }
  // Only paths below victim are written, never the targets of its links.
  EXPECT_EQ(pending.find("keep.txt"), std::string::npos);
  EXPECT_EQ(pending.find("outside_file.txt"), std::string::npos);
  // A link to a folder goes at once, like the emptied subfolders.
  EXPECT_FALSE(fs::exists(fs::symlink_status(Host(C(L"victim\\link_dir")))));
  EXPECT_FALSE(fs::exists(Host(C(L"victim\\empty"))));
  ExpectOutsideUntouched();
}

TEST_F(DeleteFolderTest, FolderThatIsALinkLosesOnlyTheLink) {
  // alias is a link to victim, so only the link goes, and what it points to stays.
  fs::create_directory_symlink(Host(C(L"victim")), Host(C(L"alias")));
  std::vector<std::wstring> failed;
  EXPECT_TRUE(DeleteFolder(C(L"alias\\"), failed, false));
  EXPECT_FALSE(fs::exists(fs::symlink_status(Host(C(L"alias")))));
  EXPECT_EQ(ReadHostFile(Host(C(L"victim\\sub\\b.txt"))), "data");
}

TEST_F(DeleteFolderTest, WhatCannotBeListedFailsAndChangesNothing) {
  std::vector<std::wstring> failed;
  // A missing folder, a file, an unmapped drive and an empty path all fail before anything is
  // removed, and none of them adds to failed.
  EXPECT_FALSE(DeleteFolder(C(L"absent"), failed, false));
  EXPECT_FALSE(DeleteFolder(C(L"victim\\a.txt"), failed, false));
  EXPECT_FALSE(DeleteFolder(L"Q:\\victim", failed, false));
  EXPECT_FALSE(DeleteFolder(L"", failed, false));
  EXPECT_THAT(failed, IsEmpty());
  EXPECT_EQ(ReadHostFile(Host(C(L"victim\\a.txt"))), "data");
}

// Host names that no Windows file can have are never read back as paths: "..\\victim.txt"
// would otherwise name the folder's sibling. They stay, and are listed as failed.
TEST_F(DeleteFolderTest, NamesImpossibleOnWindowsStayAndNeverEscape) {
  // sibling.txt and Y\inner.txt sit beside victim: they are what the odd names would reach if read
  // as Windows paths.
  Write(C(L"sibling.txt"), "keep");
  Write(C(L"Y\\inner.txt"), "keep");
  const fs::path victim = Host(C(L"victim"));
  // On the host, "..\\sibling.txt" is one name inside victim. Read as a Windows path, it would
  // name the sibling written above.
  WriteHostFile(victim / "..\\sibling.txt", "bait");
  fs::create_directories(victim / "..\\Y");
  // A colon cannot appear in a Windows file name either.
  WriteHostFile(victim / "sub" / "a:b", "bait");
  std::vector<std::wstring> failed;
  EXPECT_FALSE(DeleteFolder(C(L"victim"), failed, false));
  EXPECT_THAT(failed, testing::UnorderedElementsAre(C(L"victim\\..\\sibling.txt"), C(L"victim\\..\\Y"),
                                                    C(L"victim\\sub\\a:b")));
  EXPECT_EQ(ReadHostFile(Host(C(L"sibling.txt"))), "keep");
  EXPECT_EQ(ReadHostFile(Host(C(L"Y\\inner.txt"))), "keep");
  // The odd names stay, and so do their folders. The list is in byte order, and 'Y' sorts before
  // 's', so "..\Y" comes first.
  EXPECT_THAT(Left(C(L"victim")), ElementsAre("..\\Y", "..\\sibling.txt", "sub", "sub/a:b"));
  ExpectOutsideUntouched();
}

// Subfolders swapped for links to a folder elsewhere while the deletion runs: the deletion
// may remove the links, never what they point to.
TEST_F(DeleteFolderTest, FoldersSwappedForLinksDuringTheDeletionAreNeverEntered) {
  const fs::path outside = Host(C(L"outside"));
  // Five rounds give the race several chances. Each round has its own stash folder, so the renames
  // never meet names left by earlier rounds.
  for (int round = 0; round < 5; ++round) {
    const fs::path victim = Host(C(L"victim"));
    const fs::path stash = Host(C(L"stash")) / std::to_string(round);
    fs::create_directories(stash);
    // 3000 files keep the deletion busy long enough for the swap to happen while it runs.
    for (int i = 0; i < 3000; ++i) WriteHostFile(victim / ("f" + std::to_string(i)), "x");
    for (int i = 0; i < 100; ++i) WriteHostFile(victim / ("d" + std::to_string(i)) / "g", "x");
    std::atomic<bool> done{false};
    std::thread swapper([&] {
      // Once the deletion has started, replace every subfolder still there by a link.
      for (int spins = 0; spins < 200000 && !done && fs::exists(victim / "f0"); ++spins) {
        std::this_thread::yield();
      }
      for (int i = 0; i < 100 && !done; ++i) {
        const std::string name = "d" + std::to_string(i);
        std::error_code ec;
        fs::rename(victim / name, stash / name, ec);
        // The link is made only where the rename worked, so a subfolder already removed is not
        // replaced.
        if (!ec) fs::create_directory_symlink(outside, victim / name, ec);
      }
    });
    std::vector<std::wstring> failed;
    // The result is not checked, since it depends on how the race went; only what the links point
    // to is checked.
    DeleteFolder(C(L"victim"), failed, false);
    // done stops the swapper if it is still waiting or swapping.
    done = true;
    swapper.join();
    ExpectOutsideUntouched();
    // remove_all does not follow links, so clearing victim for the next round leaves outside
    // alone.
    fs::remove_all(victim);
  }
}

// Removing everything on a drive keeps the drive: its root is not removed, nor unmapped.
TEST_F(DeleteFolderTest, DriveRootKeepsItsDrive) {
  fs::create_directories(prefix_.root() / "disk_d");
  // D: maps to the host folder disk_d, which must still exist after each pass.
  platform::MapDrive(L'D', prefix_.root() / "disk_d");
  Write(L"D:\\pkg\\a.bin", "a");
  Write(L"D:\\top.bin", "t");
  // Both spellings of the root are tried, the second on the drive the first emptied, and both must
  // succeed.
  for (const wchar_t* root : {L"D:\\", L"D:"}) {
    std::vector<std::wstring> failed;
    EXPECT_TRUE(DeleteFolder(root, failed, false));
    EXPECT_THAT(failed, IsEmpty());
    EXPECT_TRUE(fs::is_directory(prefix_.root() / "disk_d"));
    EXPECT_TRUE(fs::is_empty(prefix_.root() / "disk_d"));
    EXPECT_TRUE(platform::CreateDirectory(L"D:\\again")) << "drive D: still maps";
  }
}

// ---- RunProgram --------------------------------------------------------------------------

TEST_F(UtilsTest, RunProgramReturnsTheExitCode) {
  // 77 is a value the call must overwrite, so a code left unset would show.
  std::uint32_t code = 77;
  EXPECT_TRUE(RunProgram(Program("exit_with_3.sh"), L"", true, &code));
  EXPECT_EQ(code, 3u);
  // A downloaded package has no execute bit; it runs all the same.
  code = 77;
  std::wstring package = Program("exit_with_3.sh", fs::perms(0644));
  EXPECT_TRUE(RunProgram(package, L"", true, &code));
  EXPECT_EQ(code, 3u);
  // The run leaves the owner execute bit set on the 0644 copy.
  EXPECT_EQ(fs::status(Host(package)).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
}

TEST_F(UtilsTest, RunProgramThatCannotStartLeavesExitCodeAlone) {
  fs::create_directories(Host(C(L"folder")));
  struct Case {
    std::wstring file;
    platform::DWORD error;
  };
  // Each file fails to start with its own error. The cases are a missing file, a missing parent,
  // an unmapped drive, a folder, and a text file that is no program whether or not it has execute
  // bits.
  const Case cases[] = {
      {C(L"bin\\missing.exe"), platform::win::kErrorFileNotFound},
      {C(L"nowhere\\missing.exe"), platform::win::kErrorPathNotFound},
      {L"Q:\\missing.exe", platform::win::kErrorPathNotFound},
      {C(L"folder"), platform::win::kErrorAccessDenied},
      {Program("not_a_program.txt", fs::perms(0644)), platform::win::kErrorBadExeFormat},
      {Program("not_a_program.txt", fs::perms(0755)), platform::win::kErrorBadExeFormat},
  };
  std::vector<std::string> expectedLog;
  for (const auto& c : cases) {
    std::uint32_t code = 12345;
    EXPECT_FALSE(RunProgram(c.file, L"-x", true, &code)) << WideToUtf8(c.file);
    EXPECT_EQ(platform::GetLastError(), c.error) << WideToUtf8(c.file);
    // The exit code is left untouched when the program never started.
    EXPECT_EQ(code, 12345u);
    expectedLog.push_back("run " + WideToUtf8(c.file) + " failed. error code: " + std::to_string(c.error));
  }
  // An exact list: one error line per failed start, in call order, and no others.
  EXPECT_EQ(LogMessages("Error", "RunProgram"), expectedLog);
}

TEST_F(UtilsTest, RunProgramPassesArgumentsIntactInTheCurrentFolder) {
  const std::wstring script = Program("echo_args.sh");
  const fs::path out = Host(C(L"args.out"));
  ::setenv("ORVO_TEST_ARGS_OUT", out.c_str(), 1);
  fs::create_directories(Host(C(L"work dir")));
  // A working folder with a space in its name shows that the current folder reaches the program
  // intact.
  fs::current_path(Host(C(L"work dir")));
  struct Case {
    std::wstring parameters;
    std::vector<std::string> arguments;
  };
  // In the last case, "" is an empty argument and \" inside a word is a literal quote. In
  // "C:\dir\\" the two backslashes before the closing quote become one, giving C:\dir\.
  const Case cases[] = {
      {L"", {}},
      {L"-pkg \"D:\\Games\\My Game.apk\" -apksupplyid 1001", {"-pkg", "D:\\Games\\My Game.apk", "-apksupplyid", "1001"}},
      {L"-displayname \"\u6e38\u620f \u4e2d\u5fc3\"", {"-displayname", "\xe6\xb8\xb8\xe6\x88\x8f \xe4\xb8\xad\xe5\xbf\x83"}},
      {L"\"\" say\\\"hi\\\" \"C:\\dir\\\\\"", {"", "say\"hi\"", "C:\\dir\\"}},
  };
  for (const auto& c : cases) {
    fs::remove(out);
    std::uint32_t code = 99;
    ASSERT_TRUE(RunProgram(script, c.parameters, false, &code)) << WideToUtf8(c.parameters);
    EXPECT_EQ(code, 0u);
    std::vector<std::string> received;
    std::istringstream in(ReadHostFile(out));
    // Items are split at NUL bytes; the first is the folder the program ran in, and the rest are
    // its arguments.
    for (std::string item; std::getline(in, item, '\0');) received.push_back(item);
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(fs::path(received.front()), fs::current_path());
    received.erase(received.begin());
    EXPECT_EQ(received, c.arguments) << WideToUtf8(c.parameters);
  }
}

// In the classic case, the backslash before the closing quote escapes that quote. The quoted part
// then never closes, so " -x" joins the same argument.
TEST_F(UtilsTest, SplitCommandLineFollowsWindowsRules) {
  struct Case {
    std::wstring line;
    std::vector<std::wstring> arguments;
  };
  const Case cases[] = {
      {L"", {}},
      {L"   \t ", {}},
      {L"a b\t\tc  ", {L"a", L"b", L"c"}},
      {L"\"a b\" c", {L"a b", L"c"}},
      {L"\"\"", {L""}},
      {L"a\"b c\"d", {L"ab cd"}},
      {L"a\\b c\\\\d", {L"a\\b", L"c\\\\d"}},          // backslashes before no quote: literal
      {L"a\\\"b", {L"a\"b"}},                          // 1 backslash + quote: literal quote
      {L"a\\\\\"b c\"", {L"a\\b c"}},                  // 2 backslashes + quote: one backslash, quote opens
      {L"a\\\\\\\"b", {L"a\\\"b"}},                    // 3 backslashes + quote
      {L"\"C:\\Program Files\\\" -x", {L"C:\\Program Files\" -x"}},  // the classic trap
      {L"\"a\"\"b\"", {L"a\"b"}},                      // closing quote followed by a quote
      {L"\"a\"\"b c\"", {L"a\"b", L"c"}},              // ... which leaves the part closed
      {L"\"\"\"", {L"\""}},
      {L"a\"\"b", {L"ab"}},
      {L"\"unterminated part", {L"unterminated part"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::SplitCommandLine(c.line), c.arguments) << WideToUtf8(c.line);
  }
}

TEST_F(UtilsTest, RunProgramTakesFullExitCodesAndSignals) {
  const std::wstring script = Program("full_exit_code.sh");
  struct Case {
    std::wstring parameters;
    std::uint32_t code;
  };
  const Case cases[] = {
      {L"1000 232", 1000},              // 1000 & 0xFF == 232
      {L"4294967295 255", 0xFFFFFFFFu},
      {L"1000 3", 3},                   // disagrees with the status: the status counts
      {L"junk 7", 7},
      {L"4294967296 0", 0},             // out of range
  };
  for (const auto& c : cases) {
    std::uint32_t code = 77;
    EXPECT_TRUE(RunProgram(script, c.parameters, true, &code));
    EXPECT_EQ(code, c.code) << WideToUtf8(c.parameters);
  }
  std::uint32_t code = 77;
  EXPECT_TRUE(RunProgram(Program("killed_by_signal.sh"), L"", true, &code));
  // A program killed by a signal reports kExitCodeSignalBase combined by bitwise or with the
  // signal number.
  EXPECT_EQ(code, platform::kExitCodeSignalBase | SIGKILL);
}

TEST_F(UtilsTest, RunProgramWithoutExitCodeDoesNotWait) {
  const fs::path go = Host(C(L"go"));
  const fs::path done = Host(C(L"done"));
  // wait_for_go.sh waits until the go file exists and then creates the done file.
  ASSERT_TRUE(RunProgram(Program("wait_for_go.sh"),
                         L"\"" + platform::Utf8ToWide(go.string()) + L"\" \"" +
                             platform::Utf8ToWide(done.string()) + L"\"",
                         false));
  // Still waiting for the go file, so RunProgram cannot have waited for it to end.
  EXPECT_FALSE(fs::exists(done));
  WriteHostFile(go, "");
  // Polled every 20 ms for at most 30 seconds, so a program that never finishes fails the test
  // instead of hanging it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fs::exists(done) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(fs::exists(done));
}

// ---- EnsureFolder, FileExists, delete and move -------------------------------------------

TEST_F(UtilsTest, EnsureFolderCreatesEveryMissingLevel) {
  // Four missing levels are created at once, even with a trailing backslash.
  EnsureFolder(C(L"one\\two\\three\\four\\"));
  EXPECT_TRUE(fs::is_directory(Host(C(L"one\\two\\three\\four"))));
  EnsureFolder(C(L"one\\two"));  // existing: nothing to do
  EnsureFolder(C(L"one\\two\\three\\four"));
  EXPECT_TRUE(fs::is_directory(Host(C(L"one\\two\\three\\four"))));
}

TEST_F(UtilsTest, EnsureFolderRaisesTheFileSystemError) {
  Write(C(L"plain.txt"), "x");
  // The paths are a file, a path through a file, and an unmapped drive.
  for (const std::wstring& path : {C(L"plain.txt"), C(L"plain.txt\\sub"), std::wstring(L"Q:\\folder")}) {
    try {
      EnsureFolder(path);
      ADD_FAILURE() << "no exception for " << WideToUtf8(path);
    } catch (const std::filesystem::filesystem_error& error) {
      // The error names the Windows path as given, not its host path.
      EXPECT_EQ(error.path1().string(), WideToUtf8(path));
      EXPECT_TRUE(error.code()) << error.what();
    }
  }
  EXPECT_EQ(ReadHostFile(Host(C(L"plain.txt"))), "x");
}

TEST_F(UtilsTest, FileExistsDeleteFileAndMoveFile) {
  Write(C(L"f\\a.txt"), "a");
  Write(C(L"f\\b.txt"), "b");
  EXPECT_TRUE(lumalib::FileExists(C(L"f\\a.txt")));
  // FileExists is true for a folder too.
  EXPECT_TRUE(lumalib::FileExists(C(L"f")));
  EXPECT_FALSE(lumalib::FileExists(C(L"f\\none.txt")));

  // MoveFile never replaces an existing target.
  EXPECT_FALSE(lumalib::MoveFile(C(L"f\\a.txt"), C(L"f\\b.txt")));  // target exists
  EXPECT_EQ(platform::GetLastError(), platform::win::kErrorAlreadyExists);
  EXPECT_TRUE(lumalib::MoveFile(C(L"f\\a.txt"), C(L"f\\c.txt")));
  EXPECT_EQ(ReadHostFile(Host(C(L"f\\c.txt"))), "a");

  ASSERT_TRUE(platform::SetReadOnly(C(L"f\\b.txt"), true));
  // A read-only file cannot be deleted, and the error is access denied.
  EXPECT_FALSE(lumalib::DeleteFile(C(L"f\\b.txt")));
  EXPECT_EQ(platform::GetLastError(), platform::win::kErrorAccessDenied);
  EXPECT_TRUE(lumalib::DeleteFile(C(L"f\\c.txt")));
  EXPECT_FALSE(lumalib::FileExists(C(L"f\\c.txt")));
  // Deleting a file that is already gone fails.
  EXPECT_FALSE(lumalib::DeleteFile(C(L"f\\c.txt")));
}

// ---- lumalib::File -----------------------------------------------------------------------

TEST_F(UtilsTest, FileObjectResolvesItsPath) {
  fs::create_directories(Host(C(L"cwd\\sub")));
  fs::current_path(Host(C(L"cwd\\sub")));
  // Relative paths resolve against the current folder, so ".." steps up from cwd\sub.
  EXPECT_EQ(lumalib::File(L"..\\x.xml").Path(), C(L"cwd\\x.xml"));
  // A trailing space is kept, not trimmed.
  EXPECT_EQ(lumalib::File(L"x.xml ").Path(), C(L"cwd\\sub\\x.xml "));
  EXPECT_EQ(lumalib::File(C(L"a\\.\\b.xml")).Path(), C(L"a\\b.xml"));
  lumalib::File empty(L"");
  // An empty path stays empty, cannot be opened and has size -1.
  EXPECT_EQ(empty.Path(), L"");
  EXPECT_FALSE(empty.OpenRead());
  EXPECT_EQ(empty.Size(), -1);
}

TEST_F(UtilsTest, FileObjectReadsWholeFilesInPieces) {
  // kReadPiece + 17 makes a single Read call go through more than one piece.
  const std::size_t size = lumalib::File::kReadPiece + 17;  // one full piece and a little more
  const std::string content = Pattern(size);
  Write(C(L"big.bin"), content);
  lumalib::File file(C(L"big.bin"));
  std::vector<char> buffer(size + 100);
  // Read returns -1 while the file is closed, but Size works without opening it.
  EXPECT_EQ(file.Read(buffer.data(), buffer.size()), -1);  // not open
  EXPECT_EQ(file.Size(), static_cast<std::int64_t>(size));
  ASSERT_TRUE(file.OpenRead());
  EXPECT_EQ(file.Read(buffer.data(), buffer.size()), static_cast<std::int64_t>(size));
  EXPECT_EQ(std::string_view(buffer.data(), size), content);
  // At the end of the file, Read returns 0 rather than -1.
  EXPECT_EQ(file.Read(buffer.data(), buffer.size()), 0);  // at the end
  // Size comes from the path: it follows the file as it grows while open.
  WriteHostFile(Host(C(L"big.bin")), content + "tail");
  EXPECT_EQ(file.Size(), static_cast<std::int64_t>(size + 4));
  file.Close();
  EXPECT_FALSE(file.IsOpen());
  // After Close, Read gives -1 again.
  EXPECT_EQ(file.Read(buffer.data(), 10), -1);

  ASSERT_TRUE(file.OpenRead());
  // Opening again starts at the beginning of the file.
  EXPECT_EQ(file.Read(buffer.data(), 10), 10);
  EXPECT_EQ(std::string_view(buffer.data(), 10), content.substr(0, 10));

  lumalib::File missing(C(L"missing.bin"));
  EXPECT_FALSE(missing.OpenRead());
  // A missing file fails to open, and both Size and Read give -1.
  EXPECT_EQ(missing.Size(), -1);
  EXPECT_EQ(missing.Read(buffer.data(), 10), -1);
}

}  // namespace
