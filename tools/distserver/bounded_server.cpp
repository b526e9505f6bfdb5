#include "tools/distserver/bounded_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <functional>
#include <string>

namespace distserver {
namespace {

using Clock = std::chrono::steady_clock;

// After a request cut short for its size, the client is still sending. Closing a socket with
// unread data resets the connection, which can destroy the answer before the client has
// read it; what still arrives is discarded for this long first.
constexpr std::chrono::seconds kLinger{2};

// One client's connection, as httplib reads requests from it and writes answers to it. The
// socket is non-blocking; every wait has an end.
class Connection final : public httplib::Stream {
 public:
  Connection(socket_t fd, SSL* ssl, std::chrono::seconds writeTimeout)
      : fd_(fd), ssl_(ssl), writeTimeout_(writeTimeout) {
    SSL_set_fd(ssl_, fd_);
    SSL_set_app_data(ssl_, this);
  }
  ~Connection() override { SSL_free(ssl_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  static Connection* Of(const httplib::Request& req) {
    return req.ssl ? static_cast<Connection*>(SSL_get_app_data(req.ssl)) : nullptr;
  }

  // Starts the time and the byte allowance of the next request (for the first, the TLS
  // handshake counts too).
  void StartRequest() {
    deadline_ = Clock::now() + kRequestTime;
    bytesLeft_ = kRequestBytes;
  }
  bool Handshake() { return shakenHands_ = Step([this] { return SSL_accept(ssl_); }, deadline_) > 0; }
  bool WaitForNextRequest(std::chrono::seconds idle) const {
    return SSL_pending(ssl_) > 0 || Wait(POLLIN, Clock::now() + idle);
  }
  // A read failed or the client closed: the connection serves no further request.
  bool ended() const { return ended_; }
  bool tooLarge() const { return tooLarge_; }

  void Close() {
    if (shakenHands_ && !fatal_) {
      ERR_clear_error();
      SSL_shutdown(ssl_);  // sends close_notify; the client's is not waited for
    }
    ::shutdown(fd_, SHUT_WR);
    if (!tooLarge_) return;
    const auto until = Clock::now() + kLinger;
    char sink[16 << 10];
    while (Wait(POLLIN, until) && ::recv(fd_, sink, sizeof sink, 0) > 0) {
    }
  }

  bool is_readable() const override { return SSL_pending(ssl_) > 0 || Wait(POLLIN, deadline_); }
  bool is_writable() const override { return Wait(POLLOUT, Clock::now() + writeTimeout_); }

  ssize_t read(char* ptr, size_t size) override {
    if (bytesLeft_ == 0) {
      tooLarge_ = ended_ = true;
      return -1;
    }
    const int length = static_cast<int>(std::min({size, bytesLeft_, std::size_t{INT_MAX}}));
    const int got = Step([&] { return SSL_read(ssl_, ptr, length); }, deadline_);
    if (got > 0) {
      bytesLeft_ -= static_cast<std::size_t>(got);
    } else {
      ended_ = true;
    }
    return got;
  }

  using httplib::Stream::write;
  ssize_t write(const char* ptr, size_t size) override {
    if (size == 0) return 0;
    const int length = static_cast<int>(std::min(size, std::size_t{INT_MAX}));
    const int put = Step([&] { return SSL_write(ssl_, ptr, length); }, Clock::now() + writeTimeout_);
    return put > 0 ? put : -1;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { Address(::getpeername, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { Address(::getsockname, ip, port); }
  socket_t socket() const override { return fd_; }

 private:
  // True when the socket is ready for `events` before `until` (or a signal cut the wait
  // short: the caller tries again and comes back here).
  bool Wait(short events, Clock::time_point until) const {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd_, events, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
    return ready > 0 || (ready < 0 && errno == EINTR);
  }

  // Repeats a TLS operation until it completes, fails or `until` passes. Its result when it
  // completes (> 0); 0 when the client closed cleanly; -1 otherwise.
  int Step(const std::function<int()>& operation, Clock::time_point until) {
    for (;;) {
      ERR_clear_error();
      const int result = operation();
      if (result > 0) return result;
      const int error = SSL_get_error(ssl_, result);
      if (error == SSL_ERROR_WANT_READ && Wait(POLLIN, until)) continue;
      if (error == SSL_ERROR_WANT_WRITE && Wait(POLLOUT, until)) continue;
      // After these OpenSSL allows no close_notify.
      if (error == SSL_ERROR_SYSCALL || error == SSL_ERROR_SSL) fatal_ = true;
      return error == SSL_ERROR_ZERO_RETURN ? 0 : -1;
    }
  }

  void Address(int (*get)(int, sockaddr*, socklen_t*), std::string& ip, int& port) const {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    ip.clear();
    port = -1;
    if (get(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) return;
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
      const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
      inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
      port = ntohs(v4.sin_port);
    } else if (address.ss_family == AF_INET6) {
      const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
      inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
      port = ntohs(v6.sin6_port);
    }
    ip = text;
  }

  socket_t fd_;
  SSL* ssl_;
  std::chrono::seconds writeTimeout_;
  Clock::time_point deadline_{};
  std::size_t bytesLeft_ = 0;
  bool shakenHands_ = false;
  bool fatal_ = false;
  bool ended_ = false;
  bool tooLarge_ = false;
};

}  // namespace

BoundedServer::BoundedServer(X509* cert, EVP_PKEY* key) : httplib::SSLServer(cert, key) {
  new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  // A declared Content-Length over the limit is 413 from httplib itself; a chunked body runs
  // out of its request's bytes instead, which would otherwise be a plain 400.
  set_payload_max_length(kMaxBody);
  set_error_handler(HandlerWithResponse([](const httplib::Request& req, httplib::Response& res) {
    if (const Connection* connection = Connection::Of(req); connection && connection->tooLarge()) res.status = 413;
    return HandlerResponse::Unhandled;
  }));
}

bool BoundedServer::process_and_close_socket(socket_t sock) {
  ::fcntl(sock, F_SETFL, ::fcntl(sock, F_GETFL) | O_NONBLOCK);
  if (SSL* ssl = SSL_new(ssl_context())) {
    Connection connection(sock, ssl, std::chrono::seconds(write_timeout_sec_));
    connection.StartRequest();
    if (connection.Handshake()) {
      const auto setup = [ssl](httplib::Request& req) { req.ssl = ssl; };
      for (std::size_t left = keep_alive_max_count_; left > 0 && !connection.ended(); --left) {
        if (left != keep_alive_max_count_) {
          if (!connection.WaitForNextRequest(std::chrono::seconds(keep_alive_timeout_sec_))) break;
          connection.StartRequest();
        }
        bool closeAsked = false;
        if (!process_request(connection, left == 1, closeAsked, setup) || closeAsked) break;
      }
    }
    connection.Close();
  }
  ::close(sock);
  return true;
}

}  // namespace distserver
