#include "platform/termination.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>

namespace platform {

namespace {

// The signal handler only writes a byte to this pipe; a thread of its own reads it and
// runs the handler outside signal context.
int g_pipe[2] = {-1, -1};
std::mutex g_mutex;
std::function<void()> g_handler;  // guarded by g_mutex

void OnSignal(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
  errno = saved;
}

void Listen() {
  for (;;) {
    char byte = 0;
    const ssize_t n = ::read(g_pipe[0], &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    // Under the lock: once a handler is replaced, it is not running and never runs again.
    std::lock_guard lock(g_mutex);
    if (g_handler) g_handler();
  }
}

}  // namespace

void OnTerminationRequest(std::function<void()> handler) {
  static const bool started = [] {
    if (::pipe2(g_pipe, O_CLOEXEC) != 0) return false;
    std::thread(Listen).detach();
    return true;
  }();
  if (!started) return;
  const bool set = static_cast<bool>(handler);
  {
    std::lock_guard lock(g_mutex);
    g_handler = std::move(handler);
  }
  struct sigaction action {};
  action.sa_handler = set ? &OnSignal : SIG_DFL;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
}

}  // namespace platform
