#pragma once
// The preferred network adapter's address, one factor of the machine id. Logs nothing,
// throws nothing, always yields an address.
#include <array>
#include <cstdint>
#include <string>

namespace KDMacID {

inline constexpr std::array<std::uint8_t, 6> kFallbackMac = {0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 0x6F};

class CMacFetcher {
 public:
  virtual ~CMacFetcher() = default;

  // The first adapter of the list whatever its type, replaced by a later Ethernet or PPP
  // adapter of strictly better rank; then NetBIOS (nothing on this host); then the
  // fallback address. Always true.
  bool GetMac(std::uint8_t address[6]);

  // 0 wired on a PCI bus, 1 wireless, 2 wired on another bus, 3 anything else or unknown.
  int GetAdapterRank(const std::string& adapterName);
};

}  // namespace KDMacID
