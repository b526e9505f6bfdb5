#pragma once
// The platform's six components as the installer detects them: id, the folder name used in
// the manifest, the registry key under HKEY_LOCAL_MACHINE, and the files that must exist in
// the install folder. Row order is the installer's order.
#include <array>
#include <string_view>
#include <vector>

namespace standins {

struct ComponentRow {
  int id;
  std::string_view folder;  // "localaddpath"
  std::string_view key;     // under HKEY_LOCAL_MACHINE
  std::vector<std::string_view> files;
};

inline const std::array<ComponentRow, 6>& ComponentTable() {
  static const std::array<ComponentRow, 6> table{{
      {7, "Marvetta", "Software\\Vormak\\Plexmoor\\Marvetta", {"Marvetta.exe", "Jorn.dll"}},
      {1, "UI", "Software\\Vormak\\Plexmoor\\UI", {"tolk.exe", "Quennel.exe"}},
      {3, "VDI_0", "Software\\Vormak\\Plexmoor\\VDI_0",
       {"ostrel_data_disk.vdi", "ostrel_sdcard_disk.vdi", "ostrel_system_disk.vdi"}},
      {8, "VDI_100", "Software\\Vormak\\Plexmoor\\VDI_100",
       {"ostrel_data_disk.vdi", "ostrel_sdcard_disk.vdi", "ostrel_system_disk.vdi"}},
      {10, "Zeph_Rootfs", "Software\\Vormak\\Plexmoor\\Zeph_Rootfs", {"vexnode"}},
      {2, "Harrow", "Software\\AndroidHarrow", {"Harrowvisor.exe", "HarrowSVC.exe"}},
  }};
  return table;
}

inline const ComponentRow* FindComponent(int id) {
  for (const auto& row : ComponentTable()) {
    if (row.id == id) return &row;
  }
  return nullptr;
}

// The file of the component that is the platform's front end (a stand-in that records how it
// was started); the other files are plain data.
inline constexpr std::string_view kFrontEndFile = "Marvetta.exe";

}  // namespace standins
