#pragma once
// What a disk says about itself: the ATA IDENTIFY data block (SMART and SCSI-miniport
// identify requests) and the storage device descriptor (IOCTL_STORAGE_QUERY_PROPERTY).
// Disk n is "\\.\PhysicalDriveN".
//
// Linux: the disks are the block devices of /sys/block that have a device behind them
// (not loop, ram or zram), in name order. IDENTIFY goes through the SCSI generic
// interface (SG_IO, ATA PASS-THROUGH(16), 2 s limit per request) on /dev/<name>. The
// descriptor's strings are the kernel's identity of the block device: serial from
// device/serial, serial or device/vpd_pg80, model from device/model, revision from
// device/rev or device/firmware_rev (NVMe disks report their identify data there).
//
// Seams: tests point the descriptor probe at a folder laid out like /sys/block and feed
// identify blocks.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform {

inline constexpr int kMaxDisks = 16;
using IdentifyBlock = std::array<std::uint8_t, 512>;

inline constexpr std::uint8_t kAtaIdentifyDevice = 0xEC;
inline constexpr std::uint8_t kAtaIdentifyPacketDevice = 0xA1;

// The 512-byte answer of disk n (0..15) to `command`; nullopt when the disk is absent or
// does not answer.
std::optional<IdentifyBlock> IdentifyDisk(int disk, std::uint8_t command);

// The descriptor's strings, each as it stands at its offset up to the terminating zero
// (undecoded); a string the disk does not report is empty (offset 0).
struct StorageDescriptor {
  std::string serial;
  std::string model;
  std::string firmware;
};
// nullopt when disk n is absent or cannot be queried.
std::optional<StorageDescriptor> QueryStorageDescriptor(int disk);

// Reads disks from `sysBlock` instead of /sys/block; an empty path restores it.
void UseBlockSysfsForTesting(const std::filesystem::path& sysBlock);
// While set, IdentifyDisk answers from the table: disk n gets blocks[n], and a missing or
// empty entry does not answer. nullopt restores the devices.
void FeedIdentifyBlocksForTesting(std::optional<std::vector<std::optional<IdentifyBlock>>> blocks);

}  // namespace platform
