/*
 * Chooses one adapter address from the platform's adapter list, ranking each adapter by its
 * connection's media subtype and bus, and ends with a constant address when nothing nonzero was
 * found.
 */
#include "report/mac_fetcher.h"

#include <algorithm>
#include <cstring>

#include "platform/network_adapters.h"

namespace KDMacID {

namespace {

constexpr std::uint32_t kMediaSubTypeWired = 1;
constexpr std::uint32_t kMediaSubTypeWireless = 2;

bool AllZero(const std::uint8_t address[6]) {
  return std::all_of(address, address + 6, [](std::uint8_t b) { return b == 0; });
}

}  // namespace

int CMacFetcher::GetAdapterRank(const std::string& adapterName) {
  auto connection = platform::GetAdapterConnection(adapterName);
  // An adapter whose connection cannot be looked up ranks like an unknown medium.
  if (!connection) return 3;
  const bool pci = connection->pnpInstanceId.starts_with("PCI");
  if (connection->mediaSubType == kMediaSubTypeWired && pci) return 0;
  if (connection->mediaSubType == kMediaSubTypeWireless) return 1;
  if (connection->mediaSubType == kMediaSubTypeWired) return 2;
  return 3;
}

bool CMacFetcher::GetMac(std::uint8_t address[6]) {
  std::memset(address, 0, 6);
  if (auto adapters = platform::GetAdaptersInfo()) {
    int bestRank = 3;
    for (const auto& adapter : *adapters) {
      const int rank = GetAdapterRank(adapter.name);
      const bool wiredType =
          adapter.type == platform::kAdapterTypeEthernet || adapter.type == platform::kAdapterTypePpp;
      // While the address is still all zero, any adapter is copied, so an adapter with a zero
      // address lets the next one in. Because bestRank starts at 3, a later rank-3 adapter never
      // replaces an earlier one.
      if (AllZero(address) || (wiredType && rank < bestRank)) {
        std::memcpy(address, adapter.address.data(), 6);
        bestRank = rank;
      }
    }
  }
  // NetBIOS has no counterpart on this host and yields nothing.
  if (AllZero(address)) std::memcpy(address, kFallbackMac.data(), 6);
  return true;
}

}  // namespace KDMacID
