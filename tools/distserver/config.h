#pragma once
// What the server is told to do: from a JSON file (--config) and the command line, the
// command line winning. See tools/distserver/README.md for the keys.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace distserver {

// How one manifest address answers.
enum class ManifestFault { None, Refuse, NotFound, ServerError, Empty, BadXml, Stall };
// How one package is served.
enum class PackageFault { None, Cut, Stall, Corrupt, Missing, Unrunnable };

struct ComponentConfig {
  int id = 0;
  std::optional<std::uint64_t> size;  // absent: the server's default size
  PackageFault download = PackageFault::None;
  // Where a cut or stalled package breaks off, in bytes sent; absent: half-way.
  std::optional<std::uint64_t> cutAt;
  std::uint32_t packageExit = 0;
  bool leaveInstaller = true;
  std::uint32_t installerExit = 0;
  bool installerUnrunnable = false;
  std::string version;              // empty: "1.0.<id>"
  std::vector<std::string> omit;    // manifest attributes left out of this component's Item
  std::string regKey;               // empty: the component table's registry key
  // What the manifest's Item says, when it should not tell the truth: its "localaddpath",
  // its "name" (the package is still served under its own name) and its "filesize".
  std::string localAddPath;
  std::string fileName;
  std::optional<std::uint64_t> declaredSize;
};

struct Config {
  ManifestFault primary = ManifestFault::None;
  ManifestFault fallback = ManifestFault::None;
  int stallSeconds = 5;
  int timeLimit = 600;
  std::uint16_t port = 0;
  // The dashboard's plain-HTTP port on 127.0.0.1 (0: any free port); absent: none.
  std::optional<std::uint16_t> dashboardPort;
  std::uint64_t defaultSize = 0;  // 0: the smallest a package can be
  std::vector<ComponentConfig> components;  // in the installer's order
  std::vector<std::filesystem::path> prefixes;
  std::filesystem::path readyFile;
  std::filesystem::path dataDir;
  std::filesystem::path db;
  std::filesystem::path standin;
};

// Applies a JSON object to the configuration; false with *error for an unknown key or a bad
// value.
bool ApplyJson(const nlohmann::json& json, Config* config, std::string* error);
// "7:download=cut,packageExit=5" and the like: adds or updates one component.
bool ApplyComponentOption(const std::string& text, Config* config, std::string* error);
bool ParseManifestFault(const std::string& text, ManifestFault* fault);
// "4096", "64K", "512M", "1G".
bool ParseSize(const std::string& text, std::uint64_t* size);
// The six components when none was named; puts them in the installer's order.
void Finish(Config* config);

}  // namespace distserver
