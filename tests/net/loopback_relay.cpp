/*
 * Listens on a kernel-chosen loopback port and, for each accepted client, connects to the target
 * port and copies bytes both ways on a thread of its own. The acceptor polls every 20 ms and each
 * Pump every 50 ms, so both notice stopping_ within that time. Client-to-server bytes pass at
 * once, while server-to-client reads draw on one shared budget_ through Take and Refund under
 * gateMutex_, so the gate applies to all connections together. The destructor sets stopping_,
 * joins the acceptor and then joins every pump thread.
 */
#include "tests/net/loopback_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace orvo::test {

namespace {

// A connection with no traffic this long while its gate is open is ended.
constexpr auto kIdleLimit = std::chrono::seconds(60);

// Port 0 lets the kernel pick a free port at bind time.
sockaddr_in Loopback(std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  return addr;
}

// Loops because send may write fewer bytes than asked; MSG_NOSIGNAL turns a peer hang-up into an
// error return instead of SIGPIPE. False on an error or a zero-byte write.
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

LoopbackRelay::LoopbackRelay(std::uint16_t target) : LoopbackRelay(target, Options{}) {}

LoopbackRelay::LoopbackRelay(std::uint16_t target, Options options) : target_(target), options_(options) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = Loopback(0);
  socklen_t length = sizeof addr;
  // A failure at any step leaves listenFd_ at -1 and port_ at 0 and starts no acceptor;
  // getsockname reads back the port the kernel chose.
  if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listenFd_, 64) != 0 || ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    if (listenFd_ >= 0) ::close(listenFd_);
    listenFd_ = -1;
    return;
  }
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

LoopbackRelay::~LoopbackRelay() {
  stopping_ = true;
  // The acceptor is joined first, so no thread is added to threads_ while they are being joined.
  if (acceptor_.joinable()) acceptor_.join();
  if (listenFd_ >= 0) ::close(listenFd_);
  std::lock_guard lock(threadsMutex_);
  for (auto& thread : threads_) thread.join();
}

void LoopbackRelay::Allow(std::int64_t bytes) {
  std::lock_guard lock(gateMutex_);
  // From open the budget becomes exactly bytes; while held bytes are added, e.g. Hold, Allow(100),
  // Allow(50) leaves 150.
  budget_ = budget_ == kOpen ? bytes : budget_ + bytes;
}

void LoopbackRelay::Hold() {
  std::lock_guard lock(gateMutex_);
  budget_ = 0;
}

void LoopbackRelay::Open() {
  std::lock_guard lock(gateMutex_);
  budget_ = kOpen;
}

// Any nonzero budget, kOpen included, counts as open.
bool LoopbackRelay::GateOpen() {
  std::lock_guard lock(gateMutex_);
  return budget_ != 0;
}

std::size_t LoopbackRelay::Take(std::size_t most) {
  std::lock_guard lock(gateMutex_);
  if (budget_ == kOpen) return most;
  // Example: budget 100 and most 65536 grant 100 and leave 0, which shuts the gate for every
  // connection.
  const auto granted = static_cast<std::size_t>(std::min<std::int64_t>(budget_, static_cast<std::int64_t>(most)));
  budget_ -= static_cast<std::int64_t>(granted);
  return granted;
}

void LoopbackRelay::Refund(std::size_t bytes) {
  std::lock_guard lock(gateMutex_);
  // Puts back the unread part of a grant, e.g. 100 granted and 40 received returns 60; nothing
  // changes while open.
  if (budget_ != kOpen) budget_ += static_cast<std::int64_t>(bytes);
}

void LoopbackRelay::AcceptLoop() {
  while (!stopping_) {
    pollfd waiting{listenFd_, POLLIN, 0};
    if (::poll(&waiting, 1, 20) <= 0) continue;
    const int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    connections_++;
    std::lock_guard lock(threadsMutex_);
    threads_.emplace_back([this, client] { Pump(client); });
  }
}

void LoopbackRelay::Pump(int client) {
  const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // A fixed receive buffer, not one the kernel grows under load: what the server has sent
  // beyond what the relay passed on stays bounded, and tests can count on it.
  const int receiveBuffer = 1 << 20;
  if (server >= 0) ::setsockopt(server, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  sockaddr_in addr = Loopback(target_);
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
    const bool open = GateOpen();
    // With the gate shut the server end is not polled for input, so its bytes wait in the kernel
    // buffer; client bytes still pass.
    pollfd fds[2] = {{client, POLLIN, 0}, {server, static_cast<short>(open ? POLLIN : 0), 0}};
    const int ready = ::poll(fds, 2, 50);
    if (ready < 0 && errno != EINTR) break;
    const auto now = std::chrono::steady_clock::now();
    if (ready <= 0) {
      // Idle time ends a connection only while the gate is open, so a held connection may wait
      // indefinitely.
      if (open && now - idleSince > kIdleLimit) break;
      continue;
    }
    idleSince = now;
    if (fds[0].revents != 0) {
      const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0 || !SendAll(server, buffer, static_cast<std::size_t>(n))) break;
    }
    if (fds[1].revents == 0) continue;
    if (!open) {
      // A server end that hung up while held reports it at once: wait for the gate.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    // Read size is capped by step, the buffer, the bytes left before cutAfter, then the shared
    // budget; e.g. step 1000, cutAfter 2500, passed 2000 gives 500 before Take.
    std::size_t want = std::min(options_.step, sizeof buffer);
    if (options_.cutAfter != 0) want = static_cast<std::size_t>(std::min<std::uint64_t>(want, options_.cutAfter - passed));
    want = Take(want);
    // Another connection used up the budget: poll again.
    if (want == 0) continue;
    const ssize_t n = ::recv(server, buffer, want, 0);
    if (n <= 0) {
      // End of stream or an error from the server: the whole grant goes back for other
      // connections.
      Refund(want);
      break;
    }
    Refund(want - static_cast<std::size_t>(n));
    if (!SendAll(client, buffer, static_cast<std::size_t>(n))) break;
    passed += static_cast<std::uint64_t>(n);
    toClients_ += static_cast<std::uint64_t>(n);
    // Once cutAfter bytes have passed, the loop ends and both sockets close, counted in cuts_.
    cut = options_.cutAfter != 0 && passed >= options_.cutAfter;
    if (options_.pause.count() > 0) std::this_thread::sleep_for(options_.pause);
  }
  // Closed, not reset: a reset would make the client's kernel drop what it has received
  // but not yet read, and the bytes passed would no longer be the bytes that arrived.
  if (cut) cuts_++;
  ::close(client);
  ::close(server);
}

}  // namespace orvo::test
