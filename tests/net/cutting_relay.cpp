/*
 * Puts a TCP relay between loopback clients and a loopback server that can end each connection
 * after a set number of server-to-client bytes. The constructor binds a listening socket and
 * starts an accept thread. That thread polls in 20 ms steps so it notices `stopping_`, and it
 * starts one `Relay` thread for each client it accepts. Each `Relay` connects to the server and
 * copies bytes both ways until either side closes, the cut is reached, the connection goes idle or
 * `stopping_` is set. The byte and cut counters are atomics read by the test thread. `threads_` is
 * guarded by `mutex_`.
 */
#include "tests/net/cutting_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace orvo::test {

namespace {

constexpr int kIdleLimitMs = 60000;  // a connection with no traffic this long is ended

// Port 0 lets `bind` pick any free port; the address and the port are converted to network byte
// order.
sockaddr_in Loopback(std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  return addr;
}

// `send` may accept fewer bytes than it was given, so it is called until everything is sent.
// MSG_NOSIGNAL makes writing to a peer that has closed return an error instead of raising SIGPIPE.
// A zero or negative return gives false.
bool SendAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

CuttingRelay::CuttingRelay(std::uint16_t serverPort, std::uint64_t cutAfter)
    : serverPort_(serverPort), cutAfter_(cutAfter) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = Loopback(0);
  socklen_t length = sizeof addr;
  // `bind` gets port 0, and `getsockname` then reads back the port that was assigned. If any step
  // fails, the socket is closed and an exception is thrown before the acceptor thread exists, so
  // there is nothing to join.
  if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listenFd_, 64) != 0 || ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    if (listenFd_ >= 0) ::close(listenFd_);
    throw std::runtime_error("the relay cannot listen on loopback");
  }
  // Set before the acceptor starts, so `port()` reads a settled value once the constructor has
  // returned.
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

CuttingRelay::~CuttingRelay() {
  // The acceptor sees the flag within one 20 ms poll. It is joined before `listenFd_` is closed,
  // so `accept4` never runs on a closed descriptor.
  stopping_ = true;
  acceptor_.join();
  ::close(listenFd_);
  // The acceptor, the only code that adds to `threads_`, has already ended. Each relay sees
  // `stopping_` within its 100 ms poll and returns.
  std::lock_guard lock(mutex_);
  for (auto& thread : threads_) thread.join();
}

void CuttingRelay::AcceptLoop() {
  while (!stopping_) {
    pollfd waiting{listenFd_, POLLIN, 0};
    // A timeout or a poll error goes back to check `stopping_`.
    if (::poll(&waiting, 1, 20) <= 0) continue;
    const int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    // Counted before the relay tries to reach the server, so a client whose server connection
    // fails is still counted.
    connections_++;
    std::lock_guard lock(mutex_);
    // The new thread takes over `client` and closes it on every path.
    threads_.emplace_back([this, client] { Relay(client); });
  }
}

void CuttingRelay::Relay(int client) {
  const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = Loopback(serverPort_);
  // If the server cannot be reached, the client's connection is closed at once, before any byte
  // passes.
  if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (server >= 0) ::close(server);
    ::close(client);
    return;
  }
  std::uint64_t passed = 0;
  bool cut = false;
  char buffer[64 * 1024];
  auto idleSince = std::chrono::steady_clock::now();
  while (!stopping_ && !cut) {
    pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    // Polls in 100 ms steps so `stopping_` is checked. `idleSince` is reset by any event, so a
    // connection ends only after 60 s with no activity on either side.
    if (::poll(fds, 2, 100) <= 0) {
      if (std::chrono::steady_clock::now() - idleSince > std::chrono::milliseconds(kIdleLimitMs)) break;
      continue;
    }
    idleSince = std::chrono::steady_clock::now();
    // `revents` also covers hang-up and error; the following `recv` then returns 0 or -1 and the
    // loop ends.
    if (fds[0].revents != 0) {
      const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0 || !SendAll(server, buffer, static_cast<std::size_t>(n))) break;
    }
    if (fds[1].revents != 0) {
      std::size_t want = sizeof buffer;
      // Never asks for more than is left before the cut. For example, with `cutAfter_` 4000 and
      // 3000 passed, the request is for 1000 bytes, so exactly 4000 reach the client even if the
      // server sent more. Because `passed` never exceeds `cutAfter_`, the subtraction never wraps.
      if (cutAfter_ != 0) want = static_cast<std::size_t>(std::min<std::uint64_t>(want, cutAfter_ - passed));
      const ssize_t n = ::recv(server, buffer, want, 0);
      if (n <= 0 || !SendAll(client, buffer, static_cast<std::size_t>(n))) break;
      passed += static_cast<std::uint64_t>(n);
      // `toClients_` adds up over all connections, while `passed` and the cut are per connection.
      toClients_ += static_cast<std::uint64_t>(n);
      cut = cutAfter_ != 0 && passed >= cutAfter_;
    }
  }
  // Closed, not reset: a reset would make the client's kernel drop what it has received
  // but not yet read, and the bytes passed would no longer be the bytes that arrived.
  if (cut) cuts_++;
  ::close(client);
  ::close(server);
}

}  // namespace orvo::test
