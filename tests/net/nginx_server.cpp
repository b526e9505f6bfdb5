/*
 * Runs nginx as a child process serving files from a root folder over TLS on a loopback port. The
 * constructor writes the certificate, key and a configuration into its folder and tries up to five
 * free ports, spawning nginx with Start and calling Stop after each failed try. Start waits until
 * the port accepts connections; Stop ends the child and resets pid_ and port_, and the destructor
 * calls it. Requests parses the access log in the format the configuration defines, and ErrorLog
 * returns the error log.
 */
#include "tests/net/nginx_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/test_prefix.h"

extern char** environ;

namespace orvo::test {

namespace fs = std::filesystem;

namespace {

// A port nothing listens on right now (bound, read, released).
std::uint16_t FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  std::uint16_t port = 0;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) == 0) {
    port = ntohs(addr.sin_port);
  }
  if (fd >= 0) ::close(fd);
  return port;
}

// True when a TCP connect to the loopback port succeeds; the connection is closed at once.
bool Accepts(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  const bool connected = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  if (fd >= 0) ::close(fd);
  return connected;
}

}  // namespace

bool NginxServer::Available() { return ::access(kProgram, X_OK) == 0; }

NginxServer::NginxServer(const fs::path& folder, const fs::path& root, const TlsIdentity& identity,
                         std::uint64_t rateLimit)
    : folder_(folder) {
  fs::create_directories(folder_ / "tmp");
  WriteHostFile(folder_ / "cert.pem", identity.certificatePem);
  WriteHostFile(folder_ / "key.pem", identity.keyPem);
  const std::string f = folder_.string();
  // Each try picks a fresh port and rewrites the configuration; Stop after a failed Start ends any
  // child left running.
  for (int attempt = 0; attempt < 5 && !running(); ++attempt) {
    const std::uint16_t port = FreePort();
    // Each access log line holds method, URI, status, body bytes and the quoted Range header, the
    // order Requests reads them back in.
    std::ostringstream conf;
    conf << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
         << "pid " << f << "/nginx.pid;\nerror_log " << f << "/error.log warn;\n"
         << "events { worker_connections 64; }\nhttp {\n"
         << "  log_format orvo '$request_method $uri $status $body_bytes_sent \"$http_range\"';\n"
         << "  access_log " << f << "/access.log orvo;\n";
    for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
      // Every temp path lies under the test folder, so nginx writes nothing outside it.
      conf << "  " << temp << "_temp_path " << f << "/tmp/" << temp << ";\n";
    }
    conf << "  default_type application/octet-stream;\n  types { text/xml xml; }\n  sendfile on;\n"
         // A fixed send buffer (the kernel would grow it under load), so that the bytes sent
         // ahead of a cut connection stay within what the tests allow.
         << "  server {\n    listen 127.0.0.1:" << port << " ssl sndbuf=1m;\n"
         << "    ssl_certificate " << f << "/cert.pem;\n    ssl_certificate_key " << f << "/key.pem;\n"
         << "    root " << root.string() << ";\n";
    // limit_rate is in bytes per second per request; 0 leaves the rate unlimited.
    if (rateLimit != 0) conf << "    limit_rate " << rateLimit << ";\n";
    conf << "  }\n}\n";
    WriteHostFile(folder_ / "nginx.conf", conf.str());
    if (Start(port)) break;
    Stop();
  }
}

NginxServer::~NginxServer() { Stop(); }

bool NginxServer::Start(std::uint16_t port) {
  const std::string f = folder_.string();
  // -p sets the prefix and -e the error log, so even startup errors land in the test folder.
  std::vector<std::string> args = {kProgram, "-p", f + "/", "-c", f + "/nginx.conf", "-e", f + "/error.log"};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  const std::string out = f + "/stdout.log";
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  // stderr goes to the same file as stdout.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  const int spawned = posix_spawn(&pid_, kProgram, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    pid_ = -1;
    return false;
  }
  // Waits up to 500 times 20 ms, about 10 s; if the port never accepts, pid_ stays set and the
  // caller's Stop ends the child.
  for (int i = 0; i < 500; ++i) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;  // exited: the port was taken, or the configuration refused
    }
    if (Accepts(port)) {
      port_ = port;
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

void NginxServer::Stop() {
  // No child running: nothing to do.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // SIGTERM first with up to about 10 s to exit, then SIGKILL and a blocking wait so the child is
  // always reaped.
  for (int i = 0; i < 500; ++i) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      port_ = 0;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
  port_ = 0;
}

std::vector<NginxRequest> NginxServer::Requests() const {
  std::vector<NginxRequest> requests;
  std::ifstream in(folder_ / "access.log");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    NginxRequest request;
    std::string range;
    // The first four fields are space separated; the rest of the line is the quoted range.
    fields >> request.method >> request.uri >> request.status >> request.bodyBytes;
    std::getline(fields >> std::ws, range);
    if (range.size() >= 2) range = range.substr(1, range.size() - 2);  // the quotes
    // nginx logs an absent header as "-", which becomes an empty range.
    request.range = range == "-" ? "" : range;
    requests.push_back(request);
  }
  return requests;
}

std::string NginxServer::ErrorLog() const {
  std::error_code ec;
  // Empty when nginx never wrote an error log.
  return fs::exists(folder_ / "error.log", ec) ? ReadHostFile(folder_ / "error.log") : std::string();
}

}  // namespace orvo::test
