// The preferred adapter's address and the rank of each adapter, from sysfs-like trees.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "platform/network_adapters.h"
#include "report/mac_fetcher.h"
#include "tests/report/fed_hardware.h"
#include "tests/support/test_prefix.h"

namespace {

using orvo::test::FedAdapter;
using orvo::test::FedHardware;

using Mac = std::array<std::uint8_t, 6>;

// The ifindex values here are overwritten by Feed unless it is told to keep them. kPpp has no
// address, kLoopback has the loopback type 772, and kPciPpp combines the PPP type with a pci bus.
const FedAdapter kUsbNic{"enx001", "00:11:22:33:44:01", 1, "usb", false, 2};
const FedAdapter kPciNic{"enp0s31f6", "00:11:22:33:44:02", 1, "pci", false, 3};
const FedAdapter kWifi{"wlp2s0", "00:11:22:33:44:03", 1, "pci", true, 4};
const FedAdapter kBridge{"br0", "00:11:22:33:44:04", 1, "", false, 5};
const FedAdapter kPpp{"ppp0", "", 512, "", false, 6};
const FedAdapter kLoopback{"lo", "00:00:00:00:00:00", 772, "", false, 1};
const FedAdapter kPciPpp{"ppp1", "00:11:22:33:44:06", 512, "pci", false, 7};

struct MacCase {
  const char* name;
  std::vector<FedAdapter> adapters;
  Mac expected;
};

// The destructor unfeeds, so later tests probe the real hardware again.
class MacFetcherTest : public orvo::test::PrefixTest {
 protected:
  ~MacFetcherTest() override { orvo::test::UnfeedHardware(); }
  // In list order unless the kernel's indexes are kept.
  void Feed(std::vector<FedAdapter> adapters, bool keepIndexes = false) {
    // Indexes 2, 3, ... follow list order, so the first listed adapter comes first: {kWifi,
    // kUsbNic} get 2 and 3.
    if (!keepIndexes) {
      for (std::size_t i = 0; i < adapters.size(); ++i) adapters[i].ifindex = static_cast<unsigned>(i + 2);
    }
    FedHardware machine;
    machine.adapters = std::move(adapters);
    orvo::test::FeedHardware(machine, prefix_.root() / "sys");
  }
};

// Adapters are visited in list order. One replaces the current pick only when its rank is better:
// usb (rank 2) followed by pci (rank 0) ends on pci. The loopback-only case and the empty case
// both give the same fixed address.
TEST_F(MacFetcherTest, ChoosesTheAdapterAsTheRankRulesSay) {
  const std::vector<MacCase> cases = {
      {"usb first, pci second: pci replaces it", {kUsbNic, kPciNic}, {0, 0x11, 0x22, 0x33, 0x44, 0x02}},
      {"pci first stays", {kPciNic, kUsbNic}, {0, 0x11, 0x22, 0x33, 0x44, 0x02}},
      {"wireless (type 71) is taken first but never replaces", {kWifi, kUsbNic}, {0, 0x11, 0x22, 0x33, 0x44, 0x03}},
      {"a bridge first is replaced by a usb nic", {kBridge, kUsbNic}, {0, 0x11, 0x22, 0x33, 0x44, 0x01}},
      {"an interface without an address is passed over", {kPpp, kBridge}, {0, 0x11, 0x22, 0x33, 0x44, 0x04}},
      {"a ppp adapter of better rank replaces", {kUsbNic, kPciPpp}, {0, 0x11, 0x22, 0x33, 0x44, 0x06}},
      {"loopback is not an adapter", {kLoopback}, {0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 0x6F}},
      {"no adapters: the fallback address", {}, {0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 0x6F}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Feed(c.adapters);
    Mac mac{};
    // GetMac reports success even when it falls back to the fixed address.
    EXPECT_TRUE(KDMacID::CMacFetcher().GetMac(mac.data()));
    EXPECT_EQ(c.expected, mac);
  }
}

// Wired pci ranks 0, wireless 1, usb 2, and an interface without a device 3. Unknown, path-like
// and empty names also get 3.
TEST_F(MacFetcherTest, RankFollowsBusAndMedium) {
  Feed({kPciNic, kWifi, kUsbNic, kBridge});
  KDMacID::CMacFetcher fetcher;
  EXPECT_EQ(0, fetcher.GetAdapterRank("enp0s31f6"));
  EXPECT_EQ(1, fetcher.GetAdapterRank("wlp2s0"));
  EXPECT_EQ(2, fetcher.GetAdapterRank("enx001"));
  EXPECT_EQ(3, fetcher.GetAdapterRank("br0"));
  EXPECT_EQ(3, fetcher.GetAdapterRank("missing0"));
  EXPECT_EQ(3, fetcher.GetAdapterRank("../../etc"));
  EXPECT_EQ(3, fetcher.GetAdapterRank(""));
}

TEST_F(MacFetcherTest, ListFollowsTheKernelsInterfaceOrder) {
  // With the indexes kept, the list is ordered by ifindex: usb (2), pci (3), bridge (5). Loopback
  // (1) is left out, which leaves three entries.
  Feed({kBridge, kUsbNic, kLoopback, kPciNic}, true);  // ifindex 5, 2, 1, 3
  auto adapters = platform::GetAdaptersInfo();
  ASSERT_TRUE(adapters.has_value());
  ASSERT_EQ(3u, adapters->size());
  EXPECT_EQ("enx001", (*adapters)[0].name);
  EXPECT_EQ("enp0s31f6", (*adapters)[1].name);
  EXPECT_EQ("br0", (*adapters)[2].name);
  EXPECT_EQ(platform::kAdapterTypeEthernet, (*adapters)[0].type);
  auto connection = platform::GetAdapterConnection("enx001");
  ASSERT_TRUE(connection.has_value());
  EXPECT_EQ(1u, connection->mediaSubType);
  // Built from the bus and device folder names, uppercased and joined by a backslash: "usb" and
  // "enx001-device".
  EXPECT_EQ("USB\\ENX001-DEVICE", connection->pnpInstanceId);
}

TEST_F(MacFetcherTest, MalformedInterfaceFilesGiveNoAddressAndNoCrash) {
  Feed({kUsbNic});
  const auto interface = prefix_.root() / "sys" / "class" / "net" / "enx001";
  // Each address is malformed in its own way: a non-hex digit, five bytes, dashes, empty, or
  // non-ASCII bytes. Each must yield the fixed fallback address.
  for (const char* address : {"zz:11:22:33:44:55", "00:11:22:33:44", "00-11-22-33-44-55", "", "\xff\xfe"}) {
    SCOPED_TRACE(address);
    orvo::test::WriteHostFile(interface / "address", address);
    Mac mac{};
    KDMacID::CMacFetcher().GetMac(mac.data());
    EXPECT_EQ((Mac{0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 0x6F}), mac);
  }
  // A type file that does not parse as a number drops the interface from the list entirely.
  orvo::test::WriteHostFile(interface / "type", "ether\n");  // not a number: not an adapter
  auto adapters = platform::GetAdaptersInfo();
  ASSERT_TRUE(adapters.has_value());
  EXPECT_TRUE(adapters->empty());
}

// No tree is fed here, so the real interfaces are probed; only a non-zero address is required.
TEST(MacFetcherHostTest, ThisMachineYieldsAnAddress) {
  Mac mac{};
  EXPECT_TRUE(KDMacID::CMacFetcher().GetMac(mac.data()));
  EXPECT_NE(Mac{}, mac);
}

}  // namespace
