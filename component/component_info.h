#pragma once
// The records the pipeline passes along: one manifest component, what detection found of
// it, and the fixed table of the components this installer knows.
#include <cstdint>
#include <span>
#include <string>

class GlobalConfig;

struct ComponentInfo {
  std::int32_t id = 0;
  std::wstring name;  // file name of the downloaded package; the component's name in logs
  std::wstring localAddPath;
  bool installInX86 = false;
  bool installInX64 = false;
  std::wstring writePathToRegKey;  // below HKEY_LOCAL_MACHINE
  std::uint64_t dlId = 0;
  std::wstring hash;  // MD5 of the package, hexadecimal, compared ignoring case
  std::uint64_t fileSize = 0;
  std::wstring url;
  std::wstring version;
  std::wstring downloadFolder;  // set by the download step
  std::wstring localFile;       // set once the package is present and verified
};

struct ComponentLocalInfo {
  std::int32_t id = 0;
  bool installed = false;
  std::wstring version;
  std::wstring installPath;
};

// One row of the component table. The row order is the order of detection, download and
// installation.
struct KnownComponent {
  std::int32_t id;
  bool GlobalConfig::*enabled;  // the payload switch
  const wchar_t* registryKey;   // below HKEY_LOCAL_MACHINE
  std::span<const wchar_t* const> files;  // marker files under "InstallPath"
};
std::span<const KnownComponent> KnownComponents();
// The row of `id`, or nullptr.
const KnownComponent* FindKnownComponent(std::int32_t id);
