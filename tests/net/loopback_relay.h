#pragma once
// A TCP relay on a free loopback port in front of another loopback port. It passes the
// client's bytes on at once, and the server's as far as its options and gate allow:
//  - cutAfter: every connection is closed once it has passed that many bytes to the client
//    (0: never), so the client sees it end in the middle of an answer, TLS or not;
//  - step and pause: at most `step` bytes pass at a time, each followed by `pause`, so a
//    download through it takes long enough to be left part-way;
//  - the gate (Allow, Hold, Open): the server's bytes over all connections together pass
//    only as far as the test allows; open until told otherwise.
// Bytes already passed may still be on their way in the socket buffers. Every wait is
// bounded; the destructor ends all connections and joins every thread.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace orvo::test {

class LoopbackRelay {
 public:
  struct Options {
    std::uint64_t cutAfter = 0;
    std::size_t step = 64 * 1024;
    std::chrono::milliseconds pause{0};
  };

  explicit LoopbackRelay(std::uint16_t target);
  LoopbackRelay(std::uint16_t target, Options options);
  ~LoopbackRelay();
  LoopbackRelay(const LoopbackRelay&) = delete;
  LoopbackRelay& operator=(const LoopbackRelay&) = delete;

  std::uint16_t port() const { return port_; }  // 0 when it could not listen
  std::uint64_t BytesToClients() const { return toClients_.load(); }
  int Connections() const { return connections_.load(); }
  int Cuts() const { return cuts_.load(); }

  // `bytes` more from the server, then nothing until told again (from open: `bytes` in all).
  void Allow(std::int64_t bytes);
  void Hold();
  void Open();

 private:
  static constexpr std::int64_t kOpen = -1;

  void AcceptLoop();
  void Pump(int client);
  bool GateOpen();
  // Up to `most` bytes may be read now; what is not read goes back with Refund.
  std::size_t Take(std::size_t most);
  void Refund(std::size_t bytes);

  std::uint16_t target_;
  Options options_;
  int listenFd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> toClients_{0};
  std::atomic<int> connections_{0};
  std::atomic<int> cuts_{0};
  std::mutex gateMutex_;
  std::int64_t budget_ = kOpen;
  std::mutex threadsMutex_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace orvo::test
