// The skin package and icon as the build makes them: what the windows look up by name
// must be there, with the sizes, start states and texts they rely on.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "tests/support/build_paths.h"
#include "tests/support/host_file.h"
#include "uiengine/control.h"
#include "uiengine/layout_loader.h"
#include "uiengine/text_table.h"
#include "uiengine/zip_archive.h"

namespace {

using uiengine::ZipArchive;

// The locales the package must carry, in archive order; PackageOrder lists their files in this
// order, and the locale tests loop over it with SCOPED_TRACE, so each failure names its locale.
const std::vector<std::string> kLocales = {"en", "id", "ko", "pt", "ru", "th", "tr", "vi", "zh_CN", "zh_TW"};

// One picture in the archive: its path, and the pixel width and height its PNG header must state.
struct Picture {
  const char* path;
  std::uint32_t width;
  std::uint32_t height;
};

// Every picture in the package, in archive order. PackageOrder puts these paths after the locale
// files, and the picture test compares each width and height with the IHDR chunk of that entry.
const Picture kPictures[] = {
    {"img/bkg/default/bkg1.png", 462, 312},
    {"img/bkg/default/bkg2.png", 462, 312},
    {"img/bkg/default/bkg3.png", 462, 312},
    {"img/x-normal.png", 9, 9},
    {"img/x-hover.png", 9, 9},
    {"img/x-down.png", 9, 9},
    {"img/-normal.png", 11, 1},
    {"img/-hover.png", 11, 1},
    {"img/-down.png", 11, 1},
    {"img/opt-normal.png", 13, 13},
    {"img/opt-hover.png", 13, 13},
    {"img/opt-selected-normal.png", 13, 13},
    {"img/opt-selected-hover.png", 13, 13},
    {"img/process_light.png", 40, 12},
    {"img/msgbox_info.png", 16, 16},
    {"img/logo.png", 16, 16},
};

// The English texts as (id, value) pairs in document order. LocaleEntries of en.xml must equal
// this list exactly, and every other locale must carry the same ids at the same positions.
const std::vector<std::pair<std::string, std::string>> kEnglish = {
    {"wnd_install", "Install"},
    {"wnd_custom_install", "Installation Options"},
    {"wnd_user_argeement", "User Agreement"},
    {"wnd_privacy_argeement", "Privacy Policy"},
    {"wnd_install_path", "Location"},
    {"wnd_browser", "Browse"},
    {"wnd_complete", "Start"},
    {"wnd_add_icon", "Shortcuts"},
    {"wnd_downloading_status", "Downloading Brimvale...completed."},
    {"wnd_installing_status", "Installing Brimvale..."},
    {"browser_wnd_title", "Select installation directory"},
    {"error_wnd_title", "Error"},
    {"error_invalid_path", "Invalid path or insufficient destination storage space."},
    {"error_invalid_character", "Please select a non-Chinese path"},
    {"success", "Installation successful."},
    {"error_common", "Unknown error."},
    {"error_xml_parse", "Failed to parse XML."},
    {"error_url_regex", "Invalid URL detected."},
    {"error_http_download", "HTTP download error. Please check your network connection."},
    {"error_file_readwrite", "Error handling file."},
    {"error_invalid_package",
     "Invalid installation pack. Please check your network security, or launch the installation pack with "
     "Administrator privilege."},
    {"error_install_failed", "Installation failed."},
    {"error_reg_access",
     "Failed to access registry. Please repair your system or launch the installation pack with Administrator "
     "privilege."},
    {"error_code", "Error code: "},
    {"sure_to_exit_install", "Do you want to stop installing Brimvale?"},
    {"wnd_exit_title", "Warning"},
    {"text_yes", "Yes"},
    {"text_no", "No"},
    {"text_ok", "OK"},
    {"text_cancel", "Cancel"},
};

// Ids whose text must contain the product name in every locale; the product test looks each one up
// by id.
const char* const kProductTexts[] = {"wnd_downloading_status", "wnd_installing_status", "sure_to_exit_install"};

// Builds the exact archive listing: the two layouts, then one locale file per entry of kLocales,
// then the pictures. With 10 locales and 16 pictures that makes 2 + 10 + 16 = 28 names, and the
// archive must match both the count and the order.
std::vector<std::string> PackageOrder() {
  std::vector<std::string> names = {"orvodownloader.xml", "messagebox.xml"};
  for (const auto& locale : kLocales) names.push_back("locale/" + locale + ".xml");
  for (const Picture& picture : kPictures) names.emplace_back(picture.path);
  return names;
}

using Bytes = std::vector<std::uint8_t>;
using orvo::test::ReadHostFile;

// The archive is opened once; the bytes it refers to live as long as the process.
const ZipArchive* Package() {
  // Function-local statics are built once, on the first call. `bytes` is declared before
  // `archive`, so it is constructed first and destroyed last.
  static const std::vector<std::uint8_t> bytes = ReadHostFile<Bytes>(ORVO_SKIN_ZIP);
  static const std::optional<ZipArchive> archive = ZipArchive::Open(bytes);
  // Yields nullptr when Open failed. Each test asserts Package() first, so a bad archive stops
  // that test at once rather than crashing on a null dereference.
  return archive ? &*archive : nullptr;
}

// Returns the entry's bytes as a std::string. It returns an empty string when there is no archive,
// without reporting. It also returns an empty string when Read fails, and in that case it records
// a non-fatal failure that names the entry and the reader's error.
std::string Entry(const std::string& name) {
  const ZipArchive* package = Package();
  if (!package) return {};
  std::string error;
  // The later checks on an empty result fail too, so one missing entry can give several messages.
  auto bytes = package->Read(name, &error);
  EXPECT_TRUE(bytes) << name << ": " << error;
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// Reads four bytes from `at` with the most significant first, which is how PNG stores integers.
// Each char goes through unsigned char so bytes of 0x80 and above do not sign-extend. For example,
// the bytes 00 00 01 CE give 462. There is no bounds check: callers must make sure at + 4 <=
// b.size().
std::uint32_t BigEndian32(const std::string& b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3]));
}

// Reads 1 to 4 bytes with the least significant first, as the ICO and BMP headers store them. It
// walks from the highest byte down and shifts each one in. For example, the bytes 28 00 00 00 read
// as 4 bytes give 0x28 = 40.
std::uint32_t LittleEndian(const std::vector<std::uint8_t>& b, std::size_t at, int bytes) {
  std::uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = value << 8 | b[at + i];
  return value;
}

// The (id, value) pairs of a locale file in document order.
std::vector<std::pair<std::string, std::string>> LocaleEntries(const std::string& xml) {
  // Parsing is forced to UTF-8. A failed parse only records a non-fatal failure, and the loop
  // below then finds no Text children, so the result is empty.
  pugi::xml_document doc;
  EXPECT_TRUE(doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8));
  EXPECT_STREQ(doc.document_element().name(), "Locale");
  std::vector<std::pair<std::string, std::string>> entries;
  // Only direct Text children of the root are read. A missing id or value attribute reads as an
  // empty string through as_string.
  for (pugi::xml_node text : doc.document_element().children("Text")) {
    entries.emplace_back(text.attribute("id").as_string(), text.attribute("value").as_string());
  }
  return entries;
}

// Opens its own copy instead of calling Package(), so that Open's error text can go into the
// failure message.
TEST(SkinPackage, HoldsExactlyTheFileListInOrder) {
  std::string error;
  const std::vector<std::uint8_t> bytes = ReadHostFile<Bytes>(ORVO_SKIN_ZIP);
  auto archive = ZipArchive::Open(bytes, &error);
  ASSERT_TRUE(archive) << ORVO_SKIN_ZIP << ": " << error;
  // Names() is compared as a vector, so an extra, missing or reordered entry each fails the test.
  EXPECT_EQ(archive->Names(), PackageOrder());
}

TEST(SkinPackage, PicturesArePngsOfTheirStatedSize) {
  ASSERT_TRUE(Package());
  for (const Picture& picture : kPictures) {
    SCOPED_TRACE(picture.path);
    const std::string png = Entry(picture.path);
    // 24 bytes cover the 8-byte signature, the 4-byte chunk length, the 4-byte chunk type, and the
    // width and height words at 16 and 20: 8 + 4 + 4 + 4 + 4 = 24.
    ASSERT_GE(png.size(), 24u);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    // IHDR must be the first chunk: its type sits at offset 12, after the signature and the length
    // word.
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    EXPECT_EQ(BigEndian32(png, 16), picture.width);
    EXPECT_EQ(BigEndian32(png, 20), picture.height);
  }
}

// Checks the same file twice: as raw XML through pugixml, and through the engine's TextTable. The
// lookup of error_code shows that the trailing space in its value must survive loading.
TEST(SkinPackage, EnglishTableIsTheTextList) {
  ASSERT_TRUE(Package());
  const std::string xml = Entry("locale/en.xml");
  EXPECT_EQ(LocaleEntries(xml), kEnglish);
  uiengine::TextTable table;
  ASSERT_TRUE(table.Load(xml));
  EXPECT_EQ(table.Lookup(L"error_code"), L"Error code: ");
  EXPECT_EQ(table.Lookup(L"wnd_user_argeement"), L"User Agreement");
}

TEST(SkinPackage, EveryLocaleCarriesTheSameIdsTranslated) {
  ASSERT_TRUE(Package());
  for (const std::string& locale : kLocales) {
    SCOPED_TRACE(locale);
    const std::string xml = Entry("locale/" + locale + ".xml");
    // rfind with a start position of 0 can only match at offset 0. So the file must begin with
    // exactly this declaration, with nothing before it, not even a byte-order mark.
    EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u);
    const auto entries = LocaleEntries(xml);
    // This assertion is fatal because the loop below indexes kEnglish by the same position.
    ASSERT_EQ(entries.size(), kEnglish.size());
    int untranslated = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(entries[i].first, kEnglish[i].first);
      EXPECT_FALSE(entries[i].second.empty()) << entries[i].first;
      // Counts the texts that are identical to the English text at the same index.
      if (entries[i].second == kEnglish[i].second) ++untranslated;
    }
    // Only words every language borrows ("OK") may stay English.
    if (locale != "en") {
      EXPECT_LE(untranslated, 1);
    }

    uiengine::TextTable table;
    ASSERT_TRUE(table.Load(xml));
    // The text-table tests show that a repeated id collapses into one entry. So a size equal to
    // kEnglish.size() also means this locale has no duplicate ids.
    EXPECT_EQ(table.Size(), kEnglish.size());
    for (const auto& [id, value] : kEnglish) {
      // The ids are ASCII, so widening them byte by byte gives the same id. Any U+FFFD in a
      // looked-up text fails the check, with a UTF-8 message.
      EXPECT_EQ(table.Lookup(std::wstring(id.begin(), id.end())).find(L'\uFFFD'), std::wstring::npos)
          << id << ": not valid UTF-8";
    }
  }
}

TEST(SkinPackage, ProductIsSolvantaOnlyInSimplifiedChinese) {
  ASSERT_TRUE(Package());
  for (const std::string& locale : kLocales) {
    SCOPED_TRACE(locale);
    // zh_CN must use one product name and must never contain the other; every other locale has the
    // reverse rule.
    const std::string name = locale == "zh_CN" ? "Solvanta" : "Brimvale";
    const std::string other = locale == "zh_CN" ? "Brimvale" : "Solvanta";
    std::map<std::string, std::string> values;
    for (const auto& [id, value] : LocaleEntries(Entry("locale/" + locale + ".xml"))) {
      // The forbidden name is checked in every entry of the locale, not only in the product texts.
      EXPECT_EQ(value.find(other), std::string::npos) << id;
      values[id] = value;
    }
    // values[id] inserts an empty string when the id is absent. A missing id therefore fails the
    // find instead of throwing.
    for (const char* id : kProductTexts) EXPECT_NE(values[id].find(name), std::string::npos) << id;
  }
}

// --- Layouts -----------------------------------------------------------------------------

struct Expected {
  const char* name;
  // The element name the control must have, such as Button or Label.
  const char* kind;
  const char* page;  // the page container it sits in; "" outside the pages
  std::map<std::string, std::string> attributes;  // after the style; images by archive path
};

// The names of the page containers. RawLayout::Page finds a control's page by these names, and the
// engine test finds and shows each page by them.
const char* const kPages[] = {"start", "custom_install", "installing", "error", "complete"};

// install_btn appears twice, once in the start page and once in custom_install. ExpectControls
// therefore counts names with a multiset and finds each entry by both name and page. The page
// containers themselves are listed with page "", because Page only looks at a node's ancestors.
const Expected kMainControls[] = {
    {"bkg_layout", "VerticalLayout", "", {{"bkimage", "img/bkg/default/bkg1.png"}}},
    {"title_label", "Label", "",
     {{"text", "wnd_title"}, {"resourcetext", "true"}, {"textcolor", "#73FFFFFF"}, {"font", "0"}, {"align", "left"}}},
    {"minimum_btn", "Button", "", {{"normalimage", "img/-normal.png"}, {"hotimage", "img/-hover.png"},
                                   {"pushedimage", "img/-down.png"}}},
    {"close_btn", "Button", "", {{"normalimage", "img/x-normal.png"}, {"hotimage", "img/x-hover.png"},
                                 {"pushedimage", "img/x-down.png"}}},
    {"start", "HorizontalLayout", "", {{"visible", "false"}}},
    {"custom_install", "HorizontalLayout", "", {{"visible", "false"}}},
    {"installing", "VerticalLayout", "", {{"visible", "false"}}},
    {"error", "HorizontalLayout", "", {{"visible", "false"}}},
    {"complete", "HorizontalLayout", "", {{"visible", "false"}}},
    {"install_btn", "Button", "start",
     {{"width", "130"}, {"height", "40"}, {"text", "wnd_install"}, {"resourcetext", "true"}, {"font", "1"}}},
    {"custom_install_btn", "Button", "start", {{"text", "wnd_custom_install"}, {"resourcetext", "true"}}},
    {"install_path_edit", "Edit", "custom_install", {{"width", "260"}, {"height", "21"}, {"textcolor", "#FF000000"}}},
    {"browser_btn", "Button", "custom_install",
     {{"width", "58"}, {"height", "21"}, {"text", "wnd_browser"}, {"resourcetext", "true"}}},
    {"install_btn", "Button", "custom_install",
     {{"width", "58"}, {"height", "21"}, {"text", "wnd_install"}, {"resourcetext", "true"}}},
    {"installing_progress", "Progress", "installing",
     {{"min", "0"}, {"max", "100"}, {"value", "0"}, {"width", "462"}, {"height", "3"},
      {"foreimage", "img/process_light.png"}}},
    {"install_status_text", "Label", "installing",
     {{"text", "wnd_install_status"}, {"resourcetext", ""}, {"font", "0"}, {"align", "center"}}},
    {"error_text", "Label", "error", {{"font", "0"}, {"align", "center"}}},
    {"complete_btn", "Button", "complete",
     {{"width", "130"}, {"height", "40"}, {"text", "wnd_complete"}, {"resourcetext", "true"}, {"font", "1"}}},
    {"create_icon_opt", "Option", "complete", {{"width", "13"}, {"height", "13"}, {"selected", "true"}}},
};

// Every message-box control sits outside any page, so each page is "".
const Expected kMessageBoxControls[] = {
    {"title_label", "Label", "", {{"font", "1"}, {"textcolor", "#73FFFFFF"}, {"align", "left"}}},
    {"close_btn", "Button", "", {{"normalimage", "img/x-normal.png"}}},
    {"icon", "Label", "", {{"width", "18"}, {"height", "18"}, {"bkimage", "img/msgbox_info.png"}}},
    {"content_label", "RichEdit", "",
     {{"width", "220"}, {"multiline", "true"}, {"vscrollbar", "false"}, {"font", "1"}, {"textcolor", "#73FFFFFF"}}},
    {"yes_btn", "Button", "", {{"width", "80"}, {"height", "26"}, {"bkcolor", "#FF00C249"}, {"font", "1"}}},
    {"no_btn", "Button", "",
     {{"width", "80"}, {"height", "26"}, {"bkcolor", "#FF3C3D5E"}, {"bordercolor", "#FFFFFFFF"}, {"bordersize", "1"},
      {"font", "1"}}},
};

// An image attribute names an archive path, alone or as file='...'.
std::string ImagePath(const std::string& value) {
  // If the value has no file=' in it, the whole value is taken as the path.
  const std::string key = "file='";
  const auto at = value.find(key);
  if (at == std::string::npos) return value;
  const auto end = value.find('\'', at + key.size());
  // Returns the text between the quotes, so "file='img/x.png'" gives "img/x.png". A missing
  // closing quote gives an empty string.
  return end == std::string::npos ? std::string() : value.substr(at + key.size(), end - at - key.size());
}

bool IsImageAttribute(const std::string& name) {
  // The name must end in "image" and be longer than five characters. So bkimage, normalimage and
  // foreimage match, but a bare "image" does not.
  return name.size() > 5 && name.compare(name.size() - 5, 5, "image") == 0;
}

// A layout read with pugixml, independently of the engine: each element's attributes with
// its style applied first.
class RawLayout {
 public:
  // Records a failed parse in ok_ rather than throwing. A failed parse leaves the document empty,
  // so no styles are found either.
  explicit RawLayout(const std::string& xml) {
    ok_ = static_cast<bool>(doc_.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8));
    for (pugi::xml_node style : Window().children("Style")) {
      // Styles are read only from Style children of the root, keyed by their name attribute. Every
      // attribute is kept, the name attribute included; Attribute filters that one out. A later
      // style with the same name overrides attribute by attribute.
      for (pugi::xml_attribute a : style.attributes()) styles_[style.attribute("name").as_string()][a.name()] = a.value();
    }
  }
  bool ok() const { return ok_; }
  pugi::xml_node Window() const { return doc_.document_element(); }

  // Gets the value in two steps: first the node's style, then the node's own attribute, which wins
  // over the style. If neither has the attribute, the result is empty. Image attributes are cut
  // down to their archive path, so the result can be checked with Contains.
  std::string Attribute(pugi::xml_node node, const std::string& name) const {
    std::string value;
    if (auto style = styles_.find(node.attribute("style").as_string()); style != styles_.end()) {
      // A style's own name attribute is never passed on to the controls that use the style.
      if (auto it = style->second.find(name); it != style->second.end() && name != "name") value = it->second;
    }
    if (auto own = node.attribute(name.c_str())) value = own.value();
    return IsImageAttribute(name) ? ImagePath(value) : value;
  }

  std::string Page(pugi::xml_node node) const {
    // Starts at the parent, so a page container is never its own page. The nearest ancestor with a
    // page name wins.
    for (pugi::xml_node up = node.parent(); up; up = up.parent()) {
      for (const char* page : kPages) {
        if (std::string(up.attribute("name").as_string()) == page) return page;
      }
    }
    return "";
  }

  // Every element under the window that is a control, in document order.
  std::vector<pugi::xml_node> Controls() const {
    std::vector<pugi::xml_node> out;
    for (pugi::xml_node child : Window().children()) {
      const std::string kind = child.name();
      if (child.type() == pugi::node_element && kind != "Font" && kind != "Style") Collect(child, out);
    }
    return out;
  }

 private:
  static void Collect(pugi::xml_node node, std::vector<pugi::xml_node>& out) {
    out.push_back(node);
    for (pugi::xml_node child : node.children()) {
      if (child.type() == pugi::node_element) Collect(child, out);
    }
  }

  pugi::xml_document doc_;
  bool ok_ = false;
  std::map<std::string, std::map<std::string, std::string>> styles_;
};

// Works in two passes. The first pass compares only the expected names, with their multiplicity:
// extra controls with other names are allowed, but a missing or repeated expected name fails. The
// second pass finds each expected entry by name and page, then checks its element kind and only
// the attributes listed for it; other attributes are not checked.
void ExpectControls(const RawLayout& layout, const Expected* begin, const Expected* end) {
  std::multiset<std::string> expectedNames;
  for (const Expected* e = begin; e != end; ++e) expectedNames.insert(e->name);
  std::multiset<std::string> namedInLayout;
  for (pugi::xml_node node : layout.Controls()) {
    const std::string name = node.attribute("name").as_string();
    // Names that are not expected are left out, so an unrelated named control does not fail the
    // count.
    if (expectedNames.contains(name)) namedInLayout.insert(name);
  }
  EXPECT_EQ(namedInLayout, expectedNames) << "a named control is missing or doubled";

  for (const Expected* e = begin; e != end; ++e) {
    SCOPED_TRACE(std::string(e->name) + " in \"" + e->page + "\"");
    pugi::xml_node found;
    for (pugi::xml_node node : layout.Controls()) {
      // The search keeps going after a match, so the last matching node in document order is the
      // one checked.
      if (node.attribute("name").as_string() == std::string(e->name) && layout.Page(node) == e->page) found = node;
    }
    // A fatal failure here returns from ExpectControls, so the entries after it go unchecked in
    // that run.
    ASSERT_TRUE(found);
    EXPECT_STREQ(found.name(), e->kind);
    for (const auto& [attribute, value] : e->attributes) {
      EXPECT_EQ(layout.Attribute(found, attribute), value) << attribute;
    }
  }
}

// Maps each Font id to its (name, size) attribute strings. A repeated id keeps the last one.
std::map<std::string, std::pair<std::string, std::string>> Fonts(const RawLayout& layout) {
  std::map<std::string, std::pair<std::string, std::string>> fonts;
  for (pugi::xml_node font : layout.Window().children("Font")) {
    fonts[font.attribute("id").as_string()] = {font.attribute("name").as_string(), font.attribute("size").as_string()};
  }
  return fonts;
}

TEST(SkinLayouts, MainWindowHoldsTheNamedControls) {
  ASSERT_TRUE(Package());
  const RawLayout layout(Entry("orvodownloader.xml"));
  ASSERT_TRUE(layout.ok());
  EXPECT_STREQ(layout.Window().attribute("size").as_string(), "462,312");
  EXPECT_STREQ(layout.Window().attribute("caption").as_string(), "0,0,0,35");
  const auto fonts = Fonts(layout);
  // at throws when the id is absent, and gtest reports the exception as a failure of the test.
  EXPECT_EQ(fonts.at("0"), std::make_pair(std::string("Arial"), std::string("12")));
  EXPECT_EQ(fonts.at("1"), std::make_pair(std::string("Arial"), std::string("16")));
  ExpectControls(layout, std::begin(kMainControls), std::end(kMainControls));
  // child returns the window's first VerticalLayout child, so the background layout must come
  // before any other top-level vertical layout.
  EXPECT_STREQ(layout.Window().child("VerticalLayout").attribute("name").as_string(), "bkg_layout");
}

TEST(SkinLayouts, MessageBoxHoldsTheNamedControls) {
  ASSERT_TRUE(Package());
  const RawLayout layout(Entry("messagebox.xml"));
  ASSERT_TRUE(layout.ok());
  EXPECT_STREQ(layout.Window().attribute("size").as_string(), "280,140");
  EXPECT_STREQ(layout.Window().attribute("caption").as_string(), "0,0,0,34");
  EXPECT_STREQ(layout.Window().attribute("bkcolor").as_string(), "#FF3C3D5E");
  EXPECT_STREQ(layout.Window().attribute("bordercolor").as_string(), "#FF272838");
  EXPECT_EQ(Fonts(layout).at("1"), std::make_pair(std::string("Arial"), std::string("12")));
  ExpectControls(layout, std::begin(kMessageBoxControls), std::end(kMessageBoxControls));
}

TEST(SkinLayouts, ImagesAndTextIdsResolveInThePackage) {
  ASSERT_TRUE(Package());
  std::set<std::string> ids;
  // The allowed ids are every English id plus wnd_title.
  for (const auto& [id, value] : kEnglish) ids.insert(id);
  // The window replaces the title label's text with the configured title; every other
  // looked-up text must be in the table.
  ids.insert("wnd_title");
  for (const char* file : {"orvodownloader.xml", "messagebox.xml"}) {
    const RawLayout layout(Entry(file));
    ASSERT_TRUE(layout.ok()) << file;
    std::set<std::string> used;
    for (pugi::xml_node node : layout.Controls()) {
      SCOPED_TRACE(std::string(file) + ": " + node.name() + " " + node.attribute("name").as_string());
      for (pugi::xml_attribute a : node.attributes()) {
        // Only the node's own image attributes are checked here. An image that comes from a style
        // is not checked in this loop.
        if (IsImageAttribute(a.name())) {
          EXPECT_TRUE(Package()->Contains(ImagePath(a.value()))) << a.value();
        }
      }
      // resourcetext and text are read through the style too, so a style can make a control look
      // up its text.
      if (layout.Attribute(node, "resourcetext") == "true") {
        const std::string id = layout.Attribute(node, "text");
        EXPECT_TRUE(ids.contains(id)) << id;
        used.insert(id);
      }
    }
    // Only the main window's set of used ids must match exactly. The message box may look up no
    // ids at all.
    if (std::string(file) == "orvodownloader.xml") {
      EXPECT_EQ(used, (std::set<std::string>{"wnd_title", "wnd_install", "wnd_custom_install", "wnd_install_path",
                                             "wnd_browser", "wnd_complete", "wnd_add_icon"}));
    }
  }
}

// The engine reads both layouts, and each page, shown alone, fills the band under the
// picture: 195 px below the 35 px caption strip to the bottom edge.
TEST(SkinLayouts, EngineLoadsThemAndPagesShareOnePlace) {
  ASSERT_TRUE(Package());
  std::string error;
  // The message box is loaded only to show that the engine accepts it; its result is not examined.
  ASSERT_TRUE(uiengine::LoadLayout(Entry("messagebox.xml"), &error)) << error;
  auto main = uiengine::LoadLayout(Entry("orvodownloader.xml"), &error);
  ASSERT_TRUE(main) << error;
  ASSERT_EQ(main->size, (uiengine::Size{462, 312}));

  std::map<std::string, uiengine::Control*> pages;
  // The callback returns true for every control. Each page name is stored when it matches, and a
  // later control with the same name overwrites it.
  uiengine::VisitControls(*main->root, [&](uiengine::Control& c) {
    for (const char* page : kPages) {
      if (c.GetName() == page) pages[page] = &c;
    }
    return true;
  });
  // All five page names must be found among the engine's controls.
  ASSERT_EQ(pages.size(), std::size(kPages));
  for (auto& [name, page] : pages) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(page->IsVisible());
    // Shows one page alone, lays out the root at the full 462x312 window, and then expects the
    // band from y = 230 to y = 312: 35 + 195 = 230. Hiding the page again keeps the next page
    // alone.
    page->SetVisible(true);
    main->root->SetPos({0, 0, 462, 312});
    EXPECT_EQ(page->GetPos(), (uiengine::Rect{0, 230, 462, 312}));
    page->SetVisible(false);
  }
}

// --- Icon ----------------------------------------------------------------------------------

TEST(SkinIcon, IsOne48PixelImageIn9662Bytes) {
  const std::vector<std::uint8_t> ico = ReadHostFile<Bytes>(ORVO_SKIN_ICON);
  // 9662 = 22 for the icon directory and its one entry, + 40 for the bitmap header, + 48 * 48 * 4
  // = 9216 for the pixels, + 48 * 8 = 384 for the mask. Each 48-bit mask row is 6 bytes, padded to
  // 8. The entry's byte count of 9640 is 9662 - 22.
  ASSERT_EQ(ico.size(), 9662u);
  const struct {
    const char* field;
    std::size_t offset;
    int bytes;
    std::uint32_t value;
  } fields[] = {
      {"ICONDIR reserved", 0, 2, 0},       {"ICONDIR type", 2, 2, 1},
      {"ICONDIR count", 4, 2, 1},          {"entry width", 6, 1, 48},
      {"entry height", 7, 1, 48},          {"entry colours", 8, 1, 0},
      {"entry planes", 10, 2, 1},          {"entry bit count", 12, 2, 32},
      {"entry bytes", 14, 4, 9640},        {"entry offset", 18, 4, 22},
      {"header size", 22, 4, 40},          {"DIB width", 26, 4, 48},
      {"DIB height (XOR + AND)", 30, 4, 96}, {"DIB planes", 34, 2, 1},
      {"DIB bit count", 36, 2, 32},        {"DIB compression (BI_RGB)", 38, 4, 0},
  };
  // Each field is read little-endian at its offset and width, and its label goes into the failure
  // message.
  for (const auto& f : fields) EXPECT_EQ(LittleEndian(ico, f.offset, f.bytes), f.value) << f.field;

  // Not blank: the middle is opaque, a corner is clear and masked (rows are bottom-up).
  const std::size_t pixels = 22 + 40;
  // The AND mask follows the 32-bit pixel block directly.
  const std::size_t mask = pixels + 48 * 48 * 4;
  // Pixel (24, 24), the middle, has its alpha in byte 3 of its four bytes.
  EXPECT_EQ(ico[pixels + (24 * 48 + 24) * 4 + 3], 0xFF);
  // The very first pixel is the bottom-left corner, and its alpha must be 0.
  EXPECT_EQ(ico[pixels + 3], 0x00);
  // The top bit of the first mask byte is that same corner pixel; it must be set, which means
  // masked.
  EXPECT_EQ(ico[mask] & 0x80, 0x80);
  // Mask rows are 8 bytes wide, so byte 24 * 8 + 3 covers pixels 24 to 31 of row 24. Its top bit
  // is pixel 24, which must be unmasked.
  EXPECT_EQ(ico[mask + 24 * 8 + 3] & 0x80, 0x00);
}

}  // namespace
