// Loading the skin package into the engine: the build's package in every locale, locale
// tables with quirks, packages the engine must refuse, and every way Info-ZIP writes one.
#include "ui/skin_package.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "platform/module_path.h"
#include "tests/ui/ui_test_support.h"
#include "ui/message_box.h"
#include "uiengine/zip_archive.h"

namespace orvo::test {
namespace {

using uiengine::Resources;

// Each locale whose table the build's package carries; the first test loads them in this order and
// expects 30 texts from each.
const char* const kLocales[] = {"en", "id", "ko", "pt", "ru", "th", "tr", "vi", "zh_CN", "zh_TW"};

// The installer's main window, for what a loaded package lets the windows do.
class MainLayout : public uiengine::Window {
 public:
  std::string LayoutName() const override { return "orvodownloader.xml"; }
};

// A window built from page.xml, which the quirky_locale test data supplies with controls named
// no_value, twice, upper_case and absent.
class PageLayout : public uiengine::Window {
 public:
  std::string LayoutName() const override { return "page.xml"; }
};

// Each byte becomes one wide character, which suits the plain ASCII locale names passed here.
std::wstring Wide(const char* text) { return std::wstring(text, text + std::char_traits<char>::length(text)); }

class SkinPackageLoad : public UiTest {};

TEST_F(SkinPackageLoad, BuiltPackageLoadsEveryLocale) {
  for (const char* locale : kLocales) {
    SCOPED_TRACE(locale);
    std::string error;
    ASSERT_TRUE(LoadSkinPackage(BuiltSkin(), Wide(locale), &error)) << error;
    EXPECT_TRUE(Resources::HasArchive());
    // Every locale table holds the same 30 ids; the Info-ZIP test expects the same count after
    // re-zipping.
    EXPECT_EQ(Resources::Texts().Size(), 30u);
    EXPECT_EQ(Resources::Language(), locale);
    EXPECT_NE(Resources::Lookup(L"wnd_install"), L"wnd_install");
  }

  // The loop ends on zh_TW, so English is loaded again before the English strings and button texts
  // are compared.
  ASSERT_TRUE(LoadSkinPackage(BuiltSkin(), L"en"));
  EXPECT_EQ(Resources::Lookup(L"error_code"), L"Error code: ");
  // The executable's folder in Windows form, as the windows would resolve files next to it.
  const std::wstring module = platform::GetModuleFileName();
  // The folder is the module path up to and including its last backslash, so a file name can be
  // appended to it directly.
  EXPECT_EQ(Resources::ResourceFolder(), module.substr(0, module.rfind(L'\\') + 1));
  EXPECT_EQ(Resources::ResourceFolder().back(), L'\\');

  MainLayout window;
  ASSERT_TRUE(window.Create(nullptr, L"main")) << window.LastError();
  EXPECT_EQ(window.FindControl("install_btn")->GetText(), L"Install");
  EXPECT_EQ(window.FindControl("complete_btn")->GetText(), L"Start");
  EXPECT_EQ(window.FindControl("browser_btn")->GetText(), L"Browse");
}

TEST_F(SkinPackageLoad, LocaleMissingFromThePackageShowsIds) {
  ASSERT_TRUE(LoadSkinPackage(BuiltSkin(), L"en"));
  std::string error;
  // The failed load still drops the English table and sets the language to fr while keeping the
  // archive, so every lookup falls back to its id.
  EXPECT_FALSE(LoadSkinPackage(BuiltSkin(), L"fr", &error));
  EXPECT_NE(error.find("locale/fr.xml"), std::string::npos) << error;
  EXPECT_TRUE(Resources::HasArchive());
  EXPECT_EQ(Resources::Texts().Size(), 0u);  // nothing left of the English table
  EXPECT_EQ(Resources::Language(), "fr");

  MainLayout window;
  ASSERT_TRUE(window.Create(nullptr, L"main")) << window.LastError();
  EXPECT_EQ(window.FindControl("install_btn")->GetText(), L"wnd_install");
  EXPECT_EQ(window.FindControl("custom_install_btn")->GetText(), L"wnd_custom_install");
  window.FindControl("start")->SetVisible(true);
  auto frame = Render(window);
  std::vector<std::wstring> drawn;
  for (const auto& text : frame->Texts()) drawn.push_back(text.text);
  EXPECT_NE(std::find(drawn.begin(), drawn.end(), L"wnd_install"), drawn.end());
}

TEST_F(SkinPackageLoad, EntryWithoutValueShowsItsIdAndTheLaterOfTwoWins) {
  const Bytes package = ZipFolder(DataDir() / "quirky_locale", ScratchDir() / "quirky.zip", "-9");
  std::string error;
  ASSERT_TRUE(LoadSkinPackage(package, L"en", &error)) << error;
  PageLayout window;
  ASSERT_TRUE(window.Create(nullptr, L"page")) << window.LastError();
  const std::map<std::string, std::wstring> shown = {
      {"no_value", L"wnd_install"}, {"twice", L"Second"}, {"upper_case", L"Nay"}, {"absent", L"wnd_browser"}};
  for (const auto& [name, text] : shown) EXPECT_EQ(window.FindControl(name)->GetText(), text) << name;
  auto frame = Render(window);
  ASSERT_EQ(frame->Texts().size(), shown.size());
  // The second drawn text belongs to the control whose id appears twice in the table, and shows
  // the later entry.
  EXPECT_EQ(frame->Texts()[1].text, L"Second");
}

// Byte offset `at` of a little-endian field.
unsigned Field(const Bytes& b, std::size_t at, int size) {
  unsigned value = 0;
  for (int i = size - 1; i >= 0; --i) value = value << 8 | b.at(at + i);
  return value;
}

// Where an entry's data starts, from its local header.
std::size_t DataOffset(const Bytes& zip, const std::string& name) {
  const std::string text(zip.begin(), zip.end());
  // A local header has 30 fixed bytes before the name; the name length is at +26 and the
  // extra-field length at +28, and the data follows both.
  const std::size_t header = text.find(name) - 30;  // the first occurrence is the local header's
  return header + 30 + Field(zip, header + 26, 2) + Field(zip, header + 28, 2);
}

TEST_F(SkinPackageLoad, UnusablePackagesLoadNothingAndDialogsFailCleanly) {
  const Bytes& built = BuiltSkin();
  // Keeps only the first half of the bytes, so the end-of-central-directory record at the tail is
  // lost.
  const Bytes truncated(built.begin(), built.begin() + static_cast<std::ptrdiff_t>(built.size() / 2));
  Bytes damaged = built;
  for (const char* entry : {"messagebox.xml", "orvodownloader.xml", "locale/en.xml"}) {
    const std::size_t at = DataOffset(damaged, entry);
    // Flips bytes 4 to 11 of each entry's data but leaves every header and the central directory
    // alone, so the archive still opens (archiveKept is true) while those entries cannot be read.
    for (std::size_t i = at + 4; i < at + 12; ++i) damaged[i] ^= 0x5A;
  }
  const Bytes text = {'n', 'o', 't', ' ', 'a', ' ', 'z', 'i', 'p'};

  struct Case {
    const char* name;
    std::optional<std::span<const std::uint8_t>> package;  // nullopt: the executable's own (none here)
    bool archiveKept;
  };
  const Case cases[] = {
      {"no resource in this executable", std::nullopt, false},
      {"empty resource", std::span<const std::uint8_t>(), false},
      {"not a zip", std::span(text), false},
      {"truncated package", std::span(truncated), false},
      {"entries damaged inside", std::span(damaged), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty engine with the headless backend, so no archive or table from
    // an earlier case or test carries over.
    Resources::Reset();
    Resources::SetBackendFactory(&uiengine::CreateHeadlessBackend);
    // The nullopt case calls the overload with no arguments, which looks for the package in the
    // executable itself.
    const bool loaded = c.package ? LoadSkinPackage(*c.package, L"en") : LoadSkinPackage();
    EXPECT_FALSE(loaded);
    EXPECT_EQ(Resources::HasArchive(), c.archiveKept);
    EXPECT_EQ(Resources::Texts().Size(), 0u);
    EXPECT_EQ(Resources::Lookup(L"text_ok"), L"text_ok");

    MainLayout window;
    EXPECT_FALSE(window.Create(nullptr, L"main"));
    EXPECT_FALSE(window.LastError().empty());
    // With nothing loaded, the message box returns 0 without creating any window, which the next
    // line checks on the backend.
    EXPECT_EQ(CMessageBox::Show(nullptr, L"content", L"title", L"OK", L""), 0);
    EXPECT_TRUE(Backend().Windows().empty());
  }
}

struct ZipEntry {
  std::string name;
  unsigned flags;   // general purpose flags of the local header
  unsigned method;  // 0 stored, 8 deflated
};

// The entries of `zip` through its central directory, with their local headers' flags.
std::vector<ZipEntry> Entries(const Bytes& zip) {
  std::vector<ZipEntry> entries;
  if (zip.size() < 22) return entries;
  std::size_t end = zip.size() - 22;
  while (end > 0 && Field(zip, end, 4) != 0x06054B50) --end;
  std::size_t at = Field(zip, end + 16, 4);
  for (unsigned i = 0, count = Field(zip, end + 10, 2); i < count; ++i) {
    EXPECT_EQ(Field(zip, at, 4), 0x02014B50u);
    // A central header has 46 fixed bytes. The name length is at +28 and the local header's offset
    // at +42; the local header holds the flags at +6 and the method at +8.
    const unsigned nameLength = Field(zip, at + 28, 2);
    const std::size_t local = Field(zip, at + 42, 4);
    EXPECT_EQ(Field(zip, local, 4), 0x04034B50u);
    entries.push_back({std::string(zip.begin() + static_cast<std::ptrdiff_t>(at + 46),
                                   zip.begin() + static_cast<std::ptrdiff_t>(at + 46 + nameLength)),
                       Field(zip, local + 6, 2), Field(zip, local + 8, 2)});
    // The next central header follows the name, the extra field (length at +30) and the comment
    // (length at +32).
    at += 46 + nameLength + Field(zip, at + 30, 2) + Field(zip, at + 32, 2);
  }
  return entries;
}

TEST_F(SkinPackageLoad, EveryWayInfoZipWritesThePackageLoads) {
  // The build's package unpacked by the engine, then zipped again by Info-ZIP.
  const auto scratch = ScratchDir();
  const auto folder = scratch / "unpacked";
  auto built = uiengine::ZipArchive::Open(BuiltSkin());
  ASSERT_TRUE(built);
  // Every entry the engine reads from the built package is written out as a file, so Info-ZIP
  // re-packs exactly those names.
  for (const std::string& name : built->Names()) WriteHostFile(folder / name, *built->Read(name));

  struct Case {
    const char* name;
    const char* options;
    bool streamed;
    unsigned method;  // of the XML entries; zip stores what deflating would not shrink
    bool descriptors;  // flag bit 3: sizes and CRC after the data
  };
  const Case cases[] = {
      {"stored", "-0", false, 0, false},
      {"deflated best", "-9", false, 8, false},
      {"data descriptors", "-fd", false, 8, true},
      {"streamed to a pipe", "-6", true, 8, true},
  };
  // Reserving every slot up front means push_back never reallocates the vector while the engine
  // still refers to the package loaded last.
  std::vector<Bytes> packages;  // the engine's archive refers to the last one loaded
  packages.reserve(std::size(cases));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    packages.push_back(ZipFolder(folder, scratch / (std::string(c.name) + ".zip"), c.options,
                                 c.streamed));
    const Bytes& package = packages.back();
    const auto entries = Entries(package);
    ASSERT_EQ(entries.size(), built->Names().size());
    for (const ZipEntry& entry : entries) {
      if (entry.name.ends_with(".xml")) {
        EXPECT_EQ(entry.method, c.method) << entry.name;
      }
      // Bit 3 says the CRC and sizes follow the data in a descriptor. Both -fd and writing to a
      // pipe set it, because sizes are not known when the header is written.
      EXPECT_EQ((entry.flags & 0x08) != 0, c.descriptors) << entry.name;
    }

    std::string error;
    ASSERT_TRUE(LoadSkinPackage(package, L"ru", &error)) << error;
    EXPECT_NE(Resources::Lookup(L"wnd_install"), L"wnd_install");
    EXPECT_EQ(Resources::Texts().Size(), 30u);
    // Loading an image checks that binary entries come through each packing, not just the XML
    // ones. Its size, 462x312, matches the main window.
    auto background = Resources::GetImage("img/bkg/default/bkg1.png");
    ASSERT_NE(background, nullptr);
    EXPECT_EQ(background->GetSize(), (uiengine::Size{462, 312}));
    MainLayout window;
    EXPECT_TRUE(window.Create(nullptr, L"main")) << window.LastError();
  }
}

}  // namespace
}  // namespace orvo::test
