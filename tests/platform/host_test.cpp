// The host services under the core: prefix and paths, text, files, named mutexes, resources.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <cstdlib>

#include "platform/file.h"
#include "platform/fs.h"
#include "platform/hex.h"
#include "platform/known_folders.h"
#include "platform/md5.h"
#include "platform/module_path.h"
#include "platform/prefix.h"
#include "platform/resources.h"
#include "platform/session.h"
#include "platform/text.h"
#include "tests/support/test_prefix.h"

namespace fs = std::filesystem;
using namespace orvo::test;
using namespace platform;

namespace {

class HostTest : public PrefixTest {};

TEST_F(HostTest, WindowsPathsResolveThroughTheDriveTable) {
  EXPECT_EQ(*ResolvePath(L"C:\\users\\x\\a.txt"), prefix_.root() / "dosdevices/c:/users/x/a.txt");
  EXPECT_EQ(*ResolvePath(L"c:/mixed\\seps"), prefix_.root() / "dosdevices/c:/mixed/seps");
  EXPECT_EQ(*ResolvePath(L"\\\\?\\C:\\long"), prefix_.root() / "dosdevices/c:/long");
  // error starts at 0, so the check below shows that ResolvePath itself wrote the code for an
  // unmapped drive.
  DWORD error = 0;
  EXPECT_FALSE(ResolvePath(L"Q:\\nothing", &error));
  EXPECT_EQ(error, win::kErrorPathNotFound);
  // A UNC path has no drive letter to look up, so it resolves to nothing as well; its error code
  // is not checked here.
  EXPECT_FALSE(ResolvePath(L"\\\\server\\share\\x", &error));

  // D: exists only from this MapDrive call on, so the lookups and the reverse mapping below depend
  // on it.
  fs::create_directories(prefix_.root() / "disk_d");
  MapDrive(L'D', prefix_.root() / "disk_d");
  WriteHostFile(prefix_.root() / "disk_d/f.bin", "d");
  EXPECT_TRUE(GetFileAttributes(L"D:\\f.bin"));
  EXPECT_EQ(ToWindowsPath(prefix_.root() / "disk_d/f.bin"), L"D:\\f.bin");
  EXPECT_EQ(ToWindowsPath(prefix_.root() / "drive_c/users"), L"C:\\users");
  EXPECT_EQ(ToWindowsPath("/usr/bin"), L"Z:\\usr\\bin");
}

// ".." at a drive root stays at the root, so no Windows path reaches the host outside the
// folder its drive maps to: not the host's files, not the prefix's registry store.
TEST_F(HostTest, DotDotNeverLeavesTheDrive) {
  // c and d are the drive links themselves, so each expected host path is written from the link
  // and not from the folder it points to.
  const fs::path c = prefix_.root() / "dosdevices/c:";
  fs::create_directories(prefix_.root() / "disk_d");
  MapDrive(L'D', prefix_.root() / "disk_d");
  const fs::path d = prefix_.root() / "dosdevices/d:";
  struct Case {
    const wchar_t* path;
    fs::path host;
  } cases[] = {
      {L"C:\\..\\..\\..\\..\\etc\\hostname", c / "etc/hostname"},
      {L"C:\\..\\registry\\machine.db", c / "registry/machine.db"},
      {L"C:/../../registry", c / "registry"},
      {L"C:\\a\\..\\..\\b", c / "b"},
      {L"C:\\a\\.\\b\\", c / "a/b/"},
      {L"C:\\a\\b\\..", c / "a"},
      {L"\\\\?\\C:\\..\\x", c / "x"},
      {L"D:\\..", d},
      {L"D:\\..\\..\\drive_c\\secret", d / "drive_c/secret"},
  };
  // None of these targets exists, so each successful resolution shows the dots are folded by the
  // path alone; WideToUtf8 is needed because gtest cannot print the wide path.
  for (const auto& [path, host] : cases) {
    auto resolved = ResolvePath(path);
    ASSERT_TRUE(resolved) << WideToUtf8(path);
    EXPECT_EQ(*resolved, host) << WideToUtf8(path);
  }
  // Relative and rooted paths are taken against the current folder and its drive.
  const fs::path before = fs::current_path();
  fs::create_directories(prefix_.root() / "drive_c/work");
  fs::current_path(prefix_.root() / "drive_c/work");
  // From C:\work, three .. steps would climb past the drive root but stop there, giving
  // C:\registry; a leading backslash means the root of the current drive.
  EXPECT_EQ(*ResolvePath(L"..\\..\\..\\registry"), c / "registry");
  EXPECT_EQ(*ResolvePath(L"sub\\f.txt"), c / "work/sub/f.txt");
  EXPECT_EQ(*ResolvePath(L"\\x.txt"), c / "x.txt");
  fs::current_path(before);
}

// A drive root is not a folder that can be removed; the drive stays mapped.
TEST_F(HostTest, DriveRootsCannotBeRemoved) {
  // All three spellings name the root of C:, the last one only after its .. is folded; each must
  // fail with access denied.
  for (const wchar_t* root : {L"C:\\", L"C:", L"c:\\..\\"}) {
    EXPECT_FALSE(RemoveDirectory(root)) << WideToUtf8(root);
    EXPECT_EQ(GetLastError(), win::kErrorAccessDenied);
    EXPECT_FALSE(DeleteFile(root));
    // dosdevices/c: must still be a symlink after every attempt, which shows neither call removed
    // the drive mapping.
    EXPECT_TRUE(fs::is_symlink(prefix_.root() / "dosdevices/c:"));
  }
}

TEST_F(HostTest, KnownFoldersAreWindowsFormAndExist) {
  for (auto folder : {KnownFolder::Temp, KnownFolder::LocalAppData, KnownFolder::RoamingAppData, KnownFolder::Desktop}) {
    std::wstring path = GetKnownFolder(folder);
    ASSERT_TRUE(path.starts_with(L"C:\\users\\")) << WideToUtf8(path);
    EXPECT_EQ(path.back(), L'\\');
    auto attributes = GetFileAttributes(path);
    ASSERT_TRUE(attributes);
    EXPECT_TRUE(attributes->directory);
  }
  EXPECT_TRUE(GetKnownFolder(KnownFolder::LocalAppData).ends_with(L"\\AppData\\Local\\"));
  // The module name is the running test binary, host_tests, in Windows form.
  EXPECT_TRUE(GetModuleFileName().ends_with(L"\\host_tests"));
}

TEST_F(HostTest, FullPathNamesFoldDotsAndKeepTrailingSeparators) {
  // Dots are folded and a doubled separator collapses, a trailing separator stays, and .. above
  // the root stops at C:\.
  EXPECT_EQ(GetFullPathName(L"C:\\a\\.\\b\\..\\c"), L"C:\\a\\c");
  EXPECT_EQ(GetFullPathName(L"C:\\a\\\\b\\"), L"C:\\a\\b\\");
  EXPECT_EQ(GetFullPathName(L"C:\\..\\.."), L"C:\\");
}

TEST(Text, ConversionsNeverFailOnBadInput) {
  EXPECT_EQ(Utf8ToWide("caf\xC3\xA9"), L"caf\u00e9");
  // 0xFF is one bad byte and gives one U+FFFD; each byte of the cut-off sequence E6 B8 gives its
  // own, so the result ends with two.
  EXPECT_EQ(Utf8ToWide("a\xFF" "b\xE6\xB8"), L"a\uFFFDb\uFFFD\uFFFD");
  EXPECT_EQ(WideToUtf8(L"\u6e38\U0001F600"), "\xE6\xB8\xB8\xF0\x9F\x98\x80");
  // Embedded NULs are kept, because the length travels with the string and is not found by a
  // terminator.
  EXPECT_EQ(Utf8ToWide(std::string("a\0b", 3)), std::wstring(L"a\0b", 3));
}

TEST(Text, AnsiFollowsTheLocaleCharset) {
  // LC_ALL takes precedence over the other locale variables, and each step below changes it, so
  // AnsiCharset and the conversions must follow the environment at the time of each call.
  setenv("LC_ALL", "zh_CN.GBK", 1);
  EXPECT_EQ(AnsiCharset(), "GBK");
  EXPECT_EQ(WideToAnsi(L"\u6e38"), "\xD3\xCE");
  EXPECT_EQ(AnsiToWide("\xD3\xCE"), L"\u6e38");
  setenv("LC_ALL", "C", 1);
  // The C locale's charset cannot hold é, so it comes out as ?.
  EXPECT_EQ(WideToAnsi(L"caf\u00e9"), "caf?");
  setenv("LC_ALL", "xx_XX.NO-SUCH-CHARSET", 1);
  // With a charset that does not exist, each character maps to one byte: é becomes the single byte
  // E9 and comes back from it.
  EXPECT_EQ(WideToAnsi(L"caf\u00e9"), "caf\xE9");
  EXPECT_EQ(AnsiToWide("caf\xE9"), L"caf\u00e9");
  // The locale spells the charset utf8, yet it is reported as UTF-8.
  setenv("LC_ALL", "en_US.utf8", 1);
  EXPECT_EQ(AnsiCharset(), "UTF-8");
  EXPECT_EQ(WideToAnsi(L"caf\u00e9"), "caf\xC3\xA9");
  unsetenv("LC_ALL");
}

TEST(Text, Utf16LeRoundTripsAnyUnits) {
  const std::wstring text = L"A\u00e9\U0001F600";
  // Each UTF-16 unit is written low byte first; U+1F600 is the surrogate pair D83D DE00, which
  // gives 3D D8 00 DE.
  EXPECT_EQ(WideToUtf16Le(text), std::string("A\0\xE9\0\x3D\xD8\x00\xDE", 8));
  EXPECT_EQ(Utf16LeToWide(WideToUtf16Le(text)), text);
  // A lone surrogate survives both ways; an odd trailing byte is ignored.
  const std::string lone("\x00\xD8x", 3);
  // The lone D800 is read as one unit, and x, a byte without its partner, is dropped.
  EXPECT_EQ(Utf16LeToWide(lone), std::wstring(1, static_cast<wchar_t>(0xD800)));
  EXPECT_EQ(WideToUtf16Le(Utf16LeToWide(lone)), lone.substr(0, 2));
  EXPECT_TRUE(EqualsNoCase(L"Software\\Vormak", L"SOFTWARE\\vormak"));
}

// One rule for both widths: ASCII letters fold, nothing else does.
TEST(Text, EqualsNoCaseFoldsAsciiLettersOnly) {
  const struct {
    std::string_view a, b;
    bool equal;
  } cases[] = {
      {"Content-Range", "content-RANGE", true},
      {"", "", true},
      {"locale", "LOCALE", true},
      {"abc", "abcd", false},
      {"a-b", "a_b", false},
      {"[", "{", false},   // 0x5B and 0x7B: 0x20 apart, but no letters
      {"@", "`", false},
      {"\xC9", "\xE9", false},  // Latin-1 letters are not folded
  };
  // Each case runs on the narrow strings and on wide copies made byte by byte, so both overloads
  // must give the same answer.
  for (const auto& c : cases) {
    EXPECT_EQ(EqualsNoCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
    const std::wstring a(c.a.begin(), c.a.end()), b(c.b.begin(), c.b.end());
    EXPECT_EQ(EqualsNoCase(a, b), c.equal) << c.a << " / " << c.b;
  }
  // The Latin-1 É and é stay unequal in the wide form as well.
  EXPECT_FALSE(EqualsNoCase(L"\u00C9", L"\u00E9"));
}

// The blanks Trim removes are C's isspace in the "C" locale: the profile reader, the proxy
// script and the prefix's connect-to table all drop the same ones.
TEST(Text, TrimRemovesAsciiWhiteSpaceAtBothEnds) {
  // All six ASCII blanks are removed at both ends, while the inner space stays.
  EXPECT_EQ(Trim(" \t\r\n\v\fa b\f\v\n\r\t "), "a b");
  EXPECT_EQ(Trim("\v\f"), "");
  EXPECT_EQ(Trim(""), "");
  EXPECT_EQ(Trim("x"), "x");
  EXPECT_EQ(Trim("\xA0x\xA0"), "\xA0x\xA0");  // no-break space is not ASCII
  // NUL is not a blank, so a string bounded by NULs comes back whole.
  EXPECT_EQ(Trim(std::string_view("\0x\0", 3)), std::string_view("\0x\0", 3));
  // Checks every one of the 256 byte values, so IsAsciiSpace and std::isspace must agree on each
  // of them.
  for (int c = 0; c < 256; ++c) {
    EXPECT_EQ(IsAsciiSpace(static_cast<char>(c)), std::isspace(c) != 0) << c;
  }
}

TEST(Md5, KnownDigests) {
  // These are the standard MD5 digests of the empty string and of abc.
  EXPECT_EQ(HexMd5("", 0), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(HexMd5("abc", 3), "900150983cd24fb0d6963f7d28e17f72");
  // Feeding abc through two Update calls must give the same digest as hashing it in one call.
  Md5 md5;
  md5.Update("a", 1);
  md5.Update("bc", 2);
  EXPECT_EQ(HexDigest(md5.Final()), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(Hex, BothCasesBothWidthsAndTheDigitsBack) {
  // The bytes cover zero, a value with digits only, the top of ASCII and two values above 0x7F,
  // each of which must still encode as exactly two digits.
  const std::string bytes("\x00\x09\x7F\xA5\xFF", 5);
  EXPECT_EQ(HexEncode(bytes), "00097fa5ff");
  EXPECT_EQ(HexEncode(bytes, HexCase::kUpper), "00097FA5FF");
  EXPECT_EQ(HexEncode(bytes, HexCase::kLower, ","), "00,09,7f,a5,ff");
  // A length of zero gives an empty string.
  EXPECT_EQ(HexEncode(bytes.data(), 0), "");
  std::wstring wide = L"\\x";
  // AppendHex adds the two digits of 0x1B after the existing contents of the wide string.
  AppendHex(wide, 0x1B, HexCase::kUpper);
  EXPECT_EQ(wide, L"\\x1B");
  // Every byte is encoded, in upper case for odd values and lower case for even ones, then decoded
  // digit by digit; for example 0xA5 is 165, odd, so it becomes A5, and 10*16+5 gives 165 back.
  for (int value = 0; value < 256; ++value) {
    const HexCase letters = value % 2 ? HexCase::kUpper : HexCase::kLower;
    const std::string two = HexEncode(std::string(1, static_cast<char>(value)), letters);
    EXPECT_EQ(HexDigitValue(two[0]) * 16 + HexDigitValue(two[1]), value) << two;
  }
  // These characters sit just outside the digit and letter ranges, such as / before 0, : after 9,
  // @ before A and ` before a, and each must give -1.
  for (char c : {'g', 'G', ' ', '%', '/', ':', '@', '`'}) EXPECT_EQ(HexDigitValue(c), -1) << c;
}

TEST(Hex, PercentDecodingLeavesWhatIsNoEscape) {
  const struct {
    std::string_view text;
    std::string decoded;
  } cases[] = {
      {"%7B%22a%22%3A1%7d", "{\"a\":1}"},
      {"a+b%20c", "a+b c"},
      {"%00", std::string(1, '\0')},
      {"100%", "100%"},
      {"%4", "%4"},
      {"%zz%4g", "%zz%4g"},
      {"%%41", "%A"},
      {"", ""},
  };
  // Only % followed by two hex digits, in either case, is decoded; + stays +, and a trailing,
  // short or non-hex % is copied as it is; in %%41 the first % is kept and %41 becomes A.
  for (const auto& c : cases) EXPECT_EQ(PercentDecode(c.text), c.decoded) << c.text;
}

TEST_F(HostTest, FileErrorsAreTheWin32Codes) {
  using D = File::Disposition;
  // Each failure sets the last error as Windows would: a missing file, a missing parent folder,
  // and a folder opened as a file.
  EXPECT_FALSE(File::Open(L"C:\\missing.txt", File::Access::Read, D::OpenExisting));
  EXPECT_EQ(GetLastError(), win::kErrorFileNotFound);
  EXPECT_FALSE(File::Open(L"C:\\no\\such\\f.txt", File::Access::Write, D::CreateAlways));
  EXPECT_EQ(GetLastError(), win::kErrorPathNotFound);
  EXPECT_FALSE(File::Open(L"C:\\users", File::Access::Read, D::OpenExisting));
  EXPECT_EQ(GetLastError(), win::kErrorAccessDenied);

  // With ReadWrite, the file made by CreateAlways can be read back through the same handle.
  auto file = File::Open(L"C:\\f.txt", File::Access::ReadWrite, D::CreateAlways);
  ASSERT_TRUE(file);
  std::uint32_t n = 0;
  ASSERT_TRUE(file->Write("hello", 5, &n));
  char buffer[8] = {};
  // ReadAt asks for 8 bytes from offset 1 of a 5-byte file, so n comes back as 4 and the buffer
  // holds ello.
  ASSERT_TRUE(file->ReadAt(1, buffer, 8, &n));
  EXPECT_EQ(std::string(buffer, n), "ello");
  // CreateNew refuses a name that already exists.
  EXPECT_FALSE(File::Open(L"C:\\f.txt", File::Access::Write, D::CreateNew));
  EXPECT_EQ(GetLastError(), win::kErrorFileExists);
}

TEST_F(HostTest, ReadOnlyFilesAndExistingTargetsAreRefused) {
  // The file is written through its host path, so only the calls under test go through the
  // Windows-path layer.
  WriteHostFile(prefix_.Host(L"C:\\ro.txt"), "x");
  ASSERT_TRUE(SetReadOnly(L"C:\\ro.txt", true));
  EXPECT_TRUE(GetFileAttributes(L"C:\\ro.txt")->readOnly);
  // A read-only file cannot be deleted until the flag is cleared.
  EXPECT_FALSE(DeleteFile(L"C:\\ro.txt"));
  EXPECT_EQ(GetLastError(), win::kErrorAccessDenied);
  ASSERT_TRUE(SetReadOnly(L"C:\\ro.txt", false));
  WriteHostFile(prefix_.Host(L"C:\\other.txt"), "y");
  // MoveFile does not replace an existing target and fails with already exists.
  EXPECT_FALSE(MoveFile(L"C:\\ro.txt", L"C:\\other.txt"));
  EXPECT_EQ(GetLastError(), win::kErrorAlreadyExists);
  EXPECT_TRUE(MoveFile(L"C:\\ro.txt", L"C:\\moved.txt"));
  EXPECT_TRUE(DeleteFile(L"C:\\moved.txt"));
  // A second delete of the same name reports the file as missing.
  EXPECT_FALSE(DeleteFile(L"C:\\moved.txt"));
  EXPECT_EQ(GetLastError(), win::kErrorFileNotFound);
  // CreateDirectory makes only one level, so a missing parent fails; CreateDirectoryTree makes
  // every level and accepts a trailing separator.
  EXPECT_FALSE(CreateDirectory(L"C:\\a\\b"));
  EXPECT_EQ(GetLastError(), win::kErrorPathNotFound);
  EXPECT_TRUE(CreateDirectoryTree(L"C:\\a\\b\\c\\"));
  // A folder that already exists is refused with already exists.
  EXPECT_FALSE(CreateDirectory(L"C:\\a\\b"));
  EXPECT_EQ(GetLastError(), win::kErrorAlreadyExists);
}

TEST(NamedMutex, ExistsWhileAHandleIsHeld) {
  // The process id in the name keeps separate runs of the test binary from sharing a mutex.
  const std::wstring name = L"orvo-test-" + std::to_wstring(::getpid());
  EXPECT_FALSE(NamedMutex::Open(name));
  EXPECT_EQ(GetLastError(), win::kErrorFileNotFound);
  {
    // Create on a new name leaves the last error at 0; on a held name it sets already exists but
    // still returns a handle, as on Windows.
    auto first = NamedMutex::Create(name);
    ASSERT_TRUE(first);
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_TRUE(NamedMutex::Open(name));
    auto second = NamedMutex::Create(name);
    EXPECT_TRUE(second);
    EXPECT_EQ(GetLastError(), win::kErrorAlreadyExists);
  }
  // Both handles are gone at the end of the block, so the name no longer exists.
  EXPECT_FALSE(NamedMutex::Open(name));
}

TEST(NamedMutex, SessionIdSeam) {
  // A numeric ORVO_LOGON_SESSION becomes the session id; any other text makes ProcessSessionId
  // fail rather than fall back.
  setenv("ORVO_LOGON_SESSION", "42", 1);
  DWORD id = 0;
  ASSERT_TRUE(ProcessSessionId(&id));
  EXPECT_EQ(id, 42u);
  setenv("ORVO_LOGON_SESSION", "not a number", 1);
  EXPECT_FALSE(ProcessSessionId(&id));
  unsetenv("ORVO_LOGON_SESSION");
  // With the variable unset, the call still succeeds from another source.
  EXPECT_TRUE(ProcessSessionId(&id));
}

TEST(Resources, LinkedIntoTheExecutable) {
  // CUSTOM 134 is linked into the test binary with known contents; ZIPRES 133 is not, so looking
  // it up gives nothing.
  auto bytes = FindResource("CUSTOM", 134);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "resource bytes\n");
  EXPECT_FALSE(FindResource("ZIPRES", 133));
}

}  // namespace
