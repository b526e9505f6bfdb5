#include "tools/distserver/catalog.h"

#include <algorithm>
#include <fstream>
#include <system_error>

#include "platform/md5.h"
#include "tools/distserver/markup.h"
#include "tools/standins/block.h"
#include "tools/standins/components.h"

namespace distserver {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Writes head, filler up to `size` bytes in all, then tail; the MD5 of what was written.
std::optional<std::string> WritePackage(const fs::path& path, const std::string& head, const std::string& tail,
                                        std::uint64_t size) {
  // Filler is 1 MiB built once per process by a shift-and-xor generator from a fixed seed, so
  // every package and every run gets the same padding bytes.
  static const std::string filler = [] {
    std::string bytes(1 << 20, '\0');
    std::uint32_t x = 0x9E3779B9u;
    for (auto& b : bytes) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      b = static_cast<char>(x);
    }
    return bytes;
  }();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  platform::Md5 md5;
  auto put = [&](const char* data, std::size_t n) {
    out.write(data, static_cast<std::streamsize>(n));
    md5.Update(data, n);
  };
  put(head.data(), head.size());
  // Padding fills the gap to `size`: head 300 bytes, tail 100 and size 1000 give 600 filler bytes.
  // When head and tail already reach `size`, nothing is added and the file is longer than asked.
  std::uint64_t padding = size > head.size() + tail.size() ? size - head.size() - tail.size() : 0;
  // The loop stops once the stream fails; the flush check below then reports the failure.
  while (padding > 0 && out) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(padding, filler.size()));
    put(filler.data(), n);
    padding -= n;
  }
  put(tail.data(), tail.size());
  // The digest covers exactly the bytes handed to write, so it is returned only when the stream
  // did not fail.
  if (!out.flush()) return std::nullopt;
  return platform::HexDigest(md5.Final());
}

}  // namespace

std::optional<Catalog> BuildCatalog(const Config& config, const fs::path& folder, std::string* error) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    *error = "cannot make " + folder.string() + ": " + ec.message();
    return std::nullopt;
  }
  const auto image = standins::ReadImage(config.standin, error);
  if (!image) return std::nullopt;

  Catalog catalog;
  catalog.manifest = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<ComponentList>\n";
  for (const auto& component : config.components) {
    const auto* row = standins::FindComponent(component.id);
    // A component whose id the table lacks gets no package and no Item.
    if (!row) continue;
    Package package;
    package.id = component.id;
    package.name = std::string(row->folder) + "_setup.exe";
    package.urlPath = std::string(kPackagePathPrefix) + std::string(row->folder) + "/" + package.name;
    package.file = folder / package.name;
    package.fault = component.download;
    package.cutAt = component.cutAt;
    const std::string version =
        component.version.empty() ? "1.0." + std::to_string(component.id) : component.version;
    const std::uint64_t size = component.size.value_or(config.defaultSize);
    const std::string regKey = component.regKey.empty() ? std::string(row->key) : component.regKey;

    std::optional<std::string> md5;
    // An unrunnable package is plain text with no image or behaviour block, still padded to size.
    if (component.download == PackageFault::Unrunnable) {
      md5 = WritePackage(package.file, "This package is not a program.\n", "", size);
    } else {
      json installer{{"key", regKey},
                     {"files", row->files},
                     {"version", version},
                     {"exitCode", component.installerExit},
                     {"unrunnable", component.installerUnrunnable},
                     {"componentId", component.id}};
      json behaviour{{"role", "package"},
                     {"exitCode", component.packageExit},
                     {"leaveInstaller", component.leaveInstaller},
                     {"installer", installer}};
      // The image comes first and the block describing the package and its installer goes after
      // the filler; the block is made knowing the image's size.
      md5 = WritePackage(package.file, *image, standins::MakeBlock(behaviour, image->size()), size);
    }
    if (!md5) {
      *error = "cannot write " + package.file.string();
      return std::nullopt;
    }
    package.md5 = *md5;
    package.size = fs::file_size(package.file, ec);
    fs::permissions(package.file, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add, ec);

    // DL_ID is 1000 plus the id (1007 for component 7). filesize may be overridden by
    // declaredSize, while hash always comes from the built file.
    const std::vector<std::pair<std::string, std::string>> attributes = {
        {"id", std::to_string(component.id)},
        {"name", component.fileName.empty() ? package.name : component.fileName},
        {"localaddpath", component.localAddPath.empty() ? std::string(row->folder) : component.localAddPath},
        {"installInX86", "1"},
        {"installInX64", "1"},
        {"writePathToRegKey", regKey},
        {"DL_ID", std::to_string(1000 + component.id)},
        {"hash", package.md5},
        {"filesize", std::to_string(component.declaredSize.value_or(package.size))},
        {"url", std::string("https://") + kContentHost + package.urlPath},
        {"version", version}};
    catalog.manifest += "  <Item";
    for (const auto& [name, value] : attributes) {
      // Attributes named in the component's omit list are left out of its Item.
      if (std::find(component.omit.begin(), component.omit.end(), name) != component.omit.end()) continue;
      catalog.manifest += " " + name + "=\"" + MarkupEscape(value) + "\"";
    }
    catalog.manifest += " />\n";
    catalog.packages.push_back(std::move(package));
  }
  catalog.manifest += "</ComponentList>\n";
  return catalog;
}

}  // namespace distserver
