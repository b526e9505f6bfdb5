// The Windows host services for files, text, registry and digests, run on the real Win32
// calls (under Wine in the build). The system's own functions are called directly only to
// check the services from outside: the registry view and the known folders.
#include "platform/win32/windows_api.h"

#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "component/utils.h"
#include "log/logger.h"
#include "platform/clock.h"
#include "platform/drives.h"
#include "platform/file.h"
#include "platform/known_folders.h"
#include "platform/locale.h"
#include "platform/fs.h"
#include "platform/md5.h"
#include "platform/module_path.h"
#include "platform/prefix.h"
#include "platform/private_folder.h"
#include "platform/registry.h"
#include "platform/registry_key.h"
#include "platform/text.h"

// Inside the platform namespace, its names hide the system's of the same spelling.
namespace platform {
namespace {

// Turns a Win32 error constant (a DWORD) into the LONG that the registry calls return, so that
// EXPECT_EQ compares values of the same type, as in S(win::kErrorMoreData) against
// RegQueryValueEx.
LONG S(DWORD code) { return static_cast<LONG>(code); }

// Joins the process id and the tick count, so that test processes running side by side and runs
// that follow each other get different keys and folders. Two calls in the same tick of one process
// give the same name.
std::wstring UniqueName() {
  return L"orvo-" + std::to_wstring(CurrentProcessId()) + L"-" + std::to_wstring(GetTickCount());
}

// Takes the first size bytes of the buffer as a std::string, embedded zeros included, so that
// binary registry data can be compared with EXPECT_EQ. size must not exceed data.size().
std::string Bytes(const std::vector<BYTE>& data, DWORD size) {
  return std::string(reinterpret_cast<const char*>(data.data()), size);
}

// ---- Registry --------------------------------------------------------------------------

class Win32Registry : public ::testing::Test {
 protected:
  // Each test gets its own freshly created key below HKCU\Software\OrvoTest. The ASSERT ends the
  // test before its body runs if the key cannot be made.
  void SetUp() override {
    path_ = L"Software\\OrvoTest\\" + UniqueName();
    ASSERT_EQ(0, root_.Create(HKEY_CURRENT_USER, path_.c_str()));
  }
  // The test's key is closed before its tree is deleted through the parent. Every status is
  // discarded, so clean-up never fails a test.
  void TearDown() override {
    static_cast<void>(root_.Close());
    RegistryKey parent;
    if (parent.Open(HKEY_CURRENT_USER, L"Software\\OrvoTest", KEY_READ | KEY_WRITE) == 0) {
      // Only the last path segment is passed as the child name: "Software\\OrvoTest\\orvo-12-345"
      // gives "orvo-12-345".
      static_cast<void>(parent.DeleteChildTree(path_.substr(path_.rfind(L'\\') + 1).c_str()));
      static_cast<void>(parent.Close());
      static_cast<void>(RegDeleteKey(HKEY_CURRENT_USER, L"Software\\OrvoTest"));  // only when nothing else is left
    }
  }

  // Path of the test's key, relative to HKEY_CURRENT_USER.
  std::wstring path_;
  // Open handle to that key, used by every test body and closed in TearDown.
  RegistryKey root_;
};

// Values written through the service and raw REG_SZ data written around it must read back byte for
// byte, and the service's readers must treat unterminated data as the checks below say.
TEST_F(Win32Registry, ValuesRoundTripExactly) {
  // The smiley lies outside the basic plane, so in UTF-16 it is a surrogate pair, and both units
  // must survive the write and the read.
  ASSERT_EQ(0, root_.WriteString(L"Text", L"caf\u00e9 \U0001F600"));
  ASSERT_EQ(0, root_.WriteDword(L"Number", 0xA1B2C3D4u));
  // Six bytes, no terminator: read back as written, and RegGetValue terminates it.
  const BYTE bare[] = {'a', 0, 'b', 0, 'c', 0};
  // RegSetValueEx is used here so that the stored REG_SZ has exactly the six bytes given and no
  // terminating zero.
  ASSERT_EQ(0, RegSetValueEx(root_.key(), L"Bare", REG_SZ, bare, sizeof bare));
  // Three bytes is an odd length: the last UTF-16 unit is only half there.
  const BYTE odd[] = {'x', 0, 'y'};
  ASSERT_EQ(0, RegSetValueEx(root_.key(), L"Odd", REG_SZ, odd, sizeof odd));

  EXPECT_EQ(L"caf\u00e9 \U0001F600", root_.ReadStringOrThrow(L"Text"));
  DWORD number = 0;
  EXPECT_EQ(0, root_.ReadDword(L"Number", &number));
  EXPECT_EQ(0xA1B2C3D4u, number);

  DWORD type = REG_NONE;
  DWORD size = 0;
  // A null data pointer with a size pointer only asks for the stored size, which stays 6 because
  // nothing is added to a raw query.
  EXPECT_EQ(0, RegQueryValueEx(root_.key(), L"Bare", &type, nullptr, &size));
  EXPECT_EQ(REG_SZ, type);
  EXPECT_EQ(6u, size);
  // The buffer is prefilled with 0xEE, so any byte still 0xEE after a call shows that the call did
  // not write it.
  std::vector<BYTE> data(16, 0xEE);
  // Two bytes is less than the six stored, so the read must fail with more-data and report the 6
  // that are needed.
  size = 2;
  EXPECT_EQ(S(win::kErrorMoreData), RegQueryValueEx(root_.key(), L"Bare", &type, data.data(), &size));
  EXPECT_EQ(6u, size);
  EXPECT_EQ(0xEE, data[0]);  // untouched when too small
  size = static_cast<DWORD>(data.size());
  // With all 16 bytes offered, the read succeeds and the reported size stays at the 6 bytes
  // stored.
  EXPECT_EQ(0, RegQueryValueEx(root_.key(), L"Bare", &type, data.data(), &size));
  EXPECT_EQ(6u, size);
  EXPECT_EQ(std::string("a\0b\0c\0", 6), Bytes(data, size));
  EXPECT_EQ(0, data[6] | data[7]);  // a terminator after it, not counted
  // The core refuses an unterminated string where it needs one.
  wchar_t text[16];
  DWORD length = 16;
  // The length is given in wide characters. Sixteen would be room enough, so the refusal comes
  // from the missing terminator and not from size.
  EXPECT_EQ(S(win::kErrorInvalidData), root_.ReadString(L"Bare", text, &length));
  // The same unterminated value read through ReadStringOrThrow gives the three characters and
  // throws nothing.
  EXPECT_EQ(L"abc", root_.ReadStringOrThrow(L"Bare"));
  size = 0;
  // A size query restricted to REG_SZ reports 8, that is the 6 stored bytes plus 2 for one wide
  // terminator.
  EXPECT_EQ(0, RegGetValue(root_.key(), nullptr, L"Bare", RRF_RT_REG_SZ, nullptr, nullptr, &size));
  EXPECT_EQ(8u, size);  // the added terminator is counted

  size = static_cast<DWORD>(data.size());
  // The odd-length value, read raw, comes back exactly as stored: 3 bytes, with the half unit
  // still there.
  EXPECT_EQ(0, RegQueryValueEx(root_.key(), L"Odd", &type, data.data(), &size));
  EXPECT_EQ(REG_SZ, type);
  EXPECT_EQ(std::string("x\0y", 3), Bytes(data, size));
  // Number is a REG_DWORD, so asking for it with only RRF_RT_REG_SZ allowed fails with
  // unsupported-type.
  EXPECT_EQ(S(win::kErrorUnsupportedType),
            RegGetValue(root_.key(), nullptr, L"Number", RRF_RT_REG_SZ, nullptr, nullptr, &size));

  EXPECT_EQ(0, RegDeleteValue(root_.key(), L"Odd"));
  // Once the value is deleted, a query for it reports file-not-found.
  EXPECT_EQ(S(win::kErrorFileNotFound), RegQueryValueEx(root_.key(), L"Odd", &type, nullptr, &size));
}

// RegGetValue is checked case by case: how it expands REG_EXPAND_SZ, how its type flags restrict,
// how it sizes DWORD data, and how it reaches a value through a subkey.
TEST_F(Win32Registry, GetValueTerminatesExpandsAndRestricts) {
  ::SetEnvironmentVariableW(L"ORVO_TEST_HOME", L"C:\\Here");
  // The reference uses the variable set just above, so its expansion is known to be C:\Here\x.
  const std::string expand = WideToUtf16Le(L"%ORVO_TEST_HOME%\\x");  // no terminator
  // The bytes are stored without a terminator, so every string that RegGetValue returns from this
  // value depends on the terminator RegGetValue adds.
  ASSERT_EQ(0, RegSetValueEx(root_.key(), L"Path", REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(expand.data()),
                             static_cast<DWORD>(expand.size())));
  const BYTE four[] = {1, 2, 3, 4};
  ASSERT_EQ(0, RegSetValueEx(root_.key(), L"Four", REG_BINARY, four, 4));
  // Three has the first three bytes of the same array, one short of a DWORD, while Four has
  // exactly four.
  ASSERT_EQ(0, RegSetValueEx(root_.key(), L"Three", REG_BINARY, four, 3));
  RegistryKey child;
  // Child and its Name value give the case that passes a subkey.
  ASSERT_EQ(0, child.Create(root_.key(), L"Child"));
  ASSERT_EQ(0, child.WriteString(L"Name", L"inner"));

  // Each row gives the expected status of both calls and, on success, the type and text.
  // RRF_RT_ANY or RRF_RT_REG_SZ expand to REG_SZ. RRF_NOEXPAND keeps REG_EXPAND_SZ, but it is
  // refused when only REG_SZ is allowed. RRF_RT_REG_EXPAND_SZ without NOEXPAND is an invalid
  // parameter. Four bytes of REG_BINARY pass as a DWORD, and three give datatype-mismatch.
  struct Case {
    const wchar_t* subKey;
    const wchar_t* value;
    DWORD flags;
    LONG status;
    DWORD type;
    std::wstring text;  // for strings: what comes back, without the terminator
  } cases[] = {
      {nullptr, L"Path", RRF_RT_ANY, 0, REG_SZ, L"C:\\Here\\x"},
      {nullptr, L"Path", RRF_RT_REG_SZ, 0, REG_SZ, L"C:\\Here\\x"},
      {nullptr, L"Path", RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, 0, REG_EXPAND_SZ, L"%ORVO_TEST_HOME%\\x"},
      {nullptr, L"Path", RRF_RT_REG_SZ | RRF_NOEXPAND, S(win::kErrorUnsupportedType), REG_EXPAND_SZ, L""},
      {nullptr, L"Path", RRF_RT_REG_EXPAND_SZ, S(win::kErrorInvalidParameter), REG_NONE, L""},
      {nullptr, L"Four", RRF_RT_DWORD, 0, REG_BINARY, L""},
      {nullptr, L"Three", RRF_RT_DWORD, S(win::kErrorDatatypeMismatch), REG_BINARY, L""},
      {L"Child", L"Name", RRF_RT_REG_SZ, 0, REG_SZ, L"inner"},
      {L"Absent", L"Name", RRF_RT_REG_SZ, S(win::kErrorFileNotFound), REG_NONE, L""},
  };
  // Each case calls RegGetValue twice: first a size query with null data, then a read into a
  // buffer 8 bytes larger than that size. Both statuses must equal the expected one.
  for (const auto& c : cases) {
    DWORD type = REG_NONE;
    DWORD size = 0;
    const LONG sized = RegGetValue(root_.key(), c.subKey, c.value, c.flags, &type, nullptr, &size);
    std::vector<BYTE> data(size + 8, 0xEE);
    DWORD got = static_cast<DWORD>(data.size());
    // type is reset so that the check below sees what the read reports and not what was left by
    // the size query.
    type = REG_NONE;
    EXPECT_EQ(c.status, RegGetValue(root_.key(), c.subKey, c.value, c.flags, &type, data.data(), &got)) << c.value;
    EXPECT_EQ(c.status, sized) << c.value;
    // For a failing case only the two statuses are checked.
    if (c.status != 0) continue;
    EXPECT_EQ(c.type, type) << c.value;
    EXPECT_EQ(size, got) << c.value;  // the size query counts what the read returns
    if (!c.text.empty()) {
      // got - 2 leaves out the terminator's two bytes before decoding. For "inner", got is 12 and
      // the text is the first 10 bytes.
      EXPECT_EQ(c.text, Utf16LeToWide(Bytes(data, got - 2))) << c.value;
      // The two bytes after the text must be the zero terminator that RegGetValue counts in got.
      EXPECT_EQ(0, data[got - 2] | data[got - 1]) << c.value;
    }
  }
  // Too small: ERROR_MORE_DATA with the size needed, and RRF_ZEROONFAILURE clears the buffer.
  BYTE small[4] = {9, 9, 9, 9};
  // The expanded text C:\Here\x needs 20 bytes (nine characters and a terminator, two bytes each),
  // so four bytes must fail.
  DWORD size = sizeof small;
  EXPECT_EQ(S(win::kErrorMoreData),
            RegGetValue(root_.key(), nullptr, L"Path", RRF_RT_REG_SZ | RRF_ZEROONFAILURE, nullptr, small, &size));
  EXPECT_EQ(sizeof(L"C:\\Here\\x"), size);
  EXPECT_EQ(0, small[0] | small[1] | small[2] | small[3]);
}

// Subkeys are created, reopened regardless of case, enumerated and deleted, and deleting a key
// that still has children is refused.
TEST_F(Win32Registry, KeysEnumerateAndDelete) {
  for (const wchar_t* name : {L"Beta", L"alpha"}) {
    RegistryKey child;
    DWORD disposition = 0;
    // Both names are new, so each Create reports REG_CREATED_NEW_KEY. The DWORD gives each key a
    // value to enumerate.
    ASSERT_EQ(0, child.Create(root_.key(), name, &disposition));
    EXPECT_EQ(REG_CREATED_NEW_KEY, disposition);
    ASSERT_EQ(0, child.WriteDword(L"v", 1));
  }
  RegistryKey again;
  DWORD disposition = 0;
  // "BETA" opens the existing Beta, because key names are compared without case.
  ASSERT_EQ(0, again.Create(root_.key(), L"BETA", &disposition));
  EXPECT_EQ(REG_OPENED_EXISTING_KEY, disposition);
  // A two-level path is made below Beta, so that Beta has subkeys when its deletion is checked
  // further down.
  ASSERT_EQ(0, again.Create(again.key(), L"Deep\\Er"));
  EXPECT_EQ(0, again.Close());

  std::vector<std::wstring> names;
  // The loop counts up until no-more-items. The expected order puts alpha before Beta, which an
  // ordinal order would reverse, since 'B' sorts before 'a'.
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    DWORD length = 256;
    const LONG status = root_.EnumSubKey(i, name, &length);
    if (status == S(win::kErrorNoMoreItems)) break;
    ASSERT_EQ(0, status);
    // On return, length is the name's length in characters without the terminator.
    names.emplace_back(name, length);
  }
  EXPECT_EQ((std::vector<std::wstring>{L"alpha", L"Beta"}), names);
  wchar_t tiny[3];
  // Three characters cannot hold "alpha" and its terminator, so enumeration reports more-data.
  DWORD tinyLength = 3;
  EXPECT_EQ(S(win::kErrorMoreData), root_.EnumSubKey(0, tiny, &tinyLength));

  RegistryKey alpha;
  ASSERT_EQ(0, alpha.Open(root_.key(), L"alpha", KEY_READ));
  wchar_t valueName[16];
  DWORD valueLength = 16;
  DWORD type = REG_NONE;
  // Index 0 with null data and size gives only the value's name and type.
  EXPECT_EQ(0, RegEnumValue(alpha.key(), 0, valueName, &valueLength, &type, nullptr, nullptr));
  EXPECT_EQ(std::wstring(L"v"), std::wstring(valueName, valueLength));
  EXPECT_EQ(REG_DWORD, type);
  valueLength = 16;
  // alpha holds a single value, so index 1 is past the end.
  EXPECT_EQ(S(win::kErrorNoMoreItems), RegEnumValue(alpha.key(), 1, valueName, &valueLength, nullptr, nullptr, nullptr));
  EXPECT_EQ(0, alpha.Close());

  EXPECT_EQ(S(win::kErrorAccessDenied), root_.DeleteChild(L"Beta"));  // it has subkeys
  // DeleteChildTree removes Beta together with Deep\Er, which the plain delete above refused.
  EXPECT_EQ(0, root_.DeleteChildTree(L"Beta"));
  EXPECT_EQ(0, root_.DeleteChild(L"alpha"));
  wchar_t name[256];
  DWORD length = 256;
  EXPECT_EQ(S(win::kErrorNoMoreItems), root_.EnumSubKey(0, name, &length));
  // gone starts non-null, so the check below shows that a failed RegOpenKeyEx writes null into it.
  HKEY gone = HKEY_CURRENT_USER;
  EXPECT_EQ(S(win::kErrorFileNotFound), RegOpenKeyEx(root_.key(), L"alpha", 0, KEY_READ, &gone));
  EXPECT_EQ(nullptr, gone);
}

// The service must recognise predefined keys, reach the same HKCU hive as the system's calls, and
// keep predefined keys usable after they are closed.
TEST_F(Win32Registry, PredefinedKeysAreTheSystemsAndStayOpen) {
  EXPECT_TRUE(IsPredefinedKey(HKEY_LOCAL_MACHINE));
  // HKEY_PERFORMANCE_NLSTEXT counts as predefined too, and an opened key, as the next line shows,
  // does not.
  EXPECT_TRUE(IsPredefinedKey(HKEY_PERFORMANCE_NLSTEXT));
  EXPECT_FALSE(IsPredefinedKey(root_.key()));
  // A value written through the service is seen by the system's own call on its HKCU.
  ASSERT_EQ(0, root_.WriteDword(L"Seen", 7));
  ::HKEY native = nullptr;
  // The cast hands the service's HKEY_CURRENT_USER to the system's own RegOpenKeyExW, so the value
  // is read from outside the service.
  ASSERT_EQ(ERROR_SUCCESS, ::RegOpenKeyExW(reinterpret_cast<::HKEY>(HKEY_CURRENT_USER), path_.c_str(), 0,
                                           KEY_QUERY_VALUE, &native));
  ::DWORD value = 0;
  ::DWORD size = sizeof value;
  EXPECT_EQ(ERROR_SUCCESS, ::RegQueryValueExW(native, L"Seen", nullptr, nullptr,
                                              reinterpret_cast<LPBYTE>(&value), &size));
  EXPECT_EQ(7u, value);
  ::RegCloseKey(native);
  // Closing a predefined key succeeds and does not end it: the Open that follows still works
  // through HKEY_CURRENT_USER.
  EXPECT_EQ(0, RegCloseKey(HKEY_CURRENT_USER));
  RegistryKey still;
  EXPECT_EQ(0, still.Open(HKEY_CURRENT_USER, path_.c_str(), KEY_READ));
}

// Software under HKLM is split in two views on 64-bit Windows: the service writes into the
// 32-bit one. On a 32-bit system there is one view and only the first half applies.
TEST(Win32RegistryView, KeysGoToTheThirtyTwoBitView) {
  // The name is unique below HKLM\Software, so runs and processes do not meet.
  const std::wstring path = L"Software\\OrvoTest-" + UniqueName();
  HKEY key = nullptr;
  DWORD disposition = 0;
  // KEY_WOW64_64KEY is passed, yet the checks below expect the key in the 32-bit view only, so the
  // flag given here does not decide the view.
  const LONG created = RegCreateKeyEx(HKEY_LOCAL_MACHINE, path.c_str(), REG_OPTION_NON_VOLATILE,
                                      KEY_ALL_ACCESS | KEY_WOW64_64KEY, &key, &disposition);
  // Writing to HKLM needs rights that the test may not have, and then it is skipped rather than
  // failed.
  if (created == S(win::kErrorAccessDenied)) GTEST_SKIP() << "HKLM is not writable here";
  ASSERT_EQ(0, created);
  EXPECT_EQ(0, RegCloseKey(key));
  // Opens the path with the system's own call in the given view, closes the handle on success, and
  // tells whether it opened.
  const auto opensIn = [&](REGSAM view) {
    ::HKEY native = nullptr;
    const ::LONG status = ::RegOpenKeyExW(reinterpret_cast<::HKEY>(HKEY_LOCAL_MACHINE), path.c_str(), 0,
                                          KEY_QUERY_VALUE | view, &native);
    if (status == ERROR_SUCCESS) ::RegCloseKey(native);
    return status == ERROR_SUCCESS;
  };
  EXPECT_TRUE(opensIn(KEY_WOW64_32KEY));
  // Only a WOW64 process has a separate 64-bit view in which the key must be missing. On a 32-bit
  // system both flags reach the same key.
  BOOL wow64 = FALSE;
  ::IsWow64Process(::GetCurrentProcess(), &wow64);
  if (wow64) {
    EXPECT_FALSE(opensIn(KEY_WOW64_64KEY));
  }
  // Deleting through the 32-bit view removes the key, and the next check shows it is gone.
  EXPECT_EQ(0, RegDeleteKeyEx(HKEY_LOCAL_MACHINE, path.c_str(), KEY_WOW64_32KEY, 0));
  EXPECT_FALSE(opensIn(KEY_WOW64_32KEY));
  // The lookup for RegDeleteKeyEx must find the function on this system.
  ASSERT_NE(nullptr, LookupRegDeleteKeyEx());
}

// ---- Files and folders -------------------------------------------------------------------

class Win32Files : public ::testing::Test {
 protected:
  // Each test works in a new folder below the temporary folder. The path keeps its trailing
  // backslash, so At can append names directly.
  void SetUp() override {
    folder_ = GetKnownFolder(KnownFolder::Temp) + UniqueName() + L"\\";
    ASSERT_TRUE(CreateDirectory(folder_)) << GetLastError();
  }
  // Read-only flags are cleared first, because DeleteTree leaves read-only files in place, as a
  // later test shows. Whatever still fails to delete is ignored.
  void TearDown() override {
    // Read-only files must not stop the clean-up.
    for (const auto& path : readOnly_) SetReadOnly(path, false);
    std::vector<std::wstring> failed;
    DeleteTree(folder_, failed, false);
  }
  // No separator is added, because folder_ ends in a backslash.
  std::wstring At(const std::wstring& below) const { return folder_ + below; }
  // Creates the file or truncates it, then writes the bytes. A failed ASSERT here leaves only this
  // helper, and the test goes on.
  void Write(const std::wstring& path, const std::string& bytes) {
    auto file = File::Open(path, File::Access::Write, File::Disposition::CreateAlways);
    ASSERT_TRUE(file) << GetLastError();
    ASSERT_TRUE(file->Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()), nullptr));
  }
  // Gives "<missing>" when the file cannot be opened, so a missing file is not mistaken for an
  // empty one. At most 4096 bytes are read.
  std::string Read(const std::wstring& path) {
    auto file = File::Open(path, File::Access::Read, File::Disposition::OpenExisting);
    if (!file) return "<missing>";
    std::string bytes(4096, '\0');
    std::uint32_t got = 0;
    file->Read(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &got);
    bytes.resize(got);
    return bytes;
  }
  // The path is remembered so that TearDown can clear the flag before deleting.
  void MakeReadOnly(const std::wstring& path) {
    ASSERT_TRUE(SetReadOnly(path, true));
    readOnly_.push_back(path);
  }

  std::wstring folder_;
  std::vector<std::wstring> readOnly_;
};

// The File service is walked through writing, seeking, reading at an offset, appending and
// truncating, with the position and the content checked after each step.
TEST_F(Win32Files, ReadWriteSeekAndPosition) {
  const std::wstring path = At(L"data.bin");
  auto file = File::Open(path, File::Access::ReadWrite, File::Disposition::CreateNew);
  ASSERT_TRUE(file) << GetLastError();
  // A successful CreateNew leaves the last error at 0.
  EXPECT_EQ(0u, GetLastError());
  std::uint32_t count = 0;
  ASSERT_TRUE(file->Write("0123456789", 10, &count));
  EXPECT_EQ(10u, count);
  std::uint64_t size = 0;
  ASSERT_TRUE(file->Size(&size));
  EXPECT_EQ(10u, size);
  // Seeking to 4 and reading 3 bytes gives "456" and leaves the position at 7.
  ASSERT_TRUE(file->Seek(4));
  char buffer[16] = {};
  ASSERT_TRUE(file->Read(buffer, 3, &count));
  EXPECT_EQ("456", std::string(buffer, count));
  // ReadAt leaves the position where it was; past the end it reads what there is.
  ASSERT_TRUE(file->ReadAt(8, buffer, 8, &count));
  EXPECT_EQ("89", std::string(buffer, count));
  std::uint64_t position = 0;
  ASSERT_TRUE(file->Position(&position));
  EXPECT_EQ(7u, position);
  // Writing "AB" at position 7 overwrites "78", giving 0123456AB9, and the position moves to 9.
  ASSERT_TRUE(file->Write("AB", 2, nullptr));
  // Reading from position 9 gives the last byte only.
  ASSERT_TRUE(file->Read(buffer, 16, &count));
  EXPECT_EQ("9", std::string(buffer, count));
  ASSERT_TRUE(file->Read(buffer, 16, &count));
  EXPECT_EQ(0u, count);  // at the end: success with nothing
  ASSERT_TRUE(file->Flush());

  // Moving a File leaves the source closed and the target holding the handle.
  File moved = std::move(*file);
  EXPECT_FALSE(file->IsOpen());
  EXPECT_TRUE(moved.IsOpen());
  moved.Close();
  // A closed File fails Size and sets invalid-handle.
  EXPECT_FALSE(moved.Size(&size));
  EXPECT_EQ(win::kErrorInvalidHandle, GetLastError());
  EXPECT_EQ("0123456AB9", Read(path));

  // Append writes at the end wherever the position is.
  auto log = File::Open(path, File::Access::Append, File::Disposition::OpenAlways);
  ASSERT_TRUE(log);
  // The file exists already, and the last error is still expected to be 0 after the open succeeds.
  EXPECT_EQ(0u, GetLastError());
  // The position is moved to the start, yet the "+" ends up after the last byte.
  ASSERT_TRUE(log->Seek(0));
  ASSERT_TRUE(log->Write("+", 1, nullptr));
  log->Close();
  EXPECT_EQ("0123456AB9+", Read(path));

  // CreateAlways on the existing file leaves it empty.
  auto truncated = File::Open(path, File::Access::Write, File::Disposition::CreateAlways);
  ASSERT_TRUE(truncated);
  EXPECT_EQ(0u, GetLastError());
  ASSERT_TRUE(truncated->Size(&size));
  EXPECT_EQ(0u, size);
}

// Each failed open must set the listed Win32 code. Opening the folder itself gives access-denied,
// the empty path gives path-not-found, and a NUL inside the name, kept by the explicit length of
// 3, gives invalid-name.
TEST_F(Win32Files, OpenFailuresAreTheWin32Codes) {
  Write(At(L"there.txt"), "x");
  struct Case {
    std::wstring path;
    File::Disposition disposition;
    DWORD error;
  } cases[] = {
      {At(L"missing.txt"), File::Disposition::OpenExisting, win::kErrorFileNotFound},
      {At(L"no\\such\\folder.txt"), File::Disposition::OpenAlways, win::kErrorPathNotFound},
      {At(L"there.txt"), File::Disposition::CreateNew, win::kErrorFileExists},
      {folder_, File::Disposition::OpenExisting, win::kErrorAccessDenied},
      {L"", File::Disposition::OpenExisting, win::kErrorPathNotFound},
      {std::wstring(L"a\0b", 3), File::Disposition::OpenAlways, win::kErrorInvalidName},
  };
  for (const auto& c : cases) {
    // The last error is cleared first, so a code left over from an earlier case cannot make a
    // check pass.
    SetLastError(0);
    // c_str stops at an embedded NUL, so the failure message of the last case shows only "a".
    EXPECT_FALSE(File::Open(c.path, File::Access::ReadWrite, c.disposition)) << c.path.c_str();
    EXPECT_EQ(c.error, GetLastError()) << c.path.c_str();
  }
}

// Deleting, moving, creating and removing must fail with the codes Windows gives and leave the
// files as they were, and the same calls must succeed once their cause is gone.
TEST_F(Win32Files, FolderOperationsFailAsWindowsDoes) {
  Write(At(L"locked.txt"), "keep");
  MakeReadOnly(At(L"locked.txt"));
  Write(At(L"target.txt"), "old");
  Write(At(L"source.txt"), "new");
  ASSERT_TRUE(CreateDirectory(At(L"sub")));
  Write(At(L"sub\\inside.txt"), "in");

  // A read-only file of four bytes is reported as read-only, not a folder, and of size 4.
  auto attributes = GetFileAttributes(At(L"locked.txt"));
  ASSERT_TRUE(attributes);
  EXPECT_TRUE(attributes->readOnly);
  EXPECT_FALSE(attributes->directory);
  EXPECT_EQ(4u, attributes->size);
  attributes = GetFileAttributes(At(L"sub"));
  ASSERT_TRUE(attributes);
  EXPECT_TRUE(attributes->directory);

  // Each call must return false and set exactly its code. The targets are the files and folders
  // made above.
  struct Case {
    const char* what;
    std::function<bool()> call;
    DWORD error;
  } cases[] = {
      {"delete read-only", [&] { return DeleteFile(At(L"locked.txt")); }, win::kErrorAccessDenied},
      {"delete folder", [&] { return DeleteFile(At(L"sub")); }, win::kErrorAccessDenied},
      {"delete missing", [&] { return DeleteFile(At(L"nothing.txt")); }, win::kErrorFileNotFound},
      {"move onto existing", [&] { return MoveFile(At(L"source.txt"), At(L"target.txt")); },
       win::kErrorAlreadyExists},
      {"create twice", [&] { return CreateDirectory(At(L"sub")); }, win::kErrorAlreadyExists},
      {"create below missing", [&] { return CreateDirectory(At(L"none\\sub")); }, win::kErrorPathNotFound},
      {"tree onto a file", [&] { return CreateDirectoryTree(At(L"target.txt")); }, win::kErrorAlreadyExists},
      {"remove non-empty", [&] { return RemoveDirectory(At(L"sub")); }, win::kErrorDirNotEmpty},
      {"remove a file", [&] { return RemoveDirectory(At(L"target.txt")); }, win::kErrorDirectory},
      {"attributes below missing", [&] { return GetFileAttributes(At(L"none\\x")).has_value(); },
       win::kErrorPathNotFound},
      {"reboot-delete missing", [&] { return DeleteFileAtReboot(At(L"nothing.txt")); }, win::kErrorFileNotFound},
  };
  for (const auto& c : cases) {
    SetLastError(0);
    EXPECT_FALSE(c.call()) << c.what;
    EXPECT_EQ(c.error, GetLastError()) << c.what;
  }
  // The failed calls left the read-only file and the move target unchanged.
  EXPECT_EQ("keep", Read(At(L"locked.txt")));
  EXPECT_EQ("old", Read(At(L"target.txt")));
  // Moving onto a free name succeeds.
  ASSERT_TRUE(MoveFile(At(L"source.txt"), At(L"moved.txt")));
  EXPECT_EQ("new", Read(At(L"moved.txt")));
  // A trailing backslash is accepted, and all three missing levels are made.
  ASSERT_TRUE(CreateDirectoryTree(At(L"a\\b\\c\\")));
  EXPECT_TRUE(CreateDirectoryTree(At(L"a\\b")));  // already there is success
  EXPECT_TRUE(GetFileAttributes(At(L"a\\b\\c"))->directory);
  // With the flag cleared, the delete that failed above now succeeds.
  ASSERT_TRUE(SetReadOnly(At(L"locked.txt"), false));
  EXPECT_TRUE(DeleteFile(At(L"locked.txt")));
}

// DeleteTree removes what it can, lists what it could not remove, keeps the folders that still
// hold it, and refuses missing paths and plain files.
TEST_F(Win32Files, DeleteTreeRemovesNestedFoldersAndListsWhatStays) {
  const std::wstring tree = At(L"tree");
  ASSERT_TRUE(CreateDirectoryTree(tree + L"\\one\\two\\three"));
  Write(tree + L"\\top.txt", "t");
  Write(tree + L"\\one\\two\\mid.txt", "m");
  Write(tree + L"\\one\\two\\three\\deep.txt", "d");
  Write(tree + L"\\one\\kept.txt", "k");
  MakeReadOnly(tree + L"\\one\\kept.txt");

  std::vector<std::wstring> failed;
  // With a trailing backslash on the path, only the read-only kept.txt resists. The call returns
  // false, sets access-denied, and lists that file alone.
  EXPECT_FALSE(DeleteTree(tree + L"\\", failed, false));
  EXPECT_EQ(win::kErrorAccessDenied, GetLastError());
  EXPECT_EQ(std::vector<std::wstring>{tree + L"\\one\\kept.txt"}, failed);
  // What could go went; the folders holding the kept file stay.
  EXPECT_FALSE(GetFileAttributes(tree + L"\\top.txt"));
  // one\two held nothing kept and is gone, while one stays because kept.txt is inside it.
  EXPECT_FALSE(GetFileAttributes(tree + L"\\one\\two"));
  EXPECT_EQ("k", Read(tree + L"\\one\\kept.txt"));

  ASSERT_TRUE(SetReadOnly(tree + L"\\one\\kept.txt", false));
  failed.clear();
  // Without a trailing backslash and with the flag cleared, the whole tree goes and nothing is
  // listed.
  EXPECT_TRUE(DeleteTree(tree, failed, false));
  EXPECT_TRUE(failed.empty());
  EXPECT_FALSE(GetFileAttributes(tree));

  // A missing path gives file-not-found and a plain file gives directory-error. Neither adds an
  // entry to failed, which is still empty from the call above.
  EXPECT_FALSE(DeleteTree(At(L"absent"), failed, false));
  EXPECT_EQ(win::kErrorFileNotFound, GetLastError());
  Write(At(L"plain.txt"), "p");
  EXPECT_FALSE(DeleteTree(At(L"plain.txt"), failed, false));
  EXPECT_EQ(win::kErrorDirectory, GetLastError());
  EXPECT_TRUE(failed.empty());
}

TEST_F(Win32Files, DeleteAtRebootLeavesTheFileAndQueuesIt) {
  Write(At(L"later.txt"), "l");
  // The status is 0 when the call succeeds and the last error otherwise, so it can be compared
  // with the skip code.
  const LONG queued = DeleteFileAtReboot(At(L"later.txt")) ? 0 : static_cast<LONG>(GetLastError());
  // Queuing a delete for the next reboot needs administrator rights, and without them the test is
  // skipped.
  if (queued == S(win::kErrorAccessDenied)) GTEST_SKIP() << "not an administrator";
  ASSERT_EQ(0, queued);
  // Queuing does not touch the file: it is still there and readable.
  EXPECT_EQ("l", Read(At(L"later.txt")));
}

// CreateUniqueTempFile is given a folder with its trailing backslash and once without it, and both
// must give new, distinct, empty files. A missing folder must give path-not-found.
TEST_F(Win32Files, UniqueTempFilesAreNewAndEmpty) {
  auto first = CreateUniqueTempFile(folder_, L"orvo");
  auto second = CreateUniqueTempFile(folder_.substr(0, folder_.size() - 1), L"");
  ASSERT_TRUE(first) << GetLastError();
  ASSERT_TRUE(second) << GetLastError();
  EXPECT_NE(*first, *second);
  // The name starts with only the first three characters of the prefix "orvo".
  EXPECT_EQ(folder_ + L"orv", first->substr(0, folder_.size() + 3));
  EXPECT_EQ(L".tmp", first->substr(first->size() - 4));
  // Both files are created, and both are empty.
  EXPECT_EQ(0u, GetFileAttributes(*first)->size);
  EXPECT_EQ(0u, GetFileAttributes(*second)->size);

  // A folder that does not exist gives path-not-found.
  EXPECT_FALSE(CreateUniqueTempFile(At(L"absent\\"), L"x"));
  EXPECT_EQ(win::kErrorPathNotFound, GetLastError());
}

// Known folders must be drive-rooted, end in a backslash and exist. The temporary folder must
// match the system's own, and the local and roaming data folders must differ.
TEST_F(Win32Files, KnownFoldersEndWithABackslashAndExist) {
  for (auto folder : {KnownFolder::Temp, KnownFolder::LocalAppData, KnownFolder::RoamingAppData,
                      KnownFolder::Desktop}) {
    const std::wstring path = GetKnownFolder(folder);
    // Four characters at least: the drive letter, the colon, the backslash and one more.
    ASSERT_GE(path.size(), 4u) << static_cast<int>(folder);
    EXPECT_EQ(L":\\", path.substr(1, 2)) << path.c_str();
    EXPECT_EQ(L'\\', path.back()) << path.c_str();
    auto attributes = GetFileAttributes(path);
    ASSERT_TRUE(attributes) << path.c_str();
    EXPECT_TRUE(attributes->directory) << path.c_str();
  }
  wchar_t temp[MAX_PATH + 1];
  // The system's GetTempPathW result, trailing backslash included, must equal the service's
  // temporary folder.
  const ::DWORD length = ::GetTempPathW(MAX_PATH + 1, temp);
  EXPECT_EQ(std::wstring(temp, length), GetKnownFolder(KnownFolder::Temp));
  EXPECT_NE(GetKnownFolder(KnownFolder::LocalAppData), GetKnownFolder(KnownFolder::RoamingAppData));

  // The module file name must end with this test program's own executable name.
  const std::wstring self = GetModuleFileName();
  EXPECT_EQ(L"win32_files_tests.exe", self.substr(self.rfind(L'\\') + 1));
  EXPECT_TRUE(GetFileAttributes(self));
}

// Paths are resolved and converted, drive entries are recognised, and drive C must be present,
// fixed, writable and have free space.
TEST(Win32Paths, AreTheSystemsOwn) {
  // Resolving keeps the trailing backslash.
  auto resolved = ResolvePath(L"C:\\a\\b\\");
  ASSERT_TRUE(resolved);
  EXPECT_EQ(L"C:\\a\\b\\", resolved->wstring());
  DWORD error = 0;
  // For the empty path the error comes back through the out-parameter.
  EXPECT_FALSE(ResolvePath(L"", &error));
  EXPECT_EQ(win::kErrorPathNotFound, error);
  // Forward slashes become backslashes.
  EXPECT_EQ(L"C:\\x\\y", ToWindowsPath(std::filesystem::path(L"C:/x/y")));
  // A drive entry is a letter and a colon, with or without a backslash. A deeper path or a bare
  // letter is not one.
  EXPECT_TRUE(IsDriveEntry(L"C:\\"));
  EXPECT_TRUE(IsDriveEntry(L"d:"));
  EXPECT_FALSE(IsDriveEntry(L"C:\\Windows"));
  EXPECT_FALSE(IsDriveEntry(L"C"));
  // The system drive is there, a disk, writable.
  EXPECT_NE(0u, GetLogicalDrives() & (1u << 2));
  EXPECT_EQ(kDriveFixed, GetDriveType(L"C:\\"));
  // An empty root gives the no-root-dir drive type.
  EXPECT_EQ(kDriveNoRootDir, GetDriveType(L""));
  std::uint64_t freeBytes = 0;
  EXPECT_TRUE(GetDiskFreeSpace(L"C:\\", &freeBytes));
  EXPECT_GT(freeBytes, 0u);
  EXPECT_FALSE(IsDriveReadOnly(L'C'));
  // '?' is not a drive letter, so there is no bus type to report.
  EXPECT_FALSE(GetStorageBusType(L'?'));
}

// ---- Private folders ---------------------------------------------------------------------

// Sets the entry's DACL (protected, nothing inherited) from SDDL text.
bool SetDacl(const std::wstring& path, const wchar_t* sddl) {
  // Returns false when the SDDL text does not parse, and then nothing is changed.
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr)) return false;
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  ::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
  // A copy is made because SetNamedSecurityInfoW takes a non-const name.
  std::wstring name = path;
  // The protected flag stops the entry from inheriting entries from its parent, so the DACL holds
  // only what the SDDL lists.
  const ::DWORD status = ::SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                                 DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                                 nullptr, nullptr, dacl, nullptr);
  ::LocalFree(descriptor);
  return status == ERROR_SUCCESS;
}

// What a folder made at a drive root gets: every user may change it.
constexpr wchar_t kOpenToEveryone[] = L"D:P(A;OICI;FA;;;WD)(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)";

// Whether the folder is safe: OpenSafe on a folder that holds nothing is the check alone.
bool LevelIsSafe(const std::wstring& path) {
  // The probe is made inside path, so the check covers path and every level above it. Failing to
  // create the probe counts as unsafe.
  const std::wstring probe = path + L"\\orvo-safety-probe";
  if (!CreateDirectory(probe)) return false;
  const bool safe = PrivateFolder::OpenSafe(probe).has_value();
  // The probe is removed whatever the result, so path is left as it was.
  RemoveDirectory(probe);
  return safe;
}

// Same per-test folder as Win32Files, plus a helper that lists a folder's entries.
class Win32PrivateFolder : public Win32Files {
 protected:
  // The folder's entries, sorted, "." and ".." left out.
  std::vector<std::wstring> Entries(const std::wstring& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data{};
    // Returns an empty list when the folder is missing or cannot be listed. The sort is ordinal,
    // so case counts.
    HANDLE find = ::FindFirstFileW((folder + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
      const std::wstring name = data.cFileName;
      if (name != L"." && name != L"..") names.push_back(name);
    } while (::FindNextFileW(find, &data));
    ::FindClose(find);
    std::sort(names.begin(), names.end());
    return names;
  }
};

// An existing level that is not safe, handled as the policy says; a safe one left as it is.
TEST_F(Win32PrivateFolder, OpenHandlesEachLevelAsThePolicySays) {
  // In "own level replaced", own is open to everyone and kDownloads opens it but loses
  // planted.txt, so the level was replaced. Under kInstall, in "own level repaired", planted.txt
  // stays, so the level was made private in place.
  struct Case {
    const char* what;
    bool aboveUnsafe;  // "above" (between the temporary folder and "own") opens to everyone
    bool ownUnsafe;
    PrivateFolder::Policy policy;
    DWORD error;        // 0: opens
    bool plantedStays;  // own\planted.txt still there afterwards
  } cases[] = {
      {"safe levels, downloads", false, false, PrivateFolder::kDownloads, 0, true},
      {"safe levels, install", false, false, PrivateFolder::kInstall, 0, true},
      {"own level replaced", false, true, PrivateFolder::kDownloads, 0, false},
      {"own level repaired", false, true, PrivateFolder::kInstall, 0, true},
      {"level above taken", true, false, PrivateFolder::kDownloads, 0, true},
      // Another user's level above is refused; this one is the running user's (Wine gives a
      // process no other owner to set), so it is made private.
      {"level above of ours tightened", true, false, PrivateFolder::kInstall, 0, true},
  };
  // Each case gets its own numbered folder, so no case meets the levels of another.
  int n = 0;
  for (const auto& c : cases) {
    const std::wstring above = At(L"case" + std::to_wstring(n++) + L"\\above");
    const std::wstring own = above + L"\\own";
    ASSERT_TRUE(CreateDirectoryTree(own)) << c.what;
    Write(own + L"\\planted.txt", "planted");
    if (c.aboveUnsafe) {
      ASSERT_TRUE(SetDacl(above, kOpenToEveryone)) << c.what;
    }
    if (c.ownUnsafe) {
      ASSERT_TRUE(SetDacl(own, kOpenToEveryone)) << c.what;
    }
    // Before Open, the DACLs must give the safety each case expects. own counts as unsafe whenever
    // above does, because the check covers every level.
    ASSERT_EQ(!c.aboveUnsafe, LevelIsSafe(above)) << c.what;
    ASSERT_EQ(!c.aboveUnsafe && !c.ownUnsafe, LevelIsSafe(own)) << c.what;

    SetLastError(0);
    // Open is given a subpath two levels deep. On success it must leave the last error at 0.
    auto folder = PrivateFolder::Open(own, L"sub\\deeper", c.policy);
    EXPECT_EQ(c.error, GetLastError()) << c.what;
    ASSERT_EQ(c.error == 0, folder.has_value()) << c.what;
    EXPECT_EQ(c.plantedStays, Read(own + L"\\planted.txt") == "planted") << c.what;
    if (folder) {
      EXPECT_EQ(own + L"\\sub\\deeper\\", folder->Path()) << c.what;
      // After opening, every level from above down to deeper must pass the safety check.
      for (const auto& level : {above, own, own + L"\\sub", own + L"\\sub\\deeper"}) {
        EXPECT_TRUE(LevelIsSafe(level)) << c.what << " " << WideToUtf8(level);
      }
      // What was moved aside is gone with it.
      EXPECT_EQ(std::vector<std::wstring>{L"own"}, Entries(above)) << c.what;
    } else {
      EXPECT_FALSE(LevelIsSafe(above)) << c.what;  // left as it was
      EXPECT_FALSE(GetFileAttributes(own + L"\\sub")) << c.what;
    }
  }
}

// A level that must be replaced while another process holds it (it cannot be moved then) is
// not used and not changed: the walk gives up with ERROR_ACCESS_DENIED.
TEST_F(Win32PrivateFolder, AHeldLevelIsNotReplacedUnderItsHolder) {
  // A level open to everyone, with a file planted in it, that kDownloads would replace.
  const std::wstring own = At(L"held");
  ASSERT_TRUE(CreateDirectory(own));
  Write(own + L"\\planted.txt", "planted");
  ASSERT_TRUE(SetDacl(own, kOpenToEveryone));
  // The handle shares read and write but not delete, so the folder cannot be moved or renamed
  // while it is open. FILE_FLAG_BACKUP_SEMANTICS is what allows a folder to be opened.
  HANDLE holder = ::CreateFileW(own.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, holder);
  SetLastError(0);
  // An empty subpath makes the held level itself the folder to open.
  EXPECT_FALSE(PrivateFolder::Open(own, L"", PrivateFolder::kDownloads));
  EXPECT_EQ(win::kErrorAccessDenied, GetLastError());
  EXPECT_EQ("planted", Read(own + L"\\planted.txt"));
  ::CloseHandle(holder);
  // Once the holder is closed, the same call replaces the level, and the planted file is no longer
  // inside.
  auto folder = PrivateFolder::Open(own, L"", PrivateFolder::kDownloads);
  ASSERT_TRUE(folder) << GetLastError();
  EXPECT_FALSE(folder->Contains(L"planted.txt"));
}

// OpenSafe must accept a tree in which every level and every entry is safe, refuse each unsafe one
// with the listed code, and change nothing.
TEST_F(Win32PrivateFolder, OpenSafeNeedsEveryLevelAndEntrySafe) {
  const std::wstring folder = At(L"front");
  ASSERT_TRUE(CreateDirectoryTree(folder + L"\\data"));
  Write(folder + L"\\Front.exe", "program");
  Write(folder + L"\\data\\inside.txt", "x");
  // At first everything is safe: the folder opens, with a trailing backslash in its path, and
  // Front.exe is trusted.
  auto opened = PrivateFolder::OpenSafe(folder);
  ASSERT_TRUE(opened) << GetLastError();
  EXPECT_EQ(folder + L"\\", opened->Path());
  EXPECT_TRUE(opened->OpenTrusted(L"Front.exe"));
  // The opened folder is dropped before the cases change DACLs.
  opened.reset();

  // Each case may make one entry open to everyone, checks that OpenSafe refuses with the listed
  // code, and then restores the entry.
  struct Case {
    const char* what;
    std::wstring path;
    std::wstring unsafe;  // made open to everyone first
    DWORD error;
  } cases[] = {
      {"missing folder", At(L"absent"), L"", win::kErrorFileNotFound},
      {"missing level", At(L"absent\\front"), L"", win::kErrorFileNotFound},
      {"a file, not a folder", folder + L"\\Front.exe", L"", win::kErrorAccessDenied},
      {"an entry others may change", folder, folder + L"\\Front.exe", win::kErrorAccessDenied},
      {"a subfolder others may change", folder, folder + L"\\data", win::kErrorAccessDenied},
      {"the folder itself", folder, folder, win::kErrorAccessDenied},
      {"a level above it", folder + L"\\data", folder, win::kErrorAccessDenied},
  };
  for (const auto& c : cases) {
    if (!c.unsafe.empty()) {
      ASSERT_TRUE(SetDacl(c.unsafe, kOpenToEveryone)) << c.what;
    }
    SetLastError(0);
    EXPECT_FALSE(PrivateFolder::OpenSafe(c.path)) << c.what;
    EXPECT_EQ(c.error, GetLastError()) << c.what;
    if (!c.unsafe.empty()) {
      // Full access for administrators and SYSTEM only. The final OpenSafe shows that the check
      // accepts it.
      ASSERT_TRUE(SetDacl(c.unsafe, L"D:(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)")) << c.what;
    }
  }
  EXPECT_TRUE(PrivateFolder::OpenSafe(folder)) << GetLastError();  // safe again, nothing changed
  EXPECT_EQ("program", Read(folder + L"\\Front.exe"));
}

// Only a file of the administrators that nobody else may change is trusted, and it is held so
// that nobody can write or delete it.
TEST_F(Win32PrivateFolder, TrustedFilesAreOwnedAndHeld) {
  // kDownloads gives a fresh private folder in which to plant files.
  auto folder = PrivateFolder::Open(At(L"downloads"), L"", PrivateFolder::kDownloads);
  ASSERT_TRUE(folder) << GetLastError();
  Write(folder->Path() + L"package.exe", "package");
  Write(folder->Path() + L"open.exe", "open");
  // open.exe is made writable by everyone, so it must not be trusted.
  ASSERT_TRUE(SetDacl(folder->Path() + L"open.exe", kOpenToEveryone));

  EXPECT_FALSE(folder->OpenTrusted(L"open.exe"));
  EXPECT_EQ(win::kErrorAccessDenied, GetLastError());
  // A name that is not there gives file-not-found, not access-denied.
  EXPECT_FALSE(folder->OpenTrusted(L"absent.exe"));
  EXPECT_EQ(win::kErrorFileNotFound, GetLastError());
  auto held = folder->OpenTrusted(L"package.exe");
  ASSERT_TRUE(held) << GetLastError();
  // While the trusted file is held, opening it for writing and deleting it both fail with a
  // sharing violation.
  EXPECT_FALSE(File::Open(folder->Path() + L"package.exe", File::Access::Write, File::Disposition::OpenExisting));
  EXPECT_EQ(win::kErrorSharingViolation, GetLastError());
  EXPECT_FALSE(DeleteFile(folder->Path() + L"package.exe"));
  EXPECT_EQ(win::kErrorSharingViolation, GetLastError());
}

// A package written and then read through the same open file: nobody can write or swap it
// in between or after, and what is read is what was written.
TEST_F(Win32PrivateFolder, AWrittenFileIsReopenedForReadingNotByName) {
  // CreateNewFile, ReopenForReading and Read are used on one open file, checking what others may
  // do to the file at each step.
  auto folder = PrivateFolder::Open(At(L"downloads"), L"", PrivateFolder::kDownloads);
  ASSERT_TRUE(folder) << GetLastError();
  const std::wstring path = folder->Path() + L"package.exe";
  auto file = folder->CreateNewFile(L"package.exe");
  ASSERT_TRUE(file) << GetLastError();
  ASSERT_TRUE(file->Write("written", 7, nullptr));
  // While the file is still being written, nobody else can open it for writing.
  EXPECT_FALSE(File::Open(path, File::Access::Write, File::Disposition::OpenExisting));
  // The same open file becomes read-only, and success leaves the last error at 0.
  ASSERT_TRUE(file->ReopenForReading()) << GetLastError();
  EXPECT_EQ(0u, GetLastError());

  // Every kind of write access is refused with a sharing violation once the file is read-only.
  for (auto access : {File::Access::Write, File::Access::ReadWrite, File::Access::Append}) {
    SetLastError(0);
    EXPECT_FALSE(File::Open(path, access, File::Disposition::OpenExisting)) << static_cast<int>(access);
    EXPECT_EQ(win::kErrorSharingViolation, GetLastError()) << static_cast<int>(access);
  }
  // Moving and deleting the file are refused too.
  EXPECT_FALSE(MoveFile(path, folder->Path() + L"moved.exe"));
  EXPECT_FALSE(DeleteFile(path));
  char bytes[16] = {};
  std::uint32_t got = 0;
  // The read gives all seven bytes, so after reopening the position is at the start of the file.
  ASSERT_TRUE(file->Read(bytes, sizeof bytes, &got));
  EXPECT_EQ("written", std::string(bytes, got));
  EXPECT_FALSE(file->Write("x", 1, nullptr));  // reading only
  EXPECT_EQ("written", Read(path));            // others may still read
  file->Close();
  // A closed file cannot be reopened, and the call sets invalid-handle.
  EXPECT_FALSE(file->ReopenForReading());
  EXPECT_EQ(win::kErrorInvalidHandle, GetLastError());
}

// RemoveAllBut must remove every entry but the named ones, read-only files and nested folders
// included, and keep the lock file.
TEST_F(Win32PrivateFolder, RemoveAllButKeepsTheNamedAndTheLock) {
  auto folder = PrivateFolder::Open(At(L"downloads"), L"", PrivateFolder::kDownloads);
  ASSERT_TRUE(folder) << GetLastError();
  // Taking the lock creates orvo.lock, which the final listing shows.
  ASSERT_TRUE(folder->TryLock()) << GetLastError();
  for (const wchar_t* name : {L"Package.exe", L"version.dll", L"winmm.dll", L"package.exe.resume"}) {
    Write(folder->Path() + name, "x");
  }
  ASSERT_TRUE(CreateDirectoryTree(folder->Path() + L"Setup\\deep"));
  Write(folder->Path() + L"Setup\\deep\\Pakrun.exe", "x");
  Write(folder->Path() + L"readonly.dll", "x");
  MakeReadOnly(folder->Path() + L"readonly.dll");

  std::vector<std::wstring> failed;
  // The kept names are matched without case: "package.EXE" keeps Package.exe and
  // "PACKAGE.exe.resume" keeps package.exe.resume. The read-only DLL and the Setup tree go too,
  // and nothing fails.
  EXPECT_TRUE(folder->RemoveAllBut({L"package.EXE", L"PACKAGE.exe.resume"}, failed)) << GetLastError();
  EXPECT_TRUE(failed.empty());
  // The trailing backslash is dropped for Entries. The ordinal sort puts "Package.exe" before
  // "orvo.lock", because upper case sorts first.
  EXPECT_EQ((std::vector<std::wstring>{L"Package.exe", L"orvo.lock", L"package.exe.resume"}),
            Entries(folder->Path().substr(0, folder->Path().size() - 1)));
}

// The folder's lock is one process's at a time; a second holder waits for the first to close.
TEST_F(Win32PrivateFolder, TheLockIsHeldUntilTheFolderCloses) {
  // Both objects open the same folder. The lock, not Open, decides which of them may work in it.
  auto first = PrivateFolder::Open(At(L"downloads"), L"shared", PrivateFolder::kDownloads);
  auto second = PrivateFolder::Open(At(L"downloads"), L"shared", PrivateFolder::kDownloads);
  ASSERT_TRUE(first && second) << GetLastError();
  ASSERT_TRUE(first->TryLock()) << GetLastError();
  // Asking again on the holder succeeds.
  EXPECT_TRUE(first->TryLock());  // held already
  SetLastError(0);
  EXPECT_FALSE(second->TryLock());
  // The other object gets a lock violation.
  EXPECT_EQ(win::kErrorLockViolation, GetLastError());
  // Moving the holder keeps its lock, so the second still fails.
  PrivateFolder moved = std::move(*first);
  EXPECT_FALSE(second->TryLock());
  moved = std::move(*second);  // closes the holder
  // moved now holds the second object's folder, and with the first closed it can take the lock.
  ASSERT_TRUE(moved.TryLock()) << GetLastError();
  // Nobody deletes or writes the lock file while it is held.
  EXPECT_FALSE(DeleteFile(moved.Path() + L"orvo.lock"));
}

// ---- The log file ------------------------------------------------------------------------

// Two processes of the same second write one log: the second opens it while the first
// holds it, and both lines are there.
TEST_F(Win32Files, TheLogTakesASecondWriter) {
  // Two loggers write to the same file in turn, and then the file is checked against another kind
  // of writer.
  const std::wstring path = At(L"shared.log");
  // What the file holds now, read beside its writers.
  const auto written = [&] {
    // Opens with read and write sharing, so the file can be read while the loggers hold it. Any
    // failure gives an empty string.
    HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
    std::string bytes(4096, '\0');
    ::DWORD got = 0;
    if (handle == INVALID_HANDLE_VALUE || !::ReadFile(handle, bytes.data(), 4096, &got, nullptr)) got = 0;
    if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
    bytes.resize(got);
    return bytes;
  };
  {
    Logger first(path);
    first.Enqueue(kLogInfo, "test", __FILE__, __func__, __LINE__, 1, L"first writer");
    // Polls for up to about ten seconds (1000 × 10 ms), since the line can appear only after
    // Enqueue has returned.
    for (int i = 0; i < 1000 && written().find("first writer") == std::string::npos; ++i) ::Sleep(10);
    ASSERT_NE(std::string::npos, written().find("first writer"));
    Logger second(path);  // opens the file the first still holds
    second.Enqueue(kLogInfo, "test", __FILE__, __func__, __LINE__, 2, L"only run one instance");
    // The second logger stops while the first still holds the file, and then the first stops.
    second.Stop();
    first.Stop();
  }
  const std::string text = Read(path);
  EXPECT_NE(std::string::npos, text.find("first writer")) << text;
  EXPECT_NE(std::string::npos, text.find("only run one instance")) << text;

  // Appenders share writing with each other only: a writer of another kind is refused.
  auto appender = File::Open(path, File::Access::Append, File::Disposition::OpenAlways, File::Links::Refuse);
  ASSERT_TRUE(appender) << GetLastError();
  // With an appender open, opening the file for writing gives a sharing violation, and deleting it
  // also fails.
  EXPECT_FALSE(File::Open(path, File::Access::Write, File::Disposition::OpenExisting));
  EXPECT_EQ(win::kErrorSharingViolation, GetLastError());
  EXPECT_FALSE(DeleteFile(path));
}

// ---- MD5 ---------------------------------------------------------------------------------

TEST(Win32Md5, KnownDigests) {
  // Digests of a three-byte input and of empty input.
  EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", HexMd5("abc", 3));
  EXPECT_EQ("d41d8cd98f00b204e9800998ecf8427e", HexMd5("", 0));
  // "a", a null chunk of zero length and "bc", fed in turn, must give the same digest as "abc" fed
  // at once.
  Md5 pieces;
  pieces.Update("a", 1);
  pieces.Update(nullptr, 0);
  pieces.Update("bc", 2);
  EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", HexDigest(pieces.Final()));
}

TEST_F(Win32Files, DigestOfAFileOfSomeMebibytes) {
  // Byte i is (31 i + i / 2048) mod 256; the digest was taken with md5sum.
  std::string bytes(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 31 + (i >> 11)) & 0xFF);
  const std::wstring path = At(L"payload.bin");
  Write(path, bytes);
  constexpr char kExpected[] = "b6355848170dd9d7a5ef9d80af638e5f";
  EXPECT_EQ(kExpected, HexMd5(bytes.data(), bytes.size()));
  // The file digest comes back as a wide string, so the expected text is converted for the
  // comparison.
  EXPECT_EQ(Utf8ToWide(kExpected), GetFileHexMd5(path));
  BackgroundMd5 background;
  // Chunks of 100000 bytes give 31 full chunks and a last one of 45745 bytes, because substr stops
  // at the end.
  for (std::size_t at = 0; at < bytes.size(); at += 100000) {
    background.Update(std::string_view(bytes).substr(at, 100000));
  }
  EXPECT_EQ(kExpected, background.HexFinal());
}

// ---- Text --------------------------------------------------------------------------------

TEST(Win32Text, ConversionsKeepCharactersOutsideTheBasicPlane) {
  const std::string utf8 = "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80z";  // a é 中 U+1F600 z
  const std::wstring wide = Utf8ToWide(utf8);
  // U+1F600 becomes the surrogate pair D83D DE00.
  EXPECT_EQ((std::wstring{L'a', 0x00E9, 0x4E2D, 0xD83D, 0xDE00, L'z'}), wide);
  EXPECT_EQ(utf8, WideToUtf8(wide));
  const std::string le = WideToUtf16Le(wide);
  // Each of the six units is written low byte first, giving 12 bytes: 4E2D becomes 2D 4E.
  EXPECT_EQ(std::string("a\0\xE9\0\x2D\x4E\x3D\xD8\x00\xDE" "z\0", 12), le);
  EXPECT_EQ(wide, Utf16LeToWide(le));
  EXPECT_EQ(wide, Utf16LeToWide(le + "\x41"));  // an odd trailing byte is ignored
  // A lone surrogate survives the UTF-16 round trip unchanged.
  const std::wstring lone{L'x', 0xD800, L'y'};
  EXPECT_EQ(lone, Utf16LeToWide(WideToUtf16Le(lone)));
  EXPECT_EQ(L"", Utf8ToWide(""));
  EXPECT_EQ("", WideToUtf8(L""));
}

TEST(Win32Text, BadInputIsReplacedNotRefused) {
  // The invalid byte 0xFF becomes U+FFFD, and the text around it is kept.
  EXPECT_EQ((std::wstring{L'a', 0xFFFD, L'b'}), Utf8ToWide("a\xFF" "b"));
  EXPECT_EQ(L"plain", AnsiToWide("plain"));
  EXPECT_EQ("plain", WideToAnsi(L"plain"));
  // An embedded NUL is converted like any other character, so the conversion follows the string's
  // length and not a terminator.
  EXPECT_EQ(std::string(1, '\0') + "x", WideToUtf8(std::wstring(L"\0x", 2)));
  // Checks that depend on the system's ANSI code page run only for CP1252 and GBK.
  const std::string charset = AnsiCharset();
  EXPECT_FALSE(charset.empty());
  if (charset == "CP1252") {
    // CP1252 has é but not 中, which becomes '?'.
    EXPECT_EQ("caf\xE9?", WideToAnsi(L"caf\u00e9\u4e2d"));
    EXPECT_EQ(L"caf\u00e9", AnsiToWide("caf\xE9"));
    EXPECT_FALSE(IsDbcsLeadByte(0x81));
  }
  if (charset == "GBK") {
    // 0x81 starts a double-byte character in GBK but not in CP1252.
    EXPECT_TRUE(IsDbcsLeadByte(0x81));
  }
  EXPECT_FALSE(IsDbcsLeadByte('A'));
}

TEST(Win32Clock, LocalTimeKeepsTheMilliseconds) {
  // 123456789 in the second field becomes 123 milliseconds.
  const LocalTime local = ToLocalTime({UnixTime(), 123456789});
  EXPECT_EQ(123, local.millisecond);
  EXPECT_GE(local.year, 2024);
  EXPECT_TRUE(local.month >= 1 && local.month <= 12 && local.day >= 1 && local.day <= 31);
  // Process and thread ids are never zero.
  EXPECT_NE(0u, CurrentProcessId());
  EXPECT_NE(0u, CurrentThreadId());
}

TEST(Win32Locale, NamesAreIsoCodesInTheirCase) {
  // The language code must be at least two lower-case letters. The country code must be upper-case
  // letters or digits.
  const LocaleNames names = GetUserLocaleNames();
  ASSERT_GE(names.language.size(), 2u);
  for (wchar_t c : names.language) EXPECT_TRUE(c >= L'a' && c <= L'z') << names.language.c_str();
  for (wchar_t c : names.country) EXPECT_TRUE((c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9'));
  // The service's UI language must equal the system's value, compared as 16 bits.
  EXPECT_EQ(static_cast<std::uint16_t>(::GetUserDefaultUILanguage()), GetUserDefaultUILanguage());
}

}  // namespace
}  // namespace platform
