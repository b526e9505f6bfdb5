// Layout files to control trees: placement, attributes, and the layouts that are refused.
#include <gtest/gtest.h>

#include <map>

#include "tests/uiengine/core_test_skin.h"
#include "uiengine/layout_loader.h"

namespace uiengine {
namespace {

using test::DataDir;
using orvo::test::ReadHostFile;

std::map<std::string, Rect> PlaceAll(const std::string& file) {
  std::string error;
  auto doc = LoadLayout(ReadHostFile(DataDir() / "layout" / file), &error);
  EXPECT_TRUE(doc) << file << ": " << error;
  std::map<std::string, Rect> placed;
  if (!doc) return placed;
  doc->root->SetPos(Rect{0, 0, doc->size.width, doc->size.height});
  VisitControls(*doc->root, [&](Control& c) {
    if (!c.GetName().empty()) placed[c.GetName()] = c.GetPos();
    return true;
  });
  return placed;
}

TEST(EngineLayout, PlacesChildrenAsTheLayoutSays) {
  struct Case {
    const char* file;
    std::map<std::string, Rect> expected;
  };
  const Case cases[] = {
      // Fixed heights kept, the two flexible children share the 70 pixels left.
      {"vertical_fixed_and_shared.xml",
       {{"a", {0, 0, 100, 20}}, {"b", {0, 20, 100, 55}}, {"c", {0, 55, 100, 90}}, {"d", {0, 90, 100, 100}}}},
      // The inset shrinks the inner box, childpadding sits between children only.
      {"horizontal_inset_childpadding.xml",
       {{"a", {10, 5, 40, 45}}, {"b", {44, 5, 115, 45}}, {"c", {119, 5, 190, 45}}}},
      // The hidden child takes neither space nor padding; the odd pixel goes to the last.
      {"hidden_child_takes_no_space.xml", {{"a", {0, 0, 100, 42}}, {"c", {0, 47, 100, 90}}, {"hidden", {0, 0, 0, 0}}}},
      // A fixed size across is centred in what the padding leaves; padding also moves along.
      {"fixed_across_centred.xml", {{"a", {0, 15, 20, 25}}, {"b", {20, 21, 40, 31}}, {"c", {45, 0, 55, 40}}}},
      {"nested_padding.xml",
       {{"row", {5, 5, 95, 45}},
        {"r1", {5, 5, 35, 45}},
        {"r2", {35, 5, 65, 45}},
        {"r3", {65, 5, 95, 45}},
        {"rest", {0, 50, 100, 100}}}},
      // Fixed sizes larger than the room: the flexible child gets nothing, the last runs past.
      {"fixed_overflow.xml", {{"big", {0, 0, 50, 40}}, {"squeezed", {0, 40, 50, 40}}, {"past", {0, 40, 50, 60}}}},
      // 40 children of the largest sizes reach past int along the row: edges stop at 2^28.
      {"many_large_children.xml", {{"first", {16777216, 0, 33554432, 10}}, {"last", {268435456, 0, 268435456, 10}}}},
  };
  for (const Case& c : cases) {
    auto placed = PlaceAll(c.file);
    for (const auto& [name, rect] : c.expected) {
      ASSERT_TRUE(placed.contains(name)) << c.file << ": " << name;
      const Rect& got = placed[name];
      EXPECT_EQ(got, rect) << c.file << ": " << name << " is " << got.left << "," << got.top << "," << got.right << ","
                           << got.bottom;
    }
  }
}

// Blanks around a number are ignored wherever a layout gives one: in the window's and the
// fonts' attributes, in a control's single numbers and in its lists.
TEST(EngineLayout, NumbersMayHaveBlanksAroundThem) {
  std::string error;
  const auto doc = LoadLayout(ReadHostFile(DataDir() / "layout" / "blanks_around_numbers.xml"), &error);
  ASSERT_TRUE(doc) << error;
  EXPECT_EQ(doc->size, (Size{100, 100}));
  EXPECT_EQ(doc->borderSize, 1);
  EXPECT_EQ(doc->caption, (Rect{0, 0, 0, 20}));
  ASSERT_TRUE(doc->fonts.contains(2));
  EXPECT_EQ(doc->fonts.at(2).pixelSize, 13);
  const std::map<std::string, Rect> expected = {
      {"a", {0, 0, 100, 20}}, {"row", {1, 22, 97, 62}}, {"r1", {1, 22, 31, 62}}, {"r2", {31, 22, 97, 62}},
      {"rest", {0, 66, 100, 100}}};
  EXPECT_EQ(PlaceAll("blanks_around_numbers.xml"), expected);
}

TEST(EngineLayout, RefusesBrokenLayoutsWithAReason) {
  const std::pair<const char*, const char*> cases[] = {
      {"not_well_formed.xml", "not well-formed"},
      {"root_not_window.xml", "<Window>"},
      {"no_size.xml", "size"},
      {"unknown_element.xml", "<Slider>"},
      {"bad_value.xml", "width=\"wide\""},
      {"value_out_of_range.xml", "width=\"16777217\""},
      {"window_too_large.xml", "larger than 8192"},
      {"undeclared_font.xml", "font 3"},
      {"undeclared_style.xml", "style \"nothing\""},
      {"two_roots.xml", "more than one root"},
      {"children_in_leaf.xml", "cannot hold"},
      {"no_control.xml", "no control"},
  };
  for (const auto& [file, reason] : cases) {
    std::string error;
    EXPECT_FALSE(LoadLayout(ReadHostFile(DataDir() / "broken" / file), &error)) << file;
    EXPECT_NE(error.find(reason), std::string::npos) << file << ": " << error;
  }
}

TEST(EngineLayout, ACustomFactoryMakesUnknownElements) {
  auto xml = ReadHostFile(DataDir() / "broken" / "unknown_element.xml");
  auto doc = LoadLayout(xml, nullptr, [](std::string_view kind) -> std::shared_ptr<Control> {
    return kind == "Slider" ? std::make_shared<Label>() : nullptr;
  });
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->root->Children()->at(0)->GetName(), "s");
}

class EngineAttributes : public test::SkinTest {};

TEST_F(EngineAttributes, StyleFirstThenOwnAttributesUnknownOnesIgnored) {
  test::RecordingWindow window("layouts/attributes.xml");
  ASSERT_TRUE(window.Create(nullptr, L"attributes")) << window.LastError();

  auto* styled = window.FindControl<Label>("styled");
  ASSERT_NE(styled, nullptr);
  TextStyle style = styled->GetTextStyle();
  EXPECT_EQ(style.color, (Color{0xFF, 0x10, 0x20, 0x30}));  // from the style
  EXPECT_TRUE(style.endEllipsis);
  EXPECT_EQ(style.align, HAlign::Center);  // its own attribute wins over the style's "right"
  EXPECT_EQ(style.font.pixelSize, 16);
  EXPECT_TRUE(style.font.bold);

  auto* hidden = window.FindControl("hidden");
  ASSERT_NE(hidden, nullptr);
  EXPECT_FALSE(hidden->IsVisible());
  EXPECT_EQ(window.ControlAt(Point{1, 1}), window.FindControl("styled"));

  auto* bar = window.FindControl<Progress>("bar");
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->GetMin(), 10);
  EXPECT_EQ(bar->GetMax(), 20);
  EXPECT_EQ(bar->GetValue(), 15);
  bar->SetValue(99);
  EXPECT_EQ(bar->GetValue(), 20);

  EXPECT_TRUE(window.FindControl<Option>("opt")->IsSelected());
  EXPECT_TRUE(window.FindControl<Edit>("readonly_edit")->IsReadOnly());
  EXPECT_TRUE(window.FindControl<RichEdit>("rich")->GetTextStyle().wrap);
  EXPECT_EQ(window.FindControl<Button>("styled"), nullptr);  // typed lookup checks the kind
  EXPECT_EQ(window.FindControl("absent"), nullptr);
}

TEST_F(EngineAttributes, ResourceTextIsLookedUpWhenRead) {
  test::RecordingWindow window("layouts/attributes.xml");
  ASSERT_TRUE(window.Create(nullptr, L"attributes")) << window.LastError();
  auto* styled = window.FindControl("styled");
  EXPECT_EQ(styled->GetText(), L"wnd_title");  // no locale yet: the id itself

  ASSERT_TRUE(Resources::Texts().Load(R"(<Locale><Text id="wnd_title" value="Установка"/></Locale>)"));
  EXPECT_EQ(styled->GetText(), L"Установка");
  EXPECT_EQ(styled->GetRawText(), L"wnd_title");
  EXPECT_EQ(window.FindControl("hidden")->GetText(), L"x");  // not a resource text
}

TEST_F(EngineAttributes, CreateFailsCleanlyOnAMissingOrBrokenLayout) {
  for (const char* layout : {"layouts/broken.xml", "layouts/absent.xml", ""}) {
    test::RecordingWindow window(layout);
    EXPECT_FALSE(window.Create(nullptr, L"broken")) << layout;
    EXPECT_FALSE(window.IsCreated());
    EXPECT_EQ(window.Native(), nullptr);
    EXPECT_NE(window.LastError().find(layout), std::string::npos) << window.LastError();
    EXPECT_EQ(window.ShowModal(), -1);  // nothing to run
    EXPECT_FALSE(window.PostMessage(1124));
    EXPECT_TRUE(window.events.empty());
  }
}

TEST_F(EngineAttributes, ResourcesRefuseANonZipAndCacheImages) {
  static const std::uint8_t notZip[] = {'n', 'o', 't', ' ', 'a', ' ', 'z', 'i', 'p'};
  std::string error;
  EXPECT_FALSE(Resources::SetArchive(notZip, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(Resources::HasArchive());  // the earlier archive is gone too
  EXPECT_FALSE(Resources::Contains("layouts/main.xml"));
  EXPECT_EQ(Resources::GetImage("img/red.png"), nullptr);

  ASSERT_TRUE(Resources::SetArchive(test::SkinZip()));
  EXPECT_TRUE(Resources::Contains("layouts/main.xml"));
  auto red = Resources::GetImage("img/red.png");
  ASSERT_NE(red, nullptr);
  EXPECT_EQ(red->GetSize(), (Size{4, 4}));
  EXPECT_EQ(Resources::GetImage("img/red.png"), red);  // decoded once
  EXPECT_EQ(Resources::GetImage("img/not_png.png"), nullptr);
  EXPECT_EQ(Resources::GetImage("img/missing.png"), nullptr);
}

TEST_F(EngineAttributes, BackendIsHeadlessWhenToldOrWhenTheFactoryHasNone) {
  int made = 0;
  Resources::SetBackendFactory([&]() -> std::unique_ptr<Backend> {
    ++made;
    return nullptr;  // as CreateX11Backend does without a display
  });
  auto backend = Resources::CreateBackend();
  EXPECT_NE(dynamic_cast<HeadlessBackend*>(backend.get()), nullptr);
  EXPECT_EQ(made, 1);

  ASSERT_EQ(setenv("ORVO_UI_BACKEND", "headless", 1), 0);
  backend = Resources::CreateBackend();
  unsetenv("ORVO_UI_BACKEND");
  EXPECT_NE(dynamic_cast<HeadlessBackend*>(backend.get()), nullptr);
  EXPECT_EQ(made, 1);  // not asked
}

}  // namespace
}  // namespace uiengine
