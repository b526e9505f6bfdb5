// The Windows host services for sessions and mutexes, processes, the shared id block,
// resources, the system version and the HTTP transport's failure steps, on the real Win32
// calls (under Wine in the build). The system is called directly only to look from outside:
// this program's own path, its session id, the environment.
#include "platform/win32/windows_api.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/http_transport.h"
#include "platform/os_version.h"
#include "platform/process.h"
#include "platform/resources.h"
#include "platform/session.h"
#include "platform/shared_id_block.h"
#include "platform/text.h"

namespace {

using platform::DWORD;

// Builds an object name from a fixed prefix, the given word, this process's id and the tick count.
// Parallel runs and repeated tests therefore get different mutex and folder names. For example,
// L"mutex" in process 4120 at tick 900000 gives "...-mutex-4120-900000".
std::wstring UniqueName(const wchar_t* what) {
  return std::wstring(L"orvo-") + what + L"-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
         std::to_wstring(::GetTickCount());
}

// GetModuleFileNameW returns the number of characters it copied, and the resize trims the MAX_PATH
// buffer down to that count. The result is the path of this test binary, which the shared-block
// test starts again as a child.
std::wstring OwnPath() {
  std::wstring path(MAX_PATH, L'\0');
  path.resize(::GetModuleFileNameW(nullptr, path.data(), static_cast<::DWORD>(path.size())));
  return path;
}

// GetSystemDirectoryW returns the folder without a trailing backslash, so the backslash is added
// here. With an empty name the result is the folder plus a trailing backslash, which
// FilesThatCannotStartSayWhy appends to.
std::wstring SystemFile(const wchar_t* name) {
  wchar_t folder[MAX_PATH];
  const UINT length = ::GetSystemDirectoryW(folder, MAX_PATH);
  return std::wstring(folder, length) + L"\\" + name;
}

// Sets (or with nullopt removes) a variable for the rest of the scope, then puts back
// what was there.
class ScopedVariable {
 public:
  // The old value is kept only when it fits the 256-unit buffer. A length of 0 (unset) or of 256
  // or more leaves old_ empty, so the destructor then removes the variable instead of restoring
  // it.
  ScopedVariable(const wchar_t* name, const std::optional<std::wstring>& value) : name_(name) {
    wchar_t old[256];
    const ::DWORD length = ::GetEnvironmentVariableW(name, old, 256);
    if (length > 0 && length < 256) old_ = std::wstring(old, length);
    ::SetEnvironmentVariableW(name, value ? value->c_str() : nullptr);
  }
  // Restores the saved value, or removes the variable when nothing was saved.
  ~ScopedVariable() { ::SetEnvironmentVariableW(name_, old_ ? old_->c_str() : nullptr); }
  // Copying is deleted so that only one object ever puts the variable back.
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  // Not owned: it points at the caller's string, which must outlive this object. Every use here
  // passes a literal.
  const wchar_t* name_;
  std::optional<std::wstring> old_;
};

// ---- Named mutexes and the logon session -----------------------------------------------

TEST(Win32NamedMutex, ExistsExactlyWhileAHandleIsOpen) {
  // A fresh unique name has no object yet, so Open fails, and the host's last error reads
  // file-not-found.
  const std::wstring name = UniqueName(L"mutex");
  EXPECT_FALSE(platform::NamedMutex::Open(name));
  EXPECT_EQ(platform::win::kErrorFileNotFound, platform::GetLastError());
  {
    auto first = platform::NamedMutex::Create(name);
    ASSERT_TRUE(first);
    // After a successful first Create the last error is expected to be 0, so a caller can tell a
    // new object from an existing one.
    EXPECT_EQ(0u, platform::GetLastError());
    auto second = platform::NamedMutex::Create(name);
    ASSERT_TRUE(second) << "an existing object still gives a handle";
    EXPECT_EQ(platform::win::kErrorAlreadyExists, platform::GetLastError());
    auto opened = platform::NamedMutex::Open(name);
    ASSERT_TRUE(opened);
    EXPECT_EQ(0u, platform::GetLastError());
    // Moving keeps the one handle: the object survives the first owner's end.
    platform::NamedMutex moved = std::move(*first);
    first.reset();
    second.reset();
    opened.reset();
    EXPECT_TRUE(platform::NamedMutex::Open(name)) << "the moved handle keeps the object";
  }
  // Leaving the block destroyed moved, the last handle, so the named object no longer exists.
  EXPECT_FALSE(platform::NamedMutex::Open(name));
  EXPECT_EQ(platform::win::kErrorFileNotFound, platform::GetLastError());
}

// The Linux build's test variable is not read: set to any value, the id stays the system's.
TEST(Win32Session, SessionIdIsTheSystemsWhateverTheEnvironmentSays) {
  ::DWORD system = 0;
  // The reference id comes from the system call directly, not from the host service.
  ASSERT_TRUE(::ProcessIdToSessionId(::GetCurrentProcessId(), &system));
  // The values cover unset, a small id, a large 32-bit number, non-numeric text and an empty
  // string; none of them may change the result.
  const std::optional<std::wstring> values[] = {std::nullopt, std::wstring(L"7"), std::wstring(L"4294967294"),
                                                std::wstring(L"abc"), std::wstring()};
  for (const auto& value : values) {
    ScopedVariable seam(L"ORVO_LOGON_SESSION", value);
    // The 12345 sentinel shows that ProcessSessionId really writes the out-parameter.
    DWORD id = 12345;
    ASSERT_TRUE(platform::ProcessSessionId(&id)) << (value ? platform::WideToUtf8(*value) : "unset");
    EXPECT_EQ(static_cast<DWORD>(system), id) << (value ? platform::WideToUtf8(*value) : "unset");
  }
}

// ---- Processes ---------------------------------------------------------------------------

TEST(Win32Process, ChildExitCodesArriveWhole) {
  struct Case {
    const wchar_t* parameters;
    DWORD exitCode;
  };
  // Codes of 1000 and 70000 do not fit in one or two bytes, so matching them shows that the full
  // 32-bit exit code reaches the caller.
  for (const Case& c : {Case{L"/c exit 7", 7}, Case{L"/c exit 0", 0}, Case{L"/c exit 1000", 1000},
                        Case{L"/c exit 70000", 70000}}) {
    auto process = platform::Process::Start(SystemFile(L"cmd.exe"), c.parameters, true);
    ASSERT_TRUE(process) << "error " << platform::GetLastError();
    DWORD code = 12345;
    ASSERT_TRUE(process->Wait(&code));
    EXPECT_EQ(c.exitCode, code) << platform::WideToUtf8(c.parameters);
    // A second Wait fails with invalid-handle, which shows that the first successful Wait releases
    // the process handle.
    EXPECT_FALSE(process->Wait(&code)) << "a process is waited for once";
    EXPECT_EQ(platform::win::kErrorInvalidHandle, platform::GetLastError());
  }
}

TEST(Win32Process, FilesThatCannotStartSayWhy) {
  // SystemFile(L"") ends in a backslash, so this path names a program inside a folder that does
  // not exist. That is expected to give path-not-found rather than file-not-found.
  const std::wstring missingFolder = SystemFile(L"") + UniqueName(L"folder") + L"\\program.exe";
  struct Case {
    std::wstring file;
    DWORD error;
  };
  // An empty file name counts as a missing file, not a bad path.
  for (const Case& c : {Case{L"", platform::win::kErrorFileNotFound},
                        Case{SystemFile(L"orvo-no-such-program.exe"), platform::win::kErrorFileNotFound},
                        Case{missingFolder, platform::win::kErrorPathNotFound}}) {
    EXPECT_FALSE(platform::Process::Start(c.file, L"", true)) << platform::WideToUtf8(c.file);
    EXPECT_EQ(c.error, platform::GetLastError()) << platform::WideToUtf8(c.file);
  }
}

// ---- The shared id block -----------------------------------------------------------------

// Run as a child of ExecutableBlockIsSharedWithAnotherProcess: exits with the state word
// it found, after leaving its own for the parent to see.
TEST(Win32SharedIdBlockChild, ReportsAndReplacesTheState) {
  // With the variable absent, the call returns 0 and the test skips. Only the child started by the
  // parent has it set and runs the body.
  if (::GetEnvironmentVariableW(L"ORVO_WIN32_HOST_CHILD", nullptr, 0) == 0) GTEST_SKIP() << "child role only";
  auto block = platform::SharedIdBlock::OpenForExecutable();
  // Exit code 1 reports that the block could not be opened. The parent expects 0x1111, so this
  // shows up as a failure there.
  if (!block) ::ExitProcess(1);
  ::ExitProcess(block->ExchangeState(0x2222));
}

TEST(Win32SharedIdBlock, ExecutableBlockIsSharedWithAnotherProcess) {
  auto block = platform::SharedIdBlock::OpenForExecutable();
  ASSERT_TRUE(block);
  // The old state is kept so that it can be put back at the end.
  const std::uint32_t saved = block->ExchangeState(0x1111);
  std::optional<platform::Process> child;
  {
    // The variable is set only around Start, so the child inherits it while this process gets its
    // environment back right away.
    ScopedVariable role(L"ORVO_WIN32_HOST_CHILD", std::wstring(L"1"));
    // The filter runs only the child-role test in the new process.
    child = platform::Process::Start(OwnPath(), L"--gtest_filter=Win32SharedIdBlockChild.*", true);
  }
  ASSERT_TRUE(child) << "error " << platform::GetLastError();
  DWORD code = 0;
  ASSERT_TRUE(child->Wait(&code));
  EXPECT_EQ(0x1111u, code) << "the child saw this process's state";
  // Exchanging restores the saved state, and the value it returns is the child's.
  EXPECT_EQ(0x2222u, block->ExchangeState(saved)) << "this process sees the child's state";
}

TEST(Win32SharedIdBlock, FileBlocksAreSharedByFileAndZeroedWhenLastClosed) {
  wchar_t folder[MAX_PATH];
  ASSERT_NE(0u, ::GetTempPathW(MAX_PATH, folder));
  const std::wstring fileA = std::wstring(folder) + UniqueName(L"a") + L".exe";
  const std::wstring fileB = std::wstring(folder) + UniqueName(L"b") + L".exe";
  // CREATE_NEW makes two empty files of their own. OpenForFile needs the file to exist, as the
  // missing-file case at the end shows.
  for (const auto& file : {fileA, fileB}) {
    HANDLE h = ::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    ::CloseHandle(h);
  }
  const std::string a = platform::WideToUtf8(fileA), b = platform::WideToUtf8(fileB);
  {
    auto first = platform::SharedIdBlock::OpenForFile(a);
    auto second = platform::SharedIdBlock::OpenForFile(a);
    auto other = platform::SharedIdBlock::OpenForFile(b);
    ASSERT_TRUE(first && second && other);
    // CompareExchangeState returns the value it found. Here it finds 0, which equals the expected
    // 0, stores 255 and returns 0. The next call expects 0, finds 255, returns 255 and stores
    // nothing.
    EXPECT_EQ(0u, first->CompareExchangeState(0, 255));
    EXPECT_EQ(255u, first->CompareExchangeState(0, 1)) << "a failed exchange changes nothing";
    // Only three bytes are given; the comparison below shows that the other 13 of the 16 id bytes
    // read as zero.
    first->WriteId({1, 2, 3});
    EXPECT_EQ(255u, second->ReadState());
    EXPECT_EQ((std::array<std::uint8_t, 16>{1, 2, 3}), second->ReadId());
    EXPECT_EQ(0u, other->ReadState()) << "another file has a block of its own";
    platform::SharedIdBlock moved = std::move(*second);
    second.reset();
    EXPECT_EQ(255u, moved.ReadState());
  }
  auto fresh = platform::SharedIdBlock::OpenForFile(a);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(0u, fresh->ReadState());
  EXPECT_EQ((std::array<std::uint8_t, 16>{}), fresh->ReadId());
  fresh.reset();
  // A file that does not exist gives no block.
  EXPECT_FALSE(platform::SharedIdBlock::OpenForFile(a + ".missing"));
  ::DeleteFileW(fileA.c_str());
  ::DeleteFileW(fileB.c_str());
}

// ---- Resources and the system version ------------------------------------------------------

TEST(Win32Resources, AbsentResourcesAreNotFound) {
  struct Case {
    const char* type;
    int id;
  };
  // The cases cover unknown types, an empty type, a type with bytes above 0x7F, and ids of zero,
  // below zero and above 16 bits. None of them may find a resource.
  for (const Case& c : {Case{"ZIPRES", 133}, Case{"CUSTOM", 134}, Case{"", 1}, Case{"CUST\xc3\x96M", 134},
                        Case{"CUSTOM", 0}, Case{"CUSTOM", -5}, Case{"CUSTOM", 70000}}) {
    EXPECT_FALSE(platform::FindResource(c.type, c.id)) << c.type << " " << c.id;
  }
}

TEST(Win32OsVersion, NumbersAreTheSystemsOwn) {
  const platform::OsVersion version = platform::GetOsVersion();
  EXPECT_GE(version.major, 5u);
  EXPECT_NE(0u, version.build);
  // The build is expected to fit in 16 bits: flag bits held above it are cleared.
  EXPECT_LE(version.build, 0xFFFFu) << "the flag bits are cleared";
}

// ---- HTTP transport: where a failing exchange stops ----------------------------------------

TEST(Win32HttpTransport, FailuresStopAtTheirStep) {
  // Default timeouts are used; the test only checks where each exchange stops.
  auto session = platform::HttpSession::Open(L"OrvoTest", platform::HttpTimeouts{});
  ASSERT_TRUE(session);
  platform::HttpExchange exchange;
  exchange.method = L"GET";
  exchange.host = L"127.0.0.1";
  exchange.port = 1;  // nothing listens on loopback port 1
  exchange.path = L"/";
  exchange.proxy = platform::HttpNamedProxy{};
  // The request is built but fails when sent, with cannot-connect as the reason.
  auto refused = session->Exchange(exchange, {});
  EXPECT_EQ(platform::HttpStep::Send, refused.step);
  EXPECT_EQ(platform::winhttp::kErrorCannotConnect, refused.error);
  // The transport also leaves its error in the host's last error.
  EXPECT_EQ(refused.error, platform::GetLastError());

  // Only the method changes, and this exchange is expected to stop earlier, at building the
  // request.
  exchange.method = L"PUT";
  auto unknownMethod = session->Exchange(exchange, {});
  EXPECT_EQ(platform::HttpStep::Request, unknownMethod.step);

  // The flag is already set before the call, so the exchange is expected to end without being
  // done.
  std::atomic<bool> abandon{true};
  exchange.method = L"GET";
  exchange.abandon = &abandon;
  auto abandoned = session->Exchange(exchange, {});
  EXPECT_FALSE(abandoned.done());
}

}  // namespace
