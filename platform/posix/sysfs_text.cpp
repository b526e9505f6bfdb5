#include "platform/posix/sysfs_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "platform/posix/unique_fd.h"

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

std::optional<std::string> ReadSysfsText(const std::filesystem::path& path) {
  auto text = ReadSysfsBytes(path);
  if (text && !text->empty() && text->back() == '\n') text->pop_back();
  return text;
}

std::optional<unsigned long> ReadSysfsNumber(const std::filesystem::path& path) {
  auto text = ReadSysfsText(path);
  if (!text || text->empty()) return std::nullopt;
  unsigned long value = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return value;
}

}  // namespace platform
