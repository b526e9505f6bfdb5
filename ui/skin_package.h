#pragma once
// The skin package: the zip archive of layouts, pictures and locale tables that travels in
// the executable as resource "ZIPRES" 133, handed to the UI engine before any window exists.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

// The package's resource, as the windows name it.
inline constexpr char kSkinResourceType[] = "ZIPRES";
inline constexpr int kSkinResourceId = 133;

// The executable's package with the configured locale (GlobalConfig::language): archive,
// resource folder (the executable's folder, with a trailing backslash), text table and
// language. Without the resource, or with an empty one, nothing is handed to the engine
// and no locale is loaded. True when the archive and the locale table were both loaded;
// each failure is logged, and the windows then show text ids or fail to be created.
bool LoadSkinPackage();

// The same with the package bytes and the locale id given. The bytes are not copied and
// must outlive the engine's archive. `package` nullopt stands for a missing resource.
// `error` receives the first failure.
bool LoadSkinPackage(std::optional<std::span<const std::uint8_t>> package, const std::wstring& localeId,
                     std::string* error = nullptr);
