#pragma once
// Trees laid out like the kernel's sysfs: the network interfaces of /sys/class/net and the
// block devices of /sys/block, with the rules of platform/network_adapters.h and
// platform/disk_identity.h. The Linux probes read the kernel's trees with them; both builds
// read a test's tree with them, so the identity tests feed every build the same machine.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/disk_identity.h"
#include "platform/network_adapters.h"

namespace platform {

// At most `limit` bytes of an attribute file; nullopt when it cannot be opened or read.
// Each host reads its own way: on Linux a fifo or device node planted in a tree never
// blocks.
std::optional<std::string> ReadSysfsBytes(const std::filesystem::path& path, std::size_t limit = 4096);
// The file's text without its trailing line break.
std::optional<std::string> ReadSysfsText(const std::filesystem::path& path);
// A decimal number on its own line; nullopt for anything else.
std::optional<unsigned long> ReadSysfsNumber(const std::filesystem::path& path);

// The interfaces of `classNet` as GetAdaptersInfo lists them; nullopt when the folder cannot
// be read.
std::optional<std::vector<NetworkAdapter>> SysfsAdapters(const std::filesystem::path& classNet);
// The connection record of the interface `name` of `classNet`. A name that is no plain
// file name (a separator, ':', a NUL, "." or "..") has none.
std::optional<AdapterConnection> SysfsAdapterConnection(const std::filesystem::path& classNet, std::string_view name);

// Disk n (0 to kMaxDisks - 1) of `sysBlock`: its n-th entry with a device behind it, in name
// order.
std::optional<std::string> SysfsDiskName(const std::filesystem::path& sysBlock, int disk);
std::optional<StorageDescriptor> SysfsStorageDescriptor(const std::filesystem::path& sysBlock, int disk);

}  // namespace platform
