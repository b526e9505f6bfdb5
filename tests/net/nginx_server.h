#pragma once
// Debian's nginx (/usr/sbin/nginx) on a free loopback port, HTTPS with a certificate of the
// test CA, serving a folder as an ordinary web server or CDN would: static files, byte
// ranges, keep-alive. One process (no master, no daemon), its configuration, logs and
// temporary files in a folder of the test's; stopped and reaped by the destructor. The
// access log records every request's status, Range header and body bytes sent.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/net/loopback_server.h"

namespace orvo::test {

struct NginxRequest {
  std::string method;
  std::string uri;
  int status = 0;
  std::uint64_t bodyBytes = 0;  // as nginx counts them: written to the connection
  std::string range;            // the request's Range header, "" without one
};

class NginxServer {
 public:
  static constexpr const char* kProgram = "/usr/sbin/nginx";
  static bool Available();

  // Serves `root` for the certificate's names. `rateLimit` (bytes a second, 0: none) is
  // nginx's limit_rate for each connection.
  NginxServer(const std::filesystem::path& folder, const std::filesystem::path& root, const TlsIdentity& identity,
              std::uint64_t rateLimit = 0);
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  bool running() const { return pid_ > 0 && port_ != 0; }
  std::uint16_t port() const { return port_; }
  // The requests logged so far (nginx logs a request once its answer has ended).
  std::vector<NginxRequest> Requests() const;
  std::string ErrorLog() const;

 private:
  bool Start(std::uint16_t port);
  void Stop();

  std::filesystem::path folder_;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace orvo::test
