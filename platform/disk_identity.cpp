/*
 * Checks the disk number, then answers from a test seam where one is set, else from the host.
 * IdentifyDisk answers from a fed table of blocks when there is one, else asks the host and passes
 * the test's sysfs folder along. QueryStorageDescriptor reads that folder through
 * SysfsStorageDescriptor when it is set, else the system's descriptor. One mutex guards both
 * seams, and SysBlock copies the folder under it so that host calls run unlocked.
 */
#include "platform/disk_identity.h"

#include <mutex>

#include "platform/disk_identity_host.h"
#include "platform/sysfs_tree.h"

namespace platform {

namespace {

std::mutex g_seamMutex;
std::filesystem::path g_sysBlock;  // empty: the system's disks
std::optional<std::vector<std::optional<IdentifyBlock>>> g_fedBlocks;

std::filesystem::path SysBlock() {
  std::lock_guard lock(g_seamMutex);
  return g_sysBlock;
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
      // A table shorter than the disk number gives no answer: with 2 entries, disk 5 gets nullopt.
      if (static_cast<std::size_t>(disk) >= g_fedBlocks->size()) return std::nullopt;
      return (*g_fedBlocks)[static_cast<std::size_t>(disk)];
    }
  }
  // SysBlock is called only after the scope above has released the lock: std::mutex is not
  // recursive, so locking it again inside would deadlock.
  return host::IdentifyDisk(disk, command, SysBlock());
}

std::optional<StorageDescriptor> QueryStorageDescriptor(int disk) {
  if (disk < 0 || disk >= kMaxDisks) return std::nullopt;
  const std::filesystem::path root = SysBlock();
  // An empty root means the system's own disks.
  return root.empty() ? host::QueryStorageDescriptor(disk) : SysfsStorageDescriptor(root, disk);
}

}  // namespace platform
