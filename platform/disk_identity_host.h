#pragma once
// What each host does itself for platform/disk_identity.h (posix/ and win32/
// disk_identity.cpp); the test seams and the range checks are platform/disk_identity.cpp's.
#include <cstdint>
#include <filesystem>
#include <optional>

#include "platform/disk_identity.h"

namespace platform::host {

// Disk n's answer to `command`. `sysBlock` is a test's tree that names the disks, empty
// for the system's own.
std::optional<IdentifyBlock> IdentifyDisk(int disk, std::uint8_t command, const std::filesystem::path& sysBlock);
// The system's descriptor of disk n.
std::optional<StorageDescriptor> QueryStorageDescriptor(int disk);

}  // namespace platform::host
