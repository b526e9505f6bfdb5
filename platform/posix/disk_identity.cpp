#include "platform/disk_identity.h"

#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <system_error>

#include "platform/posix/sysfs_text.h"
#include "platform/posix/unique_fd.h"

namespace platform {

namespace {

constexpr unsigned kIdentifyTimeoutMs = 2000;

std::mutex g_seamMutex;
std::filesystem::path g_sysBlock;  // empty: the kernel's
std::optional<std::vector<std::optional<IdentifyBlock>>> g_fedBlocks;

std::filesystem::path SysBlock() {
  std::lock_guard lock(g_seamMutex);
  return g_sysBlock.empty() ? std::filesystem::path("/sys/block") : g_sysBlock;
}

// The block devices with a device behind them, in name order, at most kMaxDisks.
std::vector<std::string> DiskNames() {
  std::vector<std::string> names;
  std::error_code ec;
  const std::filesystem::path root = SysBlock();
  std::filesystem::directory_iterator it(root, ec);
  if (ec) return names;
  for (std::size_t seen = 0; it != std::filesystem::directory_iterator() && seen < 4096; it.increment(ec), ++seen) {
    if (ec) break;
    if (std::filesystem::exists(it->path() / "device", ec)) names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  if (names.size() > static_cast<std::size_t>(kMaxDisks)) names.resize(kMaxDisks);
  return names;
}

std::optional<std::string> DiskName(int disk) {
  if (disk < 0 || disk >= kMaxDisks) return std::nullopt;
  auto names = DiskNames();
  if (static_cast<std::size_t>(disk) >= names.size()) return std::nullopt;
  return names[static_cast<std::size_t>(disk)];
}

std::uint8_t SenseKey(const unsigned char* sense, unsigned length) {
  if (length < 3) return 0;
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
    if (io.masked_status != 0x01 /* CHECK CONDITION */ || key > 1) return std::nullopt;
  }
  if (io.resid != 0) return std::nullopt;
  return block;
}

// The descriptor holds zero-terminated strings.
std::string UpToZero(std::string text) {
  if (auto zero = text.find('\0'); zero != std::string::npos) text.resize(zero);
  return text;
}

std::string FirstText(const std::vector<std::filesystem::path>& candidates) {
  for (const auto& path : candidates) {
    if (auto text = ReadSysfsText(path)) return UpToZero(*text);
  }
  return {};
}

// SCSI unit serial number page: 4-byte header, byte 3 the length of the serial.
std::string SerialFromVpd80(const std::filesystem::path& path) {
  auto page = ReadSysfsBytes(path, 256);
  if (!page || page->size() < 4 || static_cast<unsigned char>((*page)[1]) != 0x80) return {};
  std::size_t length = std::min<std::size_t>(static_cast<unsigned char>((*page)[3]), page->size() - 4);
  return UpToZero(page->substr(4, length));
}

}  // namespace

void UseBlockSysfsForTesting(const std::filesystem::path& sysBlock) {
  std::lock_guard lock(g_seamMutex);
  g_sysBlock = sysBlock;
}

void FeedIdentifyBlocksForTesting(std::optional<std::vector<std::optional<IdentifyBlock>>> blocks) {
  std::lock_guard lock(g_seamMutex);
  g_fedBlocks = std::move(blocks);
}

std::optional<IdentifyBlock> IdentifyDisk(int disk, std::uint8_t command) {
  if (disk < 0 || disk >= kMaxDisks) return std::nullopt;
  {
    std::lock_guard lock(g_seamMutex);
    if (g_fedBlocks) {
      if (static_cast<std::size_t>(disk) >= g_fedBlocks->size()) return std::nullopt;
      return (*g_fedBlocks)[static_cast<std::size_t>(disk)];
    }
  }
  auto name = DiskName(disk);
  if (!name) return std::nullopt;
  return IdentifyThroughSg(*name, command);
}

std::optional<StorageDescriptor> QueryStorageDescriptor(int disk) {
  auto name = DiskName(disk);
  if (!name) return std::nullopt;
  const std::filesystem::path block = SysBlock() / *name;
  const std::filesystem::path device = block / "device";
  StorageDescriptor descriptor;
  descriptor.serial = FirstText({device / "serial", block / "serial"});
  if (descriptor.serial.empty()) descriptor.serial = SerialFromVpd80(device / "vpd_pg80");
  descriptor.model = FirstText({device / "model"});
  descriptor.firmware = FirstText({device / "rev", device / "firmware_rev"});
  return descriptor;
}

}  // namespace platform
