// The configuration built over a test prefix: drives from its drive table, registry values
// from its real store, language from the locale environment.
#include "config/global_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "config/language.h"
#include "log/logger.h"
#include "platform/drives.h"
#include "platform/locale.h"
#include "platform/prefix.h"
#include "platform/registry_key.h"
#include "platform/text.h"
#include "tests/support/log_reader.h"
#include "tests/support/test_prefix.h"

namespace fs = std::filesystem;
using namespace orvo::test;
using platform::WideToUtf8;
using testing::Contains;
using testing::ElementsAre;

namespace {

// Fixture over a fresh test prefix; its helpers set up the drives and registry values the
// configuration reads, and read back what it stored.
class GlobalConfigTest : public PrefixTest {
 public:
  GlobalConfigTest() {
    // Clearing every locale variable keeps the host's own locale out of the results; tests that
    // need one set LANG or LANGUAGE themselves.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE"}) unsetenv(name);
  }
  // Maps `letter` to a fresh folder of the prefix; `attributes` go to the drive table.
  fs::path AddDrive(char letter, const std::string& attributes = "") {
    // Each drive gets its own folder, disk_ plus the letter as given, so repeated calls for one
    // letter reuse the same folder.
    fs::path folder = prefix_.root() / (std::string("disk_") + letter);
    fs::create_directories(folder);
    platform::MapDrive(static_cast<wchar_t>(letter), folder);
    if (!attributes.empty()) SetDriveAttributes(letter, attributes);
    return folder;
  }
  void SetDriveAttributes(char letter, const std::string& attributes) {
    // Opened for appending, so each call adds one line of the form letter, colon, space,
    // attributes.
    std::ofstream(prefix_.root() / "drive-attributes.txt", std::ios::app) << letter << ": " << attributes << "\n";
  }
  // Creates or opens the product key under root and hands it back open, which is how tests both
  // make the key exist and write values into it.
  static RegistryKey Product(platform::HKEY root) {
    RegistryKey key;
    EXPECT_EQ(key.Create(root, kProductKey), 0);
    return key;
  }
  // Yields nullopt when the product key cannot be opened or the read throws winreg::RegException,
  // so callers compare against an optional without catching.
  static std::optional<std::wstring> String(platform::HKEY root, const wchar_t* name) {
    RegistryKey key;
    if (key.Open(root, kProductKey, platform::KEY_READ) != 0) return std::nullopt;
    try {
      return key.ReadStringOrThrow(name);
    } catch (const winreg::RegException&) {
      return std::nullopt;
    }
  }
  static std::optional<platform::DWORD> Dword(platform::HKEY root, const wchar_t* name) {
    RegistryKey key;
    platform::DWORD value = 0;
    // Any nonzero status from opening the key or reading the value gives nullopt rather than a
    // number.
    if (key.Open(root, kProductKey, platform::KEY_READ) != 0 || key.ReadDword(name, &value) != 0) return std::nullopt;
    return value;
  }

 protected:
  // Only GConfig messages are kept; the exact per-case comparisons below rely on each call
  // returning just the records logged since the previous call.
  static std::vector<std::string> Log() { return Messages(TakeLogRecords(), "GConfig"); }
};

// ---- drive choice ----------------------------------------------------------------------

// Another user can plant links at a drive root; the write probe must never write through one.
TEST_F(GlobalConfigTest, DriveProbeWritesThroughNoPlantedLink) {
  const fs::path victim = prefix_.root() / "victim.txt";
  WriteHostFile(victim, "precious contents");
  const fs::path root = prefix_.root() / "dosdevices" / "c:";
  // The link at C:'s root is named test.tmp and points at a host file outside the drive; the
  // checks afterwards require the file unchanged and the link itself still in place.
  fs::create_symlink(victim, root / "test.tmp");
  EXPECT_EQ(ChooseInstallDrive(), L"C:\\");
  EXPECT_EQ(ReadHostFile(victim), "precious contents");
  EXPECT_TRUE(fs::is_symlink(root / "test.tmp"));
}

TEST_F(GlobalConfigTest, InstallDriveIsTheLastFixedWritableLocalDisk) {
  struct Case {
    const char* name;
    std::function<void(GlobalConfigTest&)> setUp;
    const wchar_t* root;
  };
  const Case cases[] = {
      {"C: alone", [](GlobalConfigTest&) {}, L"C:\\"},
      {"C: and D:", [](GlobalConfigTest& t) { t.AddDrive('D'); }, L"D:\\"},
      {"D: a USB disk that says it is fixed", [](GlobalConfigTest& t) { t.AddDrive('D', "fixed usb"); }, L"C:\\"},
      {"D: read-only", [](GlobalConfigTest& t) { t.AddDrive('D', "readonly"); }, L"C:\\"},
      {"D: removable, E: remote, F: a CD", [](GlobalConfigTest& t) {
         t.AddDrive('D', "removable");
         t.AddDrive('E', "remote");
         t.AddDrive('F', "cdrom");
       }, L"C:\\"},
      {"D: whose folder is gone", [](GlobalConfigTest& t) { fs::remove(t.AddDrive('D')); }, L"C:\\"},
      {"the host's root as Y:, even marked fixed", [](GlobalConfigTest& t) {
         platform::MapDrive(L'Y', "/");
         t.SetDriveAttributes('Y', "fixed");
       }, L"C:\\"},
      {"no drive qualifies", [](GlobalConfigTest& t) { t.SetDriveAttributes('C', "removable"); }, L"A:\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Resets between cases: drops all attributes and unmaps d: to y:, leaving c: and z: in place.
    fs::remove(prefix_.root() / "drive-attributes.txt");
    for (char letter = 'd'; letter <= 'y'; ++letter) fs::remove(prefix_.root() / "dosdevices" / std::string{letter, ':'});
    c.setUp(*this);
    EXPECT_EQ(ChooseInstallDrive(), c.root);
    // The write probe leaves nothing behind, and nothing at all reaches the host's root.
    for (char letter : {'c', 'd'}) {
      const fs::path root = prefix_.root() / "dosdevices" / std::string{letter, ':'};
      if (!fs::is_directory(root)) continue;
      for (const auto& entry : fs::directory_iterator(root)) {
        // A leftover file starting with orvo-probe would mean a probe file was written and not
        // removed.
        EXPECT_FALSE(entry.path().filename().string().starts_with("orvo-probe")) << entry.path();
      }
    }
  }
  // The Y: case maps the host's root; nothing named test.tmp may appear there.
  EXPECT_FALSE(fs::exists("/test.tmp"));
  // Z: survives every reset, since the loop stops at y, and is reported as remote, matching its
  // absence from every expected result.
  EXPECT_EQ(platform::GetDriveType(L"Z:\\"), platform::kDriveRemote);
}

TEST_F(GlobalConfigTest, FoldersFollowTheDriveAndFirstRunStoresThem) {
  AddDrive('D');
  // BuildForTesting derives the drive, the folders, the stored registry values and the language in
  // one call.
  GlobalConfig config = GlobalConfig::BuildForTesting();
  EXPECT_EQ(config.driveRoot, L"D:\\");
  EXPECT_EQ(config.tempPath, L"D:\\Temp\\NimbaraDownload\\Component\\");
  EXPECT_EQ(config.installPath, L"D:\\Program Files\\Nimbara\\");
  // Only the temp folder is created on disk; the install folder is merely named.
  EXPECT_TRUE(fs::is_directory(prefix_.root() / "disk_D/Temp/NimbaraDownload/Component"));
  EXPECT_FALSE(fs::exists(prefix_.root() / "disk_D/Program Files"));
  EXPECT_EQ(String(platform::HKEY_CURRENT_USER, L"TempPath"), config.tempPath);
  // With the constructor's cleared locale and default settings, the first run stores SupplyId 0
  // and UserLanguage zh_CN.
  EXPECT_EQ(Dword(platform::HKEY_LOCAL_MACHINE, L"SupplyId"), 0u);
  EXPECT_EQ(String(platform::HKEY_CURRENT_USER, L"UserLanguage"), L"zh_CN");
  auto log = Log();
  EXPECT_THAT(log, Contains("current temp path: [D:\\Temp\\NimbaraDownload\\Component\\]"));
  EXPECT_THAT(log, Contains("current install path: D:\\Program Files\\Nimbara\\"));
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "client id: 190912");
}

// No drive qualifies: A:\ is not a drive, its folder cannot be made; the configuration is
// still built and says so, and nothing is written anywhere else.
TEST_F(GlobalConfigTest, NoUsableDriveIsLoggedAndNothingIsWritten) {
  SetDriveAttributes('C', "removable");
  GlobalConfig config = GlobalConfig::BuildForTesting();
  EXPECT_EQ(config.driveRoot, L"A:\\");
  EXPECT_EQ(config.tempPath, L"A:\\Temp\\NimbaraDownload\\Component\\");
  // drive_c is C:'s folder in the prefix; the failed temp folder must not be created there
  // instead.
  EXPECT_FALSE(fs::exists(prefix_.root() / "drive_c/Temp"));
  auto log = Log();
  EXPECT_THAT(log, Contains(testing::StartsWith("create temp path A:\\Temp\\NimbaraDownload\\Component\\ failed. ")));
}

// ---- registry values ---------------------------------------------------------------------

TEST_F(GlobalConfigTest, StoredValuesDecideOrAreReplaced) {
  const std::wstring kDefault = L"C:\\Temp\\NimbaraDownload\\Component\\";
  fs::create_directories(prefix_.root() / "drive_c/kept");
  struct Case {
    const char* name;
    std::function<void()> store;
    std::wstring tempPath;  // expected
    bool tempWritten;
  };
  // A stored TempPath is kept exactly as written, with no backslash added, only when it names an
  // existing folder; a missing folder, an empty string or a DWORD value is replaced by the
  // default, which is then created and stored.
  const Case cases[] = {
      {"no TempPath", [] {}, kDefault, true},
      {"TempPath of a missing folder", [] { EXPECT_EQ(0, Product(platform::HKEY_CURRENT_USER).WriteString(L"TempPath", L"C:\\gone\\")); },
       kDefault, true},
      {"TempPath of a folder without a trailing backslash",
       [] { EXPECT_EQ(0, Product(platform::HKEY_CURRENT_USER).WriteString(L"TempPath", L"C:\\kept")); }, L"C:\\kept", false},
      {"empty TempPath", [] { EXPECT_EQ(0, Product(platform::HKEY_CURRENT_USER).WriteString(L"TempPath", L"")); }, kDefault, true},
      {"TempPath as a DWORD", [] { EXPECT_EQ(0, Product(platform::HKEY_CURRENT_USER).WriteDword(L"TempPath", 5)); }, kDefault, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the product key's subkeys and then the Plexmoor subtree under Software\Vormak, so
    // nothing written by the previous case is seen; the statuses are ignored because the key may
    // already be gone.
    static_cast<void>(Product(platform::HKEY_CURRENT_USER).DeleteChildTree(L""));
    RegistryKey user;
    static_cast<void>(user.Open(platform::HKEY_CURRENT_USER, L"Software\\Vormak", platform::KEY_ALL_ACCESS));
    static_cast<void>(user.DeleteChildTree(L"Plexmoor"));
    fs::remove_all(prefix_.root() / "drive_c/Temp");
    c.store();
    // Defaults only; driveRoot is set by hand because the default temp path is built from it, as
    // kDefault shows.
    GlobalConfig config = GlobalConfig::MakeDefaultsForTesting();
    config.driveRoot = L"C:\\";
    config.InitTempPath();
    EXPECT_EQ(config.tempPath, c.tempPath);
    EXPECT_EQ(fs::is_directory(prefix_.root() / "drive_c/Temp/NimbaraDownload/Component"), c.tempWritten);
    // Only a replaced path is expected to be written back to HKEY_CURRENT_USER.
    if (c.tempWritten) {
      EXPECT_EQ(String(platform::HKEY_CURRENT_USER, L"TempPath"), c.tempPath);
    }
  }
}

TEST_F(GlobalConfigTest, FirstSupplyIdStaysInTheRegistry) {
  struct Case {
    const char* name;
    std::function<void()> store;
    platform::DWORD stored;  // expected afterwards
    std::vector<std::string> log;
  };
  // A DWORD already in HKEY_LOCAL_MACHINE is read and left as it is, while a missing or string
  // value is overwritten with the runtime 150; in every row config.supplyid stays 150, the stored
  // value being logged but not taken.
  const Case cases[] = {
      {"none", [] {}, 150, {"write supplyid 150 to register", "runtime supplyid [150]"}},
      {"a DWORD", [] { EXPECT_EQ(0, Product(platform::HKEY_LOCAL_MACHINE).WriteDword(L"SupplyId", 77)); }, 77,
       {"read supplyid [77] from register", "runtime supplyid [150]"}},
      {"a string", [] { EXPECT_EQ(0, Product(platform::HKEY_LOCAL_MACHINE).WriteString(L"SupplyId", L"77")); }, 150,
       {"write supplyid 150 to register", "runtime supplyid [150]"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RegistryKey vormak;
    // Deleting only when Software\Vormak opens avoids calling DeleteChildTree on an unopened key.
    if (vormak.Open(platform::HKEY_LOCAL_MACHINE, L"Software\\Vormak", platform::KEY_ALL_ACCESS) == 0) {
      static_cast<void>(vormak.DeleteChildTree(L"Plexmoor"));
    }
    c.store();
    GlobalConfig config = GlobalConfig::MakeDefaultsForTesting();
    config.supplyid = 150;
    config.InitSupplyid();
    EXPECT_EQ(config.supplyid, 150u);
    EXPECT_EQ(Dword(platform::HKEY_LOCAL_MACHINE, L"SupplyId"), c.stored);
    EXPECT_EQ(Log(), c.log);
  }
}

// ---- language ----------------------------------------------------------------------------

TEST_F(GlobalConfigTest, LanguageIsStoredOnceAndThenDecides) {
  // Each row sets the locale, the edition flag, the package name and the prior registry state,
  // then checks the chosen language, what was stored and the partner marker.
  struct Case {
    const char* name;
    const char* lang;      // LANG
    const char* language;  // LANGUAGE (the UI language), or nullptr
    int international;
    const char* pkgName;
    const wchar_t* stored;  // "UserLanguage" before, or nullptr
    bool machineKey;        // the product key exists in HKEY_LOCAL_MACHINE
    const wchar_t* expected;
    bool kelvar;  // "KelvarVersion" is 1 afterwards
  };
  // A stored UserLanguage decides outright, even an id outside the table and even for the partner
  // package. Otherwise edition 0 gives zh_CN; the international edition gives vi for the partner
  // package, matched without regard to case, and for these locales pt, zh_TW, ko or else en.
  // KelvarVersion 1 is written only for the partner package with no stored language, and only when
  // the machine product key already exists, edition 0 included.
  const Case cases[] = {
      {"edition 0, English (US)", "en_US.UTF-8", nullptr, 0, "", nullptr, false, L"zh_CN", false},
      {"international, Chinese (PRC) UI", "en_US.UTF-8", "zh_CN", 1, "", nullptr, false, L"en", false},
      {"international, Chinese UI with a Russian locale", "ru_RU.UTF-8", "zh_CN:ru", 1, "", nullptr, false, L"en", false},
      {"international, Portuguese (Brazil)", "pt_BR.UTF-8", nullptr, 1, "", nullptr, false, L"pt", false},
      {"international, Chinese (Taiwan), English UI", "zh_TW.UTF-8", "en_US", 1, "", nullptr, false, L"zh_TW", false},
      {"international, Korean", "ko_KR.UTF-8", nullptr, 1, "", nullptr, false, L"ko", false},
      {"international, German: not supported", "de_DE.UTF-8", nullptr, 1, "", nullptr, false, L"en", false},
      {"international, C locale", "C", nullptr, 1, "", nullptr, false, L"en", false},
      {"partner package, any case", "en_US.UTF-8", nullptr, 1, "COM.Kelvar.DROVASK", nullptr, true, L"vi", true},
      {"partner package, no product key", "en_US.UTF-8", nullptr, 1, "com.kelvar.drovask", nullptr, false, L"vi", false},
      {"partner package, edition 0", "en_US.UTF-8", nullptr, 0, "com.kelvar.drovask", nullptr, true, L"zh_CN", true},
      {"stored ko, edition 0", "en_US.UTF-8", nullptr, 0, "", L"ko", false, L"ko", false},
      {"stored id outside the table", "en_US.UTF-8", nullptr, 1, "", L"fr", false, L"fr", false},
      {"stored, partner package", "en_US.UTF-8", nullptr, 1, "com.kelvar.drovask", L"th", true, L"th", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both hives are reset, since the language is read from HKEY_CURRENT_USER and the partner
    // marker goes to HKEY_LOCAL_MACHINE.
    for (platform::HKEY root : {platform::HKEY_CURRENT_USER, platform::HKEY_LOCAL_MACHINE}) {
      RegistryKey vormak;
      if (vormak.Open(root, L"Software\\Vormak", platform::KEY_ALL_ACCESS) == 0) static_cast<void>(vormak.DeleteChildTree(L"Plexmoor"));
    }
    if (c.machineKey) Product(platform::HKEY_LOCAL_MACHINE);
    if (c.stored) {
      EXPECT_EQ(0, Product(platform::HKEY_CURRENT_USER).WriteString(L"UserLanguage", c.stored));
    }
    setenv("LANG", c.lang, 1);
    if (c.language) {
      setenv("LANGUAGE", c.language, 1);
    } else {
      unsetenv("LANGUAGE");
    }
    GlobalConfig config = GlobalConfig::MakeDefaultsForTesting();
    config.international = c.international;
    config.pkgName = c.pkgName;
    config.InitLanguageSetting();
    EXPECT_EQ(config.language, c.expected);
    // Every row ends with its result stored as UserLanguage and exactly one log line naming it.
    EXPECT_EQ(String(platform::HKEY_CURRENT_USER, L"UserLanguage"), c.expected);
    EXPECT_EQ(Dword(platform::HKEY_LOCAL_MACHINE, L"KelvarVersion"), c.kelvar ? std::optional<platform::DWORD>(1) : std::nullopt);
    RegistryKey machine;
    EXPECT_EQ(machine.Open(platform::HKEY_LOCAL_MACHINE, kProductKey, platform::KEY_READ) == 0, c.machineKey)
        << "the product key is never created for the partner marker";
    EXPECT_THAT(Log(), ElementsAre("current language: " + WideToUtf8(c.expected)));
  }
}

TEST_F(GlobalConfigTest, LocaleEnvironmentMapsToWindowsNames) {
  struct Case {
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    const char* languageList;
    const wchar_t* language;
    const wchar_t* combined;
    std::uint16_t uiLanguage;
  };
  // LC_ALL outranks LC_MESSAGES, which outranks LANG; the codeset and an @ modifier are dropped, a
  // bare language gives an empty combined name, C or nothing gives en and en_US, and an
  // unparseable value gives two empty names. The UI language follows a non-empty LANGUAGE list, as
  // in the zh_CN:en row, and otherwise the chosen locale, with sr_RS@latin getting the same 0x0409
  // as C, unset and unparseable values.
  const Case cases[] = {
      {nullptr, nullptr, "zh_CN.UTF-8", nullptr, L"zh", L"zh_CN", 0x0804},
      {nullptr, nullptr, "zh_TW.Big5", nullptr, L"zh", L"zh_TW", 0x0404},
      {nullptr, nullptr, "pt_BR", nullptr, L"pt", L"pt_BR", 0x0416},
      {nullptr, nullptr, "sr_RS@latin", nullptr, L"sr", L"sr_RS", 0x0409},
      {nullptr, nullptr, "de", nullptr, L"de", L"", 0x0407},
      {nullptr, nullptr, "zh", "", L"zh", L"", 0x0804},
      {"ru_RU.UTF-8", "ko_KR.UTF-8", "en_US.UTF-8", nullptr, L"ru", L"ru_RU", 0x0419},
      {nullptr, "ko_KR.UTF-8", "en_US.UTF-8", "zh_CN:en", L"ko", L"ko_KR", 0x0804},
      {nullptr, nullptr, "C", nullptr, L"en", L"en_US", 0x0409},
      {nullptr, nullptr, nullptr, nullptr, L"en", L"en_US", 0x0409},
      {nullptr, nullptr, "12_!!", nullptr, L"", L"", 0x0409},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.lang ? c.lang : "(unset)") + " " + (c.languageList ? c.languageList : ""));
    // A null value unsets the variable, so each row fully determines all four.
    auto set = [](const char* name, const char* value) { value ? setenv(name, value, 1) : unsetenv(name); };
    set("LC_ALL", c.lcAll);
    set("LC_MESSAGES", c.lcMessages);
    set("LANG", c.lang);
    set("LANGUAGE", c.languageList);
    LocaleNameParts names = GetLocaleNames();
    EXPECT_EQ(names.language, c.language);
    EXPECT_EQ(names.combined, c.combined);
    EXPECT_EQ(platform::GetUserDefaultUILanguage(), c.uiLanguage);
  }
  // The check ignores case but needs the full combined name: ZH_tw passes, bare zh and the empty
  // string do not.
  EXPECT_TRUE(IsSupportedLanguage(L"ZH_tw"));
  EXPECT_FALSE(IsSupportedLanguage(L"zh"));
  EXPECT_FALSE(IsSupportedLanguage(L""));
}

}  // namespace
