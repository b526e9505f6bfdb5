/*
 * Loads locale fixture files into TextTable and checks what Load returns, what Size counts and
 * what Lookup gives back. The cases show that a lookup of an unknown id returns the id itself, and
 * that ids are case-sensitive. They also show that entries missing an id or a value are skipped,
 * that the later of two duplicate ids wins, and that a file which fails to load leaves an empty
 * table. UTF-16 input with a byte-order mark decodes to the same texts as UTF-8, and invalid UTF-8
 * bytes are dropped. The last test shows that each Load replaces the whole table, even when it
 * fails.
 */
#include "uiengine/text_table.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/build_paths.h"
#include "tests/support/host_file.h"

using uiengine::TextTable;

namespace {

// A missing fixture adds a non-fatal failure that names it, and the file is still read, so the
// case's own checks report too.
std::string Fixture(const std::string& name) {
  const std::filesystem::path path = std::filesystem::path(ORVO_SOURCE_DIR) / "tests/data/uiengine" / name;
  EXPECT_TRUE(std::filesystem::is_regular_file(path)) << name;
  return orvo::test::ReadHostFile(path);
}

// One fixture file: whether Load must succeed, the Size it must report, and the lookups to check.
struct LocaleCase {
  const char* file;
  bool loads;
  std::size_t size;
  std::vector<std::pair<std::wstring, std::wstring>> lookups;  // id, expected text
};

class LocaleFile : public testing::TestWithParam<LocaleCase> {};

TEST_P(LocaleFile, LoadsTheseTexts) {
  const LocaleCase& c = GetParam();
  TextTable table;
  // Size is checked even when loading fails; such a table must hold 0 entries.
  EXPECT_EQ(table.Load(Fixture(c.file)), c.loads);
  EXPECT_EQ(table.Size(), c.size);
  for (const auto& [id, text] : c.lookups) EXPECT_EQ(table.Lookup(id), text) << c.file;
}

// Each case is one test, named after its fixture file.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, LocaleFile,
    testing::Values(
        LocaleCase{"locale_normal.xml", true, 3,
                   {{L"wnd_install", L"Install"},
                    {L"wnd_title", L"Setup & go"},
                    {L"wnd_empty", L""},
                    {L"WND_INSTALL", L"WND_INSTALL"},  // ids are case-sensitive
                    {L"absent", L"absent"},
                    {L"", L""}}},
        LocaleCase{"locale_upper_case_names.xml", true, 2, {{L"wnd_install", L"Install"}, {L"wnd_title", L"Title"}}},
        LocaleCase{"locale_missing_value.xml", true, 1, {{L"wnd_install", L"wnd_install"}, {L"wnd_title", L"Title"}}},
        LocaleCase{"locale_missing_id.xml", true, 1, {{L"wnd_title", L"Title"}, {L"Orphan", L"Orphan"}}},
        LocaleCase{"locale_duplicate_id.xml", true, 1, {{L"wnd_title", L"Second"}}},
        LocaleCase{"locale_not_xml.xml", false, 0, {{L"wnd_title", L"wnd_title"}}},
        LocaleCase{"locale_empty_file.xml", false, 0, {{L"wnd_title", L"wnd_title"}}},
        LocaleCase{"locale_wrong_root.xml", false, 0, {{L"wnd_title", L"wnd_title"}}},
        LocaleCase{"locale_thai_chinese.xml", true, 3,
                   {{L"thai", L"\u0e15\u0e34\u0e14\u0e15\u0e31\u0e49\u0e07"},
                    {L"chinese", L"\u5b89\u88c5\u6e38\u620f"},
                    {L"emoji", L"\U0001F3AE go"}}},
        LocaleCase{"locale_utf16_bom.xml", true, 3,
                   {{L"thai", L"\u0e15\u0e34\u0e14\u0e15\u0e31\u0e49\u0e07"}, {L"chinese", L"\u5b89\u88c5\u6e38\u620f"}}},
        // Stray bytes are dropped; the text around them and the other entries survive.
        LocaleCase{"locale_invalid_utf8.xml", true, 2, {{L"broken", L"ab"}, {L"wnd_title", L"Title"}}}),
    [](const testing::TestParamInfo<LocaleCase>& info) {
      std::string name = info.param.file;
      // Keeps the file name up to the first dot, so "locale_normal.xml" gives "locale_normal".
      // gtest accepts only letters, digits and underscores in parameter names.
      name = name.substr(0, name.find('.'));
      return name;
    });

// Loads the duplicate-id fixture over a full table. Only its one entry remains, so wnd_install
// falls back to its own id.
TEST(TextTable, LoadReplacesTheWholeTable) {
  TextTable table;
  ASSERT_TRUE(table.Load(Fixture("locale_normal.xml")));
  ASSERT_TRUE(table.Load(Fixture("locale_duplicate_id.xml")));
  EXPECT_EQ(table.Size(), 1u);
  EXPECT_EQ(table.Lookup(L"wnd_install"), L"wnd_install");

  // A failed Load still clears the previous entries: the size drops to 0, and lookups return the
  // id.
  EXPECT_FALSE(table.Load(Fixture("locale_not_xml.xml")));
  EXPECT_EQ(table.Size(), 0u);
  EXPECT_EQ(table.Lookup(L"wnd_title"), L"wnd_title");
}

}  // namespace
