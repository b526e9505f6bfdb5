#include "platform/shared_id_block.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace platform {

namespace {


int FlockRetrying(int fd, int operation) {
  int rc;
  do {
    rc = ::flock(fd, operation);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

// True when `name` still names the object open on `fd` (the last holder of a block removes
// its name; an opener that raced with it must start again with a fresh block).
bool NameStillRefersTo(const std::string& name, int fd) {
  struct stat mine {};
  if (::fstat(fd, &mine) != 0) return false;
  int again = ::shm_open(name.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (again < 0) return false;
  struct stat named {};
  bool same = ::fstat(again, &named) == 0 && named.st_dev == mine.st_dev && named.st_ino == mine.st_ino;
  ::close(again);
  return same;
}


// Blocks of installers that were killed (their files long gone) stay in /dev/shm until
// someone removes them: any block nobody holds is removed. One being opened right now is
// held already, or its opener finds its name gone and starts again.
void RemoveStaleBlocks(const std::string& keep) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir("/dev/shm"), ::closedir);
  if (!dir) return;
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(dir.get())) {
    const std::string name = std::string("/") + entry->d_name;
    if (name.starts_with("/orvo-kdguid-") && name != keep) names.push_back(name);
  }
  for (const auto& name : names) {
    const int fd = ::shm_open(name.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW, 0);
    if (fd < 0) continue;  // gone, or not ours to open
    struct stat st {};
    // Other users' files are theirs to clear.
    const bool ours = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
    if (ours && FlockRetrying(fd, LOCK_EX | LOCK_NB) == 0 && NameStillRefersTo(name, fd)) ::shm_unlink(name.c_str());
    ::close(fd);
  }
}

constexpr int kRefused = -1;
constexpr int kGone = -2;

// The block under `name`, made by this call (O_EXCL) or by an earlier process of this user.
// /dev/shm is writable by everyone: a file another user put under the name (any owner but
// this user, any mode but 0600, anything but a regular file) is refused untouched, and so
// the id is then computed without the block; kGone when the name vanished in between.
int OpenOwnBlock(const char* name) {
  int fd = ::shm_open(name, O_RDWR | O_CREAT | O_EXCL | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd >= 0) {
    // Whatever the umask took away, a block this user made reads as one.
    if (::fchmod(fd, 0600) != 0) {
      ::close(fd);
      return kRefused;
    }
    return fd;
  }
  if (errno != EEXIST) return kRefused;
  fd = ::shm_open(name, O_RDWR | O_NONBLOCK | O_CLOEXEC, 0);
  if (fd < 0) return errno == ENOENT ? kGone : kRefused;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 07777) != 0600) {
    ::close(fd);
    return kRefused;
  }
  return fd;
}

}  // namespace

std::optional<SharedIdBlock> SharedIdBlock::OpenForExecutable() { return OpenForFile("/proc/self/exe"); }

std::optional<SharedIdBlock> SharedIdBlock::OpenForFile(const std::string& hostPath) {
  struct stat file {};
  if (::stat(hostPath.c_str(), &file) != 0) return std::nullopt;
  char name[96];
  std::snprintf(name, sizeof name, "/orvo-kdguid-%llx-%llx", static_cast<unsigned long long>(file.st_dev),
                static_cast<unsigned long long>(file.st_ino));
  RemoveStaleBlocks(name);
  // A few rounds cover openers racing with the last holder's removal of the name.
  for (int round = 0; round < 16; ++round) {
    int fd = OpenOwnBlock(name);
    if (fd == kGone) continue;
    if (fd < 0) return std::nullopt;
    if (FlockRetrying(fd, LOCK_EX | LOCK_NB) == 0) {
      // No process holds the block: start from zeros whatever an earlier run left.
      if (::ftruncate(fd, 0) != 0 || ::ftruncate(fd, kSize) != 0 || FlockRetrying(fd, LOCK_SH) != 0) {
        ::close(fd);
        return std::nullopt;
      }
    } else if (FlockRetrying(fd, LOCK_SH) != 0) {
      ::close(fd);
      return std::nullopt;
    }
    struct stat size {};
    if (!NameStillRefersTo(name, fd) || ::fstat(fd, &size) != 0 || size.st_size < static_cast<off_t>(kSize)) {
      ::close(fd);
      continue;
    }
    void* memory = ::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (memory == MAP_FAILED) {
      ::close(fd);
      return std::nullopt;
    }
    return SharedIdBlock(fd, memory, name);
  }
  return std::nullopt;
}

void SharedIdBlock::Release() noexcept {
  if (memory_) ::munmap(memory_, kSize);
  memory_ = nullptr;
  if (fd_ >= 0) {
    // The last holder removes the name; a failed conversion means another holder exists.
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) ::shm_unlink(name_.c_str());
    ::close(fd_);
  }
  fd_ = -1;
}

}  // namespace platform
