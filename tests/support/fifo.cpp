// Named pipes for tests (Linux only).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/test_prefix.h"

namespace fs = std::filesystem;

namespace orvo::test {

Fifo::Fifo(fs::path path) : path_(std::move(path)) {
  fs::create_directories(path_.parent_path());
  made_ = ::mkfifo(path_.c_str(), 0644) == 0;
}

Fifo::~Fifo() {
  ReleaseReaders();
  std::error_code ec;
  fs::remove(path_, ec);
}

void Fifo::ReleaseReaders() {
  // Succeeds only while a reader has the pipe open or is waiting to; closing it at once
  // gives that reader the end of the data.
  const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) ::close(fd);
}

}  // namespace orvo::test
