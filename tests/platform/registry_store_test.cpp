// The registry service functions over the real store: statuses and limits as on Windows.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/text.h"
#include "tests/support/test_prefix.h"

using namespace platform;

namespace {

// Turns a DWORD status constant into the LONG that the registry functions return, so EXPECT_EQ
// compares like with like and does not mix signed and unsigned types.
LONG S(DWORD code) { return static_cast<LONG>(code); }

// Encodes text as UTF-16LE and appends two zero bytes, which is one UTF-16 NUL, giving a
// terminated REG_SZ payload. For example, Sz(L"abc") is 6 bytes of text plus the terminator, 8
// bytes in all.
std::string Sz(const std::wstring& text) { return WideToUtf16Le(text) + std::string(2, '\0'); }

// A handle closed at the end of the scope.
struct Key {
  // Starts null so the destructor can tell a handle that a failed open or create never filled in,
  // and skips closing it.
  HKEY h = nullptr;
  ~Key() {
    if (h != nullptr) static_cast<void>(RegCloseKey(h));
  }
};

// Each test gets a fresh prefix from PrefixTest. SetUp creates HKLM\Software\Test with full access
// into key_, and most tests use that key as the parent for what they create.
class RegistryStoreTest : public orvo::test::PrefixTest {
 protected:
  void SetUp() override {
    // A failed ASSERT here stops the test before its body runs, so no test ever uses a null key_.
    ASSERT_EQ(0, RegCreateKeyEx(HKEY_LOCAL_MACHINE, L"Software\\Test", 0, KEY_ALL_ACCESS, &key_.h, nullptr));
  }
  // Writes the bytes exactly as given, with the length taken from the string. This lets tests
  // store unterminated strings, strings of odd length and embedded zeros.
  LONG Set(HKEY key, const wchar_t* name, DWORD type, const std::string& bytes) {
    return RegSetValueEx(key, name, type, reinterpret_cast<const BYTE*>(bytes.data()),
                         static_cast<DWORD>(bytes.size()));
  }
  Key key_;
};

TEST_F(RegistryStoreTest, NameLimitsAndPathForms) {
  Key k;
  // A single 256-character component is accepted. The next create puts a 257-character component
  // after a valid "ok" and is expected to fail as a whole.
  const std::wstring longest(256, L'k');
  EXPECT_EQ(0, RegCreateKeyEx(key_.h, longest.c_str(), 0, KEY_ALL_ACCESS, &k.h, nullptr));
  Key tooLong;
  EXPECT_EQ(S(win::kErrorInvalidParameter),
            RegCreateKeyEx(key_.h, (L"ok\\" + longest + L"k").c_str(), 0, KEY_ALL_ACCESS, &tooLong.h, nullptr));
  // The failed create left even its valid first level uncreated, so the store checks every
  // component of a path before it makes any level.
  Key probe;
  EXPECT_EQ(S(win::kErrorFileNotFound), RegOpenKeyEx(key_.h, L"ok", 0, KEY_READ, &probe.h));  // nothing made

  // The root of each store is depth 0; Software\Test is 2.
  std::wstring deep;
  // Software\Test is at depth 2, so adding kRegistryMaxDepth - 2 levels of "d" puts deepest
  // exactly at the limit. For a limit of 5, i takes 2, 3 and 4, which adds three levels. The
  // trailing separator this leaves is accepted, as the x\\y case also shows.
  for (DWORD i = 2; i < kRegistryMaxDepth; ++i) deep += L"d\\";
  Key deepest;
  EXPECT_EQ(0, RegCreateKeyEx(key_.h, deep.c_str(), 0, KEY_ALL_ACCESS, &deepest.h, nullptr));
  Key deeper;
  // One more level below deepest goes past the depth limit, and the create is expected to report
  // invalid parameter.
  EXPECT_EQ(S(win::kErrorInvalidParameter), RegCreateKeyEx(deepest.h, L"x", 0, KEY_ALL_ACCESS, &deeper.h, nullptr));

  // A value name may be exactly kRegistryMaxValueName characters long. One more gives the
  // filename-range status, which differs from the invalid parameter given for an overlong key
  // name.
  EXPECT_EQ(0, Set(key_.h, std::wstring(kRegistryMaxValueName, L'v').c_str(), REG_DWORD, std::string(4, '\0')));
  EXPECT_EQ(S(win::kErrorFilenameExcedRange),
            Set(key_.h, std::wstring(kRegistryMaxValueName + 1, L'v').c_str(), REG_DWORD, std::string(4, '\0')));

  Key a, b, c;
  // A leading separator is a bad pathname both for a create under an open key and for an open
  // under a predefined root. a.h is reused because neither call is expected to fill it.
  EXPECT_EQ(S(win::kErrorBadPathname), RegCreateKeyEx(key_.h, L"\\lead", 0, KEY_ALL_ACCESS, &a.h, nullptr));
  EXPECT_EQ(S(win::kErrorBadPathname), RegOpenKeyEx(HKEY_LOCAL_MACHINE, L"\\Software", 0, KEY_READ, &a.h));
  // Doubled and trailing separators are folded away, so this creates x and then y below it. The
  // plain path on the next line reaches the same key.
  EXPECT_EQ(0, RegCreateKeyEx(key_.h, L"x\\\\y\\", 0, KEY_ALL_ACCESS, &b.h, nullptr));
  EXPECT_EQ(0, RegOpenKeyEx(HKEY_LOCAL_MACHINE, L"Software\\Test\\x\\y", 0, KEY_READ, &c.h));
}

TEST_F(RegistryStoreTest, QueryValueSizesAndBuffers) {
  ASSERT_EQ(0, Set(key_.h, L"Text", REG_SZ, WideToUtf16Le(L"abc")));  // no terminator
  DWORD type = 0;
  DWORD size = 0;
  // With no data buffer, the call reports only the stored byte count. Three UTF-16 units give 6
  // bytes, and no terminator is counted.
  ASSERT_EQ(0, RegQueryValueEx(key_.h, L"Text", &type, nullptr, &size));
  EXPECT_EQ(REG_SZ, type);
  EXPECT_EQ(6u, size);

  // A 4-byte buffer is too small for the 6 stored bytes. The call returns more-data, writes the
  // needed size back into size and leaves the buffer alone, which the 9 fill bytes reveal.
  BYTE small[4] = {9, 9, 9, 9};
  size = sizeof(small);
  EXPECT_EQ(S(win::kErrorMoreData), RegQueryValueEx(key_.h, L"Text", &type, small, &size));
  EXPECT_EQ(6u, size);
  EXPECT_EQ(9, small[0]);  // untouched

  // The 0x55 fill makes written bytes stand out. With 10 bytes of room, the reported size stays 6,
  // but two zero bytes follow the data.
  BYTE room[10];
  std::memset(room, 0x55, sizeof(room));
  size = sizeof(room);
  ASSERT_EQ(0, RegQueryValueEx(key_.h, L"Text", &type, room, &size));
  EXPECT_EQ(6u, size);
  EXPECT_EQ(0, std::memcmp(room, "a\0b\0c\0\0\0", 8));  // Windows adds a NUL when there is room

  // A data buffer with no size pointer is an invalid parameter. A missing value is file-not-found,
  // even for a query that asks only for the size.
  EXPECT_EQ(S(win::kErrorInvalidParameter), RegQueryValueEx(key_.h, L"Text", &type, room, nullptr));
  EXPECT_EQ(S(win::kErrorFileNotFound), RegQueryValueEx(key_.h, L"Missing", &type, nullptr, &size));

  // The default value is the empty name.
  ASSERT_EQ(0, Set(key_.h, nullptr, REG_SZ, Sz(L"default")));
  // A write with a null name and a read with L"" reach the same default value. Sz(L"default") is 7
  // units plus the terminator, 16 bytes.
  size = 0;
  EXPECT_EQ(0, RegQueryValueEx(key_.h, L"", &type, nullptr, &size));
  EXPECT_EQ(16u, size);
}

TEST_F(RegistryStoreTest, GetValueRestrictsTypesAndTerminatesStrings) {
  // The bytes 2a 00 00 00 read as the little-endian DWORD 42. Bin3 is 3 bytes, Raw has no
  // terminator, and Odd is a terminated "ab" plus one stray byte, 7 bytes in all.
  ASSERT_EQ(0, Set(key_.h, L"Dword", REG_DWORD, std::string("\x2a\0\0\0", 4)));
  ASSERT_EQ(0, Set(key_.h, L"Bin3", REG_BINARY, "abc"));
  ASSERT_EQ(0, Set(key_.h, L"Raw", REG_SZ, WideToUtf16Le(L"abc")));
  ASSERT_EQ(0, Set(key_.h, L"Odd", REG_SZ, Sz(L"ab") + "z"));

  DWORD type = 0;
  DWORD size = 0;
  // RegGetValue checks the stored type against the RRF filter, so reading a DWORD through a
  // REG_SZ-only filter returns unsupported-type.
  EXPECT_EQ(S(win::kErrorUnsupportedType), RegGetValue(key_.h, nullptr, L"Dword", RRF_RT_REG_SZ, &type, nullptr, &size));
  DWORD value = 0;
  size = sizeof(value);
  EXPECT_EQ(0, RegGetValue(key_.h, nullptr, L"Dword", RRF_RT_REG_DWORD, &type, &value, &size));
  EXPECT_EQ(42u, value);
  size = sizeof(value);
  // RRF_RT_DWORD admits REG_BINARY only when the data is DWORD-sized. Bin3 holds 3 bytes, so the
  // result is a datatype mismatch rather than unsupported-type.
  EXPECT_EQ(S(win::kErrorDatatypeMismatch), RegGetValue(key_.h, nullptr, L"Bin3", RRF_RT_DWORD, &type, &value, &size));

  // The size query and the data query agree, terminator included.
  size = 0;
  // Here the key is named by a subkey path from the root rather than by an open handle. The size
  // reported is 8: the 6 stored bytes plus the 2-byte terminator that RegGetValue adds.
  ASSERT_EQ(0, RegGetValue(HKEY_LOCAL_MACHINE, L"Software\\Test", L"Raw", RRF_RT_REG_SZ, &type, nullptr, &size));
  EXPECT_EQ(8u, size);
  BYTE buffer[8];
  // A 6-byte buffer holds the stored text but not the added terminator, so the call returns
  // more-data and sets size to 8. The next call reuses that size.
  size = 6;
  EXPECT_EQ(S(win::kErrorMoreData), RegGetValue(key_.h, nullptr, L"Raw", RRF_RT_REG_SZ, &type, buffer, &size));
  EXPECT_EQ(8u, size);
  ASSERT_EQ(0, RegGetValue(key_.h, nullptr, L"Raw", RRF_RT_REG_SZ, &type, buffer, &size));
  EXPECT_EQ(Sz(L"abc"), std::string(reinterpret_cast<char*>(buffer), size));
  size = sizeof(buffer);
  // From Odd's 7 bytes, the stray final byte is dropped and the existing terminator is not
  // doubled, so exactly Sz(L"ab"), 6 bytes, comes back.
  ASSERT_EQ(0, RegGetValue(key_.h, nullptr, L"Odd", RRF_RT_REG_SZ, &type, buffer, &size));
  EXPECT_EQ(Sz(L"ab"), std::string(reinterpret_cast<char*>(buffer), size));

  // A filter of only REG_EXPAND_SZ is expected to be rejected as an invalid parameter before any
  // type comparison with the REG_SZ value.
  EXPECT_EQ(S(win::kErrorInvalidParameter),
            RegGetValue(key_.h, nullptr, L"Raw", RRF_RT_REG_EXPAND_SZ, &type, nullptr, &size));
  // RRF_ZEROONFAILURE clears the caller's buffer when the read fails. Checking the first and last
  // byte covers both ends of the 4 bytes.
  BYTE zeroed[4] = {1, 2, 3, 4};
  size = sizeof(zeroed);
  EXPECT_EQ(S(win::kErrorFileNotFound),
            RegGetValue(key_.h, nullptr, L"Missing", RRF_RT_ANY | RRF_ZEROONFAILURE, &type, zeroed, &size));
  EXPECT_EQ(0, zeroed[0] | zeroed[3]);
}

TEST_F(RegistryStoreTest, HandleAccessRightsAreEnforced) {
  // A KEY_READ handle may query and enumerate but not set or delete values. A KEY_SET_VALUE handle
  // may set values but neither query them nor enumerate subkeys.
  Key reader, writer, values;
  ASSERT_EQ(0, RegOpenKeyEx(HKEY_LOCAL_MACHINE, L"Software\\Test", 0, KEY_READ, &reader.h));
  ASSERT_EQ(0, RegOpenKeyEx(HKEY_LOCAL_MACHINE, L"Software\\Test", 0, KEY_SET_VALUE, &writer.h));
  EXPECT_EQ(S(win::kErrorAccessDenied), Set(reader.h, L"x", REG_DWORD, std::string(4, '\0')));
  EXPECT_EQ(0, Set(writer.h, L"x", REG_DWORD, std::string(4, '\0')));
  DWORD size = 0;
  EXPECT_EQ(S(win::kErrorAccessDenied), RegQueryValueEx(writer.h, L"x", nullptr, nullptr, &size));
  EXPECT_EQ(0, RegQueryValueEx(reader.h, L"x", nullptr, nullptr, &size));
  wchar_t name[16];
  DWORD length = 16;
  EXPECT_EQ(S(win::kErrorAccessDenied), RegEnumKeyEx(writer.h, 0, name, &length));
  EXPECT_EQ(S(win::kErrorAccessDenied), RegDeleteValue(reader.h, L"x"));
}

TEST_F(RegistryStoreTest, HandlesAndPredefinedKeys) {
  HKEY same = nullptr;
  // An open of an empty subkey from a predefined root hands back the root itself, not a new
  // handle.
  ASSERT_EQ(0, RegOpenKeyEx(HKEY_LOCAL_MACHINE, L"", 0, KEY_READ, &same));
  EXPECT_EQ(HKEY_LOCAL_MACHINE, same);
  // Closing a predefined key succeeds but does not retire it, as the open that follows shows.
  EXPECT_EQ(0, RegCloseKey(HKEY_LOCAL_MACHINE));
  Key again;
  EXPECT_EQ(0, RegOpenKeyEx(HKEY_LOCAL_MACHINE, L"Software", 0, KEY_READ, &again.h));

  HKEY closed = nullptr;
  ASSERT_EQ(0, RegOpenKeyEx(HKEY_LOCAL_MACHINE, L"Software\\Test", 0, KEY_READ, &closed));
  // Once a handle is closed, it counts as invalid both for a second close and for queries, just
  // like a null handle.
  EXPECT_EQ(0, RegCloseKey(closed));
  DWORD size = 0;
  EXPECT_EQ(S(win::kErrorInvalidHandle), RegCloseKey(closed));
  EXPECT_EQ(S(win::kErrorInvalidHandle), RegQueryValueEx(closed, L"x", nullptr, nullptr, &size));
  EXPECT_EQ(S(win::kErrorInvalidHandle), RegQueryValueEx(nullptr, L"x", nullptr, nullptr, &size));
  Key classes;
  // HKEY_CLASSES_ROOT is expected to be refused as an invalid handle here. IsPredefinedKey still
  // counts HKEY_PERFORMANCE_NLSTEXT as predefined, but not an opened handle such as key_.h.
  EXPECT_EQ(S(win::kErrorInvalidHandle), RegOpenKeyEx(HKEY_CLASSES_ROOT, L".txt", 0, KEY_READ, &classes.h));
  EXPECT_TRUE(IsPredefinedKey(HKEY_PERFORMANCE_NLSTEXT));
  EXPECT_FALSE(IsPredefinedKey(key_.h));
}

TEST_F(RegistryStoreTest, DeletedKeysAndDeleteForms) {
  Key victim, other;
  ASSERT_EQ(0, RegCreateKeyEx(key_.h, L"Victim", 0, KEY_ALL_ACCESS, &victim.h, nullptr));
  // Two handles refer to one key. victim deletes the key through an empty subkey name, and other
  // then sees that deletion.
  ASSERT_EQ(0, RegOpenKeyEx(key_.h, L"Victim", 0, KEY_ALL_ACCESS, &other.h));
  ASSERT_EQ(0, Set(victim.h, L"v", REG_DWORD, std::string(4, '\0')));
  EXPECT_EQ(0, RegDeleteKey(victim.h, L""));  // the key itself
  const LONG deleted = S(win::kErrorKeyDeleted);
  DWORD size = 0;
  // Every call through the surviving handle (query, set, enumerate, create a child) returns
  // key-deleted.
  EXPECT_EQ(deleted, RegQueryValueEx(other.h, L"v", nullptr, nullptr, &size));
  EXPECT_EQ(deleted, Set(other.h, L"v", REG_DWORD, std::string(4, '\0')));
  wchar_t name[16];
  DWORD length = 16;
  EXPECT_EQ(deleted, RegEnumKeyEx(other.h, 0, name, &length));
  Key child;
  EXPECT_EQ(deleted, RegCreateKeyEx(other.h, L"child", 0, KEY_ALL_ACCESS, &child.h, nullptr));
  // A key made again under the same name is a new key; old handles stay dead.
  Key reborn;
  ASSERT_EQ(0, RegCreateKeyEx(key_.h, L"Victim", 0, KEY_ALL_ACCESS, &reborn.h, nullptr));
  EXPECT_EQ(deleted, RegQueryValueEx(other.h, L"v", nullptr, nullptr, &size));
  // The recreated key starts empty: the old value v is file-not-found through the new handle.
  EXPECT_EQ(S(win::kErrorFileNotFound), RegQueryValueEx(reborn.h, L"v", nullptr, nullptr, &size));

  // Deleting a predefined root itself is access denied, a null subkey name is an invalid
  // parameter, and a missing subkey or value is file-not-found.
  EXPECT_EQ(S(win::kErrorAccessDenied), RegDeleteKey(HKEY_LOCAL_MACHINE, L""));
  EXPECT_EQ(S(win::kErrorInvalidParameter), RegDeleteKey(key_.h, nullptr));
  EXPECT_EQ(S(win::kErrorFileNotFound), RegDeleteKey(key_.h, L"Nothing"));
  EXPECT_EQ(S(win::kErrorFileNotFound), RegDeleteValue(key_.h, L"Nothing"));
  // LookupRegDeleteKeyEx is expected to return the address of this library's own RegDeleteKeyEx.
  EXPECT_EQ(&RegDeleteKeyEx, LookupRegDeleteKeyEx());
}

// Every operation opens the same way: the handle first, then its rights, then the other
// arguments, and only then whether its key is still there.
TEST_F(RegistryStoreTest, FaultsAreJudgedInOneOrder) {
  // deleted ends up as a live handle whose key was removed through its parent. closed ends up
  // holding a handle value that has already been closed.
  Key reader, deleted, holder;
  ASSERT_EQ(0, RegOpenKeyEx(HKEY_LOCAL_MACHINE, L"Software\\Test", 0, KEY_READ, &reader.h));
  ASSERT_EQ(0, RegCreateKeyEx(key_.h, L"Gone", 0, KEY_ALL_ACCESS, &deleted.h, nullptr));
  ASSERT_EQ(0, RegDeleteKey(key_.h, L"Gone"));
  HKEY closed = nullptr;
  // An empty subkey under key_, which is not predefined, yields a fresh handle to Software\Test.
  // Closing it leaves a stale handle value.
  ASSERT_EQ(0, RegOpenKeyEx(key_.h, L"", 0, KEY_READ, &closed));
  ASSERT_EQ(0, RegCloseKey(closed));
  // Each name is one character past its limit, so an argument check fails whenever it is reached.
  const std::wstring longValue(kRegistryMaxValueName + 1, L'v');
  const std::wstring longKey(kRegistryMaxKeyName + 1, L'k');
  const std::string dword(4, '\0');
  wchar_t name[16];
  DWORD length = 16;
  // Each status is computed as the array is initialized, in the listed order. A deleted-key case
  // that expects a filename-range or bad-path status shows that arguments are checked before the
  // key's existence is.
  const struct {
    const char* what;
    LONG status;
    LONG expected;
  } cases[] = {
      {"set: closed handle, long name", Set(closed, longValue.c_str(), REG_DWORD, dword), S(win::kErrorInvalidHandle)},
      {"set: no right, long name", Set(reader.h, longValue.c_str(), REG_DWORD, dword), S(win::kErrorAccessDenied)},
      {"set: deleted key, long name", Set(deleted.h, longValue.c_str(), REG_DWORD, dword),
       S(win::kErrorFilenameExcedRange)},
      {"set: deleted key", Set(deleted.h, L"v", REG_DWORD, dword), S(win::kErrorKeyDeleted)},
      {"delete value: deleted key", RegDeleteValue(deleted.h, L"v"), S(win::kErrorKeyDeleted)},
      {"enum values: deleted key", RegEnumValue(deleted.h, 0, name, &length, nullptr, nullptr, nullptr),
       S(win::kErrorKeyDeleted)},
      {"create: closed handle, long name", RegCreateKeyEx(closed, longKey.c_str(), 0, KEY_ALL_ACCESS, &holder.h, nullptr),
       S(win::kErrorInvalidHandle)},
      {"create: deleted key, long name",
       RegCreateKeyEx(deleted.h, longKey.c_str(), 0, KEY_ALL_ACCESS, &holder.h, nullptr), S(win::kErrorInvalidParameter)},
      {"create: deleted key", RegCreateKeyEx(deleted.h, L"k", 0, KEY_ALL_ACCESS, &holder.h, nullptr),
       S(win::kErrorKeyDeleted)},
      {"open: closed handle, bad path", RegOpenKeyEx(closed, L"\\lead", 0, KEY_READ, &holder.h),
       S(win::kErrorInvalidHandle)},
      {"open: deleted key, bad path", RegOpenKeyEx(deleted.h, L"\\lead", 0, KEY_READ, &holder.h),
       S(win::kErrorBadPathname)},
      {"open: deleted key", RegOpenKeyEx(deleted.h, L"k", 0, KEY_READ, &holder.h), S(win::kErrorKeyDeleted)},
      {"delete key: deleted key", RegDeleteKey(deleted.h, L"k"), S(win::kErrorKeyDeleted)},
  };
  for (const auto& c : cases) EXPECT_EQ(c.status, c.expected) << c.what;
  // None of the failing creates or opens in the table wrote a handle into holder.
  EXPECT_EQ(holder.h, nullptr);
}

TEST_F(RegistryStoreTest, ValuesEnumerateInCreationOrderWithExactBytes) {
  // A character outside the basic plane followed by a lone low surrogate, which checks that
  // invalid UTF-16 names and data pass through byte for byte.
  const std::wstring odd = L"\U0001F600\xDC00";
  ASSERT_EQ(0, Set(key_.h, L"First", REG_BINARY, std::string("\0\x01\xff", 3)));
  ASSERT_EQ(0, Set(key_.h, odd.c_str(), REG_SZ, WideToUtf16Le(odd)));
  // The store keeps a type number outside the standard set, and zero-length data.
  ASSERT_EQ(0, Set(key_.h, L"Last", 0x12345, ""));
  // Value names match without regard to case, which is why FIRST replaces First.
  ASSERT_EQ(0, Set(key_.h, L"FIRST", REG_BINARY, "x"));  // replaces, keeps place and spelling

  struct Seen {
    std::wstring name;
    DWORD type;
    std::string data;
  };
  std::vector<Seen> seen;
  // Values are enumerated by index until no-more-items. length and size are reset on each pass
  // because every call overwrites them.
  for (DWORD i = 0;; ++i) {
    wchar_t name[64];
    DWORD length = 64;
    BYTE data[64];
    DWORD size = sizeof(data);
    DWORD type = 0;
    LONG status = RegEnumValue(key_.h, i, name, &length, &type, data, &size);
    if (status == S(win::kErrorNoMoreItems)) break;
    ASSERT_EQ(0, status);
    seen.push_back({std::wstring(name, length), type, std::string(reinterpret_cast<char*>(data), size)});
  }
  // There are three entries, not four, since FIRST took First's place.
  ASSERT_EQ(3u, seen.size());
  EXPECT_EQ(L"First", seen[0].name);
  EXPECT_EQ("x", seen[0].data);
  EXPECT_EQ(odd, seen[1].name);
  EXPECT_EQ(WideToUtf16Le(odd), seen[1].data);
  EXPECT_EQ(L"Last", seen[2].name);
  EXPECT_EQ(0x12345u, seen[2].type);
  EXPECT_EQ("", seen[2].data);

  Key k;
  ASSERT_EQ(0, RegCreateKeyEx(key_.h, odd.c_str(), 0, KEY_ALL_ACCESS, &k.h, nullptr));
  wchar_t name[8];
  DWORD length = 8;
  ASSERT_EQ(0, RegEnumKeyEx(key_.h, 0, name, &length));
  EXPECT_EQ(odd, std::wstring(name, length));
}

// A store file that is not a database is reported, left as it is, and does not affect the
// other root.
TEST(RegistryCorruptStoreTest, ReportsCorruptionWithoutTouchingTheFile) {
  // A plain TestPrefix is used, so the junk file is in place before the first registry call opens
  // the store.
  orvo::test::TestPrefix prefix;
  // 5000 copies of one byte, which is not a database file.
  const std::string junk(5000, '\x5a');
  const auto file = prefix.root() / "registry" / "machine.db";
  orvo::test::WriteHostFile(file, junk);
  Key k;
  EXPECT_EQ(S(win::kErrorRegistryCorrupt), RegOpenKeyEx(HKEY_LOCAL_MACHINE, L"Software", 0, KEY_READ, &k.h));
  EXPECT_EQ(S(win::kErrorRegistryCorrupt),
            RegCreateKeyEx(HKEY_LOCAL_MACHINE, L"Software\\X", 0, KEY_ALL_ACCESS, &k.h, nullptr));
  // The user root in the same prefix still works, so one corrupt store file does not block the
  // other root.
  EXPECT_EQ(0, RegCreateKeyEx(HKEY_CURRENT_USER, L"Software\\X", 0, KEY_ALL_ACCESS, &k.h, nullptr));
  // Failed opens and creates leave the corrupt file's bytes unchanged.
  EXPECT_EQ(junk, orvo::test::ReadHostFile(file));
}

}  // namespace
