/*
 * Lists network adapters and their connection state from a sysfs class/net tree, which tests may
 * point at another folder.
 */
#include "platform/network_adapters.h"

#include <mutex>

#include "platform/sysfs_tree.h"

namespace platform {

namespace {

std::mutex g_rootMutex;
std::filesystem::path g_classNet;  // empty: the kernel's

std::filesystem::path ClassNet() {
  // Shares its lock with UseNetworkSysfsForTesting, so a path set from another thread is read
  // whole and returned as a copy.
  std::lock_guard lock(g_rootMutex);
  return g_classNet.empty() ? std::filesystem::path("/sys/class/net") : g_classNet;
}

}  // namespace

void UseNetworkSysfsForTesting(const std::filesystem::path& classNet) {
  std::lock_guard lock(g_rootMutex);
  // An empty path sends later calls back to /sys/class/net.
  g_classNet = classNet;
}

std::optional<std::vector<NetworkAdapter>> GetAdaptersInfo() { return SysfsAdapters(ClassNet()); }

std::optional<AdapterConnection> GetAdapterConnection(std::string_view adapterName) {
  return SysfsAdapterConnection(ClassNet(), adapterName);
}

}  // namespace platform
