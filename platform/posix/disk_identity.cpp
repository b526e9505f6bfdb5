/*
 * Sends one ATA command through the Linux SCSI generic ioctl to the disk that sysfs lists at a
 * given index, and returns the single sector the disk sends back; the storage descriptor query
 * goes to the shared sysfs reader instead. IdentifyDisk resolves the device name first, then
 * IdentifyThroughSg opens /dev/<name>, builds a 16-byte pass-through command and checks every
 * status the kernel reports before returning the block.
 */
#include "platform/disk_identity_host.h"

#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cstring>
#include <system_error>

#include "platform/posix/unique_fd.h"
#include "platform/sysfs_tree.h"

namespace platform {

namespace {

constexpr unsigned kIdentifyTimeoutMs = 2000;

const std::filesystem::path kSysBlock = "/sys/block";

std::uint8_t SenseKey(const unsigned char* sense, unsigned length) {
  if (length < 3) return 0;
  // Descriptor-format sense (response code 0x72 or above) keeps the sense key in byte 1 and fixed
  // format keeps it in byte 2; fewer than 3 written bytes give key 0.
  return (sense[0] & 0x7F) >= 0x72 ? (sense[1] & 0x0F) : (sense[2] & 0x0F);
}

std::optional<IdentifyBlock> IdentifyThroughSg(const std::string& name, std::uint8_t command) {
  const std::string node = "/dev/" + name;
  UniqueFd fd(::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return std::nullopt;
  unsigned char cdb[16] = {};
  cdb[0] = 0x85;                   // ATA PASS-THROUGH(16)
  cdb[1] = 4 << 1;                 // PIO data-in
  cdb[2] = 0x08 | 0x04 | 0x02;     // from the device, in blocks, length in the sector count
  cdb[6] = 1;                      // one sector
  cdb[14] = command;
  IdentifyBlock block{};
  unsigned char sense[32] = {};
  sg_io_hdr_t io{};
  io.interface_id = 'S';
  io.dxfer_direction = SG_DXFER_FROM_DEV;
  io.cmd_len = sizeof cdb;
  io.cmdp = cdb;
  io.dxfer_len = block.size();
  io.dxferp = block.data();
  io.mx_sb_len = sizeof sense;
  io.sbp = sense;
  io.timeout = kIdentifyTimeoutMs;
  if (::ioctl(fd.get(), SG_IO, &io) != 0) return std::nullopt;
  if (io.host_status != 0 || (io.driver_status & 0x0F) > 0x08) return std::nullopt;
  if (io.status != 0) {
    // Some translation layers report the ATA status as sense data with a benign key.
    std::uint8_t key = SenseKey(sense, io.sb_len_wr);
    // Only CHECK CONDITION with sense key 0 or 1 is let through; any other key or status fails.
    if (io.masked_status != 0x01 /* CHECK CONDITION */ || key > 1) return std::nullopt;
  }
  // A nonzero residue means the disk sent less than the full block, so a partly filled block is
  // never returned.
  if (io.resid != 0) return std::nullopt;
  return block;
}

}  // namespace

namespace host {

std::optional<IdentifyBlock> IdentifyDisk(int disk, std::uint8_t command, const std::filesystem::path& sysBlock) {
  auto name = SysfsDiskName(sysBlock.empty() ? kSysBlock : sysBlock, disk);
  if (!name) return std::nullopt;
  return IdentifyThroughSg(*name, command);
}

std::optional<StorageDescriptor> QueryStorageDescriptor(int disk) { return SysfsStorageDescriptor(kSysBlock, disk); }

}  // namespace host

}  // namespace platform
