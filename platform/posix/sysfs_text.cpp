#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/unique_fd.h"
#include "platform/sysfs_tree.h"

namespace platform {

std::optional<std::string> ReadSysfsBytes(const std::filesystem::path& path, std::size_t limit) {
  // O_NONBLOCK: a fifo planted in a test tree (or an odd device node) must not hang us.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return std::nullopt;
  std::string bytes(limit, '\0');
  std::size_t total = 0;
  while (total < limit) {
    ssize_t n = ::read(fd.get(), bytes.data() + total, limit - total);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    total += static_cast<std::size_t>(n);
  }
  bytes.resize(total);
  return bytes;
}

}  // namespace platform
