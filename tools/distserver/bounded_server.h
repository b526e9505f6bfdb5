#pragma once
// The HTTPS server with every request bounded in time and size.
//
// httplib times out each read on its own, so a client that sends its request a byte every
// few seconds holds a worker for as long as it likes; with all workers held, nobody else is
// served. It also keeps a request line, a header block or a chunked body of any length in
// memory (its body limit holds only for a declared Content-Length). Connections are therefore
// served here: the TLS handshake, then each request's head and body must arrive within
// kRequestTime of its start and within kRequestBytes; past either the request fails and the
// connection is closed after the answer. A body over kMaxBody is answered 413.
#include <chrono>
#include <cstddef>

#include <httplib.h>

namespace distserver {

inline constexpr std::chrono::seconds kRequestTime{5};
inline constexpr std::size_t kMaxBody = std::size_t{1} << 20;
// The largest head httplib accepts (a request line and header lines of 8 KiB each) is far
// below this; the rest is the body.
inline constexpr std::size_t kRequestBytes = kMaxBody + (std::size_t{64} << 10);
// Connections served at once; a slow client holds one for at most kRequestTime per request.
inline constexpr std::size_t kWorkers = 32;

class BoundedServer : public httplib::SSLServer {
 public:
  BoundedServer(X509* cert, EVP_PKEY* key);

 private:
  // httplib's own connection handling, replaced (it is a virtual of the base class).
  bool process_and_close_socket(socket_t sock) override;
};

}  // namespace distserver
