// The skin package: the archive's central directory, then every entry it lists read whole.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "uiengine/zip_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string error;
  const auto archive = uiengine::ZipArchive::Open(std::span<const std::uint8_t>(data, size), &error);
  if (!archive) {
    if (error.empty()) __builtin_trap();  // a refusal always gives its reason
    return 0;
  }
  for (const std::string& name : archive->Names()) {
    if (!archive->Contains(name)) __builtin_trap();
    error.clear();
    const auto bytes = archive->Read(name, &error);
    if (!bytes && error.empty()) __builtin_trap();
  }
  (void)archive->Read("orvodownloader.xml");
  return 0;
}
