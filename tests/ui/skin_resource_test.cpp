// The installer's own load: the package linked into the executable as ZIPRES 133 (this
// test's executable carries it), in the language the configuration chose.
#include <gtest/gtest.h>

#include "config/global_config.h"
#include "platform/registry_key.h"
#include "platform/resources.h"
#include "tests/ui/ui_test_support.h"
#include "ui/message_box.h"
#include "ui/skin_package.h"

namespace orvo::test {
namespace {

using uiengine::Resources;

class SkinResource : public UiTest {};

TEST_F(SkinResource, LoadsTheLinkedPackageInTheConfiguredLanguage) {
  RegistryKey user;
  ASSERT_EQ(user.Create(platform::HKEY_CURRENT_USER, kProductKey), 0);
  ASSERT_EQ(user.WriteString(L"UserLanguage", L"ko"), 0);
  ASSERT_EQ(GlobalConfig::Instance().language, L"ko");

  ASSERT_TRUE(LoadSkinPackage());
  const auto linked = platform::FindResource(kSkinResourceType, kSkinResourceId);
  ASSERT_TRUE(linked);
  EXPECT_EQ(Bytes(linked->begin(), linked->end()), BuiltSkin());
  EXPECT_TRUE(Resources::HasArchive());
  EXPECT_EQ(Resources::Language(), "ko");
  EXPECT_EQ(Resources::Lookup(L"text_ok"), L"\uD655\uC778");  // 확인
  EXPECT_EQ(Resources::ResourceFolder().back(), L'\\');

  CMessageBox box;
  EXPECT_TRUE(box.Prepare(nullptr, Resources::Lookup(L"error_invalid_path"), Resources::Lookup(L"error_wnd_title"),
                          Resources::Lookup(L"text_ok"), L""))
      << box.LastError();
}

}  // namespace
}  // namespace orvo::test
