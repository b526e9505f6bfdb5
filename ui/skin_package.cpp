/*
 * Loads the skin package into the UI engine. The overload without arguments finds the executable's
 * resource and the configured language. The overload with arguments sets the archive, resource
 * folder, text table and language. It keeps going after a failed archive, so the folder and
 * language are still set, and it logs each failure.
 */
#include "ui/skin_package.h"

#include "config/global_config.h"
#include "log/logger.h"
#include "platform/module_path.h"
#include "platform/resources.h"
#include "platform/text.h"
#include "uiengine/resources.h"

namespace {

constexpr const char* kModule = "Window";

// Always logs, but stores only the first reason in `error`, and returns false so callers can
// assign it to ok.
bool Fail(std::string* error, const std::string& reason) {
  LOG_ERROR(kModule) << reason;
  if (error && error->empty()) *error = reason;
  return false;
}

}  // namespace

bool LoadSkinPackage() {
  const auto package = platform::FindResource(kSkinResourceType, kSkinResourceId);
  // The configuration is built only when there is a package to load a locale from.
  if (!package || package->empty()) return LoadSkinPackage(package, std::wstring());
  return LoadSkinPackage(package, GlobalConfig::Instance().language);
}

bool LoadSkinPackage(std::optional<std::span<const std::uint8_t>> package, const std::wstring& localeId,
                     std::string* error) {
  if (!package || package->empty()) {
    return Fail(error, "skin package: resource ZIPRES " + std::to_string(kSkinResourceId) + " is missing or empty");
  }
  bool ok = true;
  std::string reason;
  if (!uiengine::Resources::SetArchive(*package, &reason)) {
    ok = Fail(error, "skin package: not a readable zip archive: " + reason);
  }

  const std::wstring module = platform::GetModuleFileName();
  // The folder keeps the trailing backslash: a module path "C:\app\setup.exe" gives "C:\app\".
  // With no backslash it is empty.
  const std::size_t slash = module.rfind(L'\\');
  uiengine::Resources::SetResourceFolder(slash == std::wstring::npos ? std::wstring() : module.substr(0, slash + 1));

  // Whatever an earlier load left: a locale that cannot be read leaves every text an id.
  uiengine::Resources::Texts().Clear();
  // A locale id L"en" reads "locale/en.xml" from the archive.
  const std::string locale = "locale/" + platform::WideToUtf8(localeId) + ".xml";
  reason.clear();
  if (const auto xml = uiengine::Resources::Read(locale, &reason)) {
    if (!uiengine::Resources::Texts().Load(
            std::string_view(reinterpret_cast<const char*>(xml->data()), xml->size()))) {
      ok = Fail(error, "skin package: " + locale + " is not a well-formed locale file");
    }
  } else if (ok) {
    ok = Fail(error, "skin package: " + locale + ": " + reason);
  }
  // Set even when the locale failed to load.
  uiengine::Resources::SetLanguage(platform::WideToUtf8(localeId));
  return ok;
}
