#include "platform/win32/windows_api.h"

#include "platform/resources.h"

#include <string>

// The executable's own resource section, compiled in by windres.

namespace platform {

// The Linux build registers its resources from generated sources; here the resource
// compiler has put them in the image, so a registration has nothing to do.
detail::ResourceRegistrar::ResourceRegistrar(const char*, int, const std::uint8_t*, const std::uint8_t*) {}

std::optional<std::span<const std::uint8_t>> FindResource(std::string_view type, int id) {
  // Type names are ASCII ("ZIPRES", "CUSTOM"); anything else names no resource.
  std::wstring typeName;
  for (char c : type) {
    if (static_cast<unsigned char>(c) >= 0x80 || c == '\0') return std::nullopt;
    typeName.push_back(static_cast<wchar_t>(c));
  }
  if (typeName.empty() || id <= 0 || id > 0xFFFF) return std::nullopt;
  HRSRC info = ::FindResourceW(nullptr, MAKEINTRESOURCEW(id), typeName.c_str());
  if (info == nullptr) return std::nullopt;
  HGLOBAL loaded = ::LoadResource(nullptr, info);
  if (loaded == nullptr) return std::nullopt;
  const void* bytes = ::LockResource(loaded);
  const ::DWORD size = ::SizeofResource(nullptr, info);
  if (bytes == nullptr) return std::nullopt;
  // Resources stay mapped with the image for the life of the process.
  return std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(bytes), static_cast<std::size_t>(size));
}

}  // namespace platform
