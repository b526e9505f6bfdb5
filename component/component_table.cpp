/*
 * Holds the fixed table of components this installer knows, plus lookups over it. Each row ties an
 * id to its configuration switch, registry key and marker files; KnownComponents returns the rows
 * in table order, which the pipeline follows, and FindKnownComponent searches them by id.
 */
#include "component/component_info.h"

#include "config/global_config.h"

namespace {

constexpr const wchar_t* kMarketFiles[] = {L"Marvetta.exe", L"Jorn.dll"};
constexpr const wchar_t* kUiFiles[] = {L"tolk.exe", L"Quennel.exe"};
constexpr const wchar_t* kDiskFiles[] = {L"ostrel_data_disk.vdi", L"ostrel_sdcard_disk.vdi",
                                         L"ostrel_system_disk.vdi"};
constexpr const wchar_t* kRootfsFiles[] = {L"vexnode"};
constexpr const wchar_t* kHarrowFiles[] = {L"Harrowvisor.exe", L"HarrowSVC.exe"};

// Ids are not ascending, so order comes from the rows, not the ids. Ids 3 and 8 share one marker
// list but differ in key and switch.
const KnownComponent kComponents[] = {
    {7, &GlobalConfig::installMarket, L"Software\\Vormak\\Plexmoor\\Marvetta", kMarketFiles},
    {1, &GlobalConfig::installUI, L"Software\\Vormak\\Plexmoor\\UI", kUiFiles},
    {3, &GlobalConfig::installVDI, L"Software\\Vormak\\Plexmoor\\VDI_0", kDiskFiles},
    {8, &GlobalConfig::installVDI71, L"Software\\Vormak\\Plexmoor\\VDI_100", kDiskFiles},
    {10, &GlobalConfig::installRootfs, L"Software\\Vormak\\Plexmoor\\Zeph_Rootfs", kRootfsFiles},
    {2, &GlobalConfig::installHarrow, L"Software\\AndroidHarrow", kHarrowFiles},
};

}  // namespace

std::span<const KnownComponent> KnownComponents() { return kComponents; }

// Linear search; the six ids are distinct, so at most one row matches.
const KnownComponent* FindKnownComponent(std::int32_t id) {
  for (const auto& component : kComponents) {
    if (component.id == id) return &component;
  }
  return nullptr;
}
