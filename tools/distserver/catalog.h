#pragma once
// The sample set the server offers: one package file per component, written to disk at
// start-up from the stand-in program, and the manifest that lists them with their digests.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tools/distserver/config.h"

namespace distserver {

inline constexpr char kManifestHost[] = "manifest.orvo.example";
inline constexpr char kContentHost[] = "content.orvo.example";
inline constexpr char kReportHost[] = "report.orvo.example";
inline constexpr char kPrimaryManifestPath[] = "/downloads/xml/compoment.xml";
inline constexpr char kFallbackManifestPath[] = "/open/qelt/xml/compoment.xml";
inline constexpr char kPackagePathPrefix[] = "/packages/";

struct Package {
  int id = 0;
  std::string name;     // the file name in the manifest
  std::string urlPath;  // on the content host
  std::filesystem::path file;
  std::uint64_t size = 0;
  std::string md5;  // of the file as built; a corrupt package is served differently
  PackageFault fault = PackageFault::None;
  std::optional<std::uint64_t> cutAt;  // where a cut or stalled answer breaks off; absent: half-way
};

struct Catalog {
  std::vector<Package> packages;
  std::string manifest;  // the XML text
};

// Writes the packages into `folder` (created) and makes the manifest.
std::optional<Catalog> BuildCatalog(const Config& config, const std::filesystem::path& folder, std::string* error);

}  // namespace distserver
