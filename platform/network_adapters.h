#pragma once
// The network adapter list (GetAdaptersInfo) and each adapter's connection record in the
// network class key (MediaSubType, PnpInstanceID), as the machine id reads them.
//
// Linux: the kernel's network interfaces (/sys/class/net) in interface-index order,
// loopback left out as Windows leaves it out. Type: Ethernet 6, PPP 23, wireless 71,
// anything else 1. Connection: a wireless interface is MediaSubType 2; a wired one backed
// by a device is MediaSubType 1 with an instance id naming the device's bus ("PCI\...",
// "USB\..."); an interface with no device behind it (bridge, veth, tunnel) has no record.
// NetBIOS has no counterpart here.
//
// Seam: tests point the probe at a folder laid out like /sys/class/net.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

inline constexpr std::uint32_t kAdapterTypeOther = 1;
inline constexpr std::uint32_t kAdapterTypeEthernet = 6;
inline constexpr std::uint32_t kAdapterTypePpp = 23;
inline constexpr std::uint32_t kAdapterTypeWireless = 71;

struct NetworkAdapter {
  std::string name;
  std::array<std::uint8_t, 6> address{};  // all zero when the interface has none of 6 bytes
  std::uint32_t type = kAdapterTypeOther;
};

struct AdapterConnection {
  std::uint32_t mediaSubType = 0;
  std::string pnpInstanceId;
};

// nullopt when the list cannot be read at all.
std::optional<std::vector<NetworkAdapter>> GetAdaptersInfo();
// nullopt when the adapter has no record (or its values cannot be read).
std::optional<AdapterConnection> GetAdapterConnection(std::string_view adapterName);

// Reads adapters from `classNet` instead of /sys/class/net; an empty path restores it.
void UseNetworkSysfsForTesting(const std::filesystem::path& classNet);

}  // namespace platform
