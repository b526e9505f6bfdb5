#pragma once
// A TCP relay on a free loopback port in front of another loopback port, which passes bytes
// both ways and cuts every connection once it has passed `cutAfter` bytes from the server
// to the client (0: never): the client sees its connection end in the middle of an answer,
// TLS or not. It counts the bytes it passed to clients. Every wait is bounded; the
// destructor ends all connections and joins every thread.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace orvo::test {

class CuttingRelay {
 public:
  CuttingRelay(std::uint16_t serverPort, std::uint64_t cutAfter);
  ~CuttingRelay();
  CuttingRelay(const CuttingRelay&) = delete;
  CuttingRelay& operator=(const CuttingRelay&) = delete;

  std::uint16_t port() const { return port_; }
  std::uint64_t BytesToClients() const { return toClients_.load(); }
  int Connections() const { return connections_.load(); }
  int Cuts() const { return cuts_.load(); }

 private:
  void AcceptLoop();
  void Relay(int client);

  std::uint16_t serverPort_;
  std::uint64_t cutAfter_;
  int listenFd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> toClients_{0};
  std::atomic<int> connections_{0};
  std::atomic<int> cuts_{0};
  std::mutex mutex_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace orvo::test
