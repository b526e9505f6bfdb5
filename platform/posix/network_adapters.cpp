#include "platform/network_adapters.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <system_error>

#include "platform/posix/sysfs_text.h"

namespace platform {

namespace {

constexpr unsigned kArpEther = 1;
constexpr unsigned kArpPpp = 512;
constexpr unsigned kArpLoopback = 772;

std::mutex g_rootMutex;
std::filesystem::path g_classNet;  // empty: the kernel's

std::filesystem::path ClassNet() {
  std::lock_guard lock(g_rootMutex);
  return g_classNet.empty() ? std::filesystem::path("/sys/class/net") : g_classNet;
}

bool IsWireless(const std::filesystem::path& interface) {
  std::error_code ec;
  return std::filesystem::exists(interface / "wireless", ec) || std::filesystem::exists(interface / "phy80211", ec);
}

// "aa:bb:cc:dd:ee:ff"; anything else (no address, a longer hardware address) gives zeros.
std::array<std::uint8_t, 6> ParseAddress(const std::string& text) {
  std::array<std::uint8_t, 6> address{};
  if (text.size() != 17) return {};
  for (std::size_t i = 0; i < 6; ++i) {
    unsigned value = 0;
    for (std::size_t k = 0; k < 2; ++k) {
      char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i * 3 + k])));
      if (c >= '0' && c <= '9') {
        value = value * 16 + static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        value = value * 16 + static_cast<unsigned>(c - 'a' + 10);
      } else {
        return {};
      }
    }
    if (i < 5 && text[i * 3 + 2] != ':') return {};
    address[i] = static_cast<std::uint8_t>(value);
  }
  return address;
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

bool IsPlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

}  // namespace

void UseNetworkSysfsForTesting(const std::filesystem::path& classNet) {
  std::lock_guard lock(g_rootMutex);
  g_classNet = classNet;
}

std::optional<std::vector<NetworkAdapter>> GetAdaptersInfo() {
  const std::filesystem::path root = ClassNet();
  std::error_code ec;
  std::filesystem::directory_iterator it(root, ec);
  if (ec) return std::nullopt;
  struct Indexed {
    unsigned long index;
    NetworkAdapter adapter;
  };
  std::vector<Indexed> found;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return std::nullopt;
    if (found.size() >= 1024) break;  // far more interfaces than any machine has
    const std::filesystem::path interface = it->path();
    auto type = ReadSysfsNumber(interface / "type");
    if (!type || *type == kArpLoopback) continue;
    NetworkAdapter adapter;
    adapter.name = interface.filename().string();
    adapter.address = ParseAddress(ReadSysfsText(interface / "address").value_or(""));
    if (IsWireless(interface)) {
      adapter.type = kAdapterTypeWireless;
    } else if (*type == kArpEther) {
      adapter.type = kAdapterTypeEthernet;
    } else if (*type == kArpPpp) {
      adapter.type = kAdapterTypePpp;
    }
    found.push_back({ReadSysfsNumber(interface / "ifindex").value_or(~0ul), std::move(adapter)});
  }
  std::stable_sort(found.begin(), found.end(), [](const Indexed& a, const Indexed& b) {
    return a.index != b.index ? a.index < b.index : a.adapter.name < b.adapter.name;
  });
  std::vector<NetworkAdapter> adapters;
  for (auto& entry : found) adapters.push_back(std::move(entry.adapter));
  return adapters;
}

std::optional<AdapterConnection> GetAdapterConnection(std::string_view adapterName) {
  if (!IsPlainName(adapterName)) return std::nullopt;
  const std::filesystem::path interface = ClassNet() / std::string(adapterName);
  std::error_code ec;
  if (!std::filesystem::exists(interface / "type", ec)) return std::nullopt;
  if (IsWireless(interface)) return AdapterConnection{2, {}};
  const std::filesystem::path device = interface / "device";
  if (!std::filesystem::exists(device, ec)) return std::nullopt;
  const std::filesystem::path bus = std::filesystem::read_symlink(device / "subsystem", ec);
  if (ec || bus.filename().empty()) return std::nullopt;
  const std::filesystem::path target = std::filesystem::read_symlink(device, ec);
  std::string instance = Upper(bus.filename().string()) + "\\" + Upper(ec ? std::string() : target.filename().string());
  return AdapterConnection{1, std::move(instance)};
}

}  // namespace platform
