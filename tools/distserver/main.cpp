// orvo-distserver: a local stand-in for the distribution service (manifest, packages,
// reporting) over real HTTPS on loopback, with faults to order. See README.md here.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <iostream>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <httplib.h>
#include <openssl/ssl.h>

#include "tools/distserver/bounded_server.h"
#include "tools/distserver/catalog.h"
#include "tools/distserver/config.h"
#include "tools/distserver/dashboard.h"
#include "tools/distserver/events.h"
#include "tools/distserver/tls.h"

namespace fs = std::filesystem;
using namespace distserver;

namespace {

// Printed whole for --help and after an unknown option, and sent to standard error by the events
// and dashboard commands before they exit with code 2.
const char kUsage[] =
    "usage: orvo-distserver [serve] [OPTION...]\n"
    "       orvo-distserver events --db FILE [--valid-only]\n"
    "       orvo-distserver dashboard --db FILE [--supplyid N] [--buildid N] [--json]\n"
    "\n"
    "serve: HTTPS on 127.0.0.1 for manifest.orvo.example, content.orvo.example and\n"
    "report.orvo.example, with a test CA made at start-up.\n"
    "  --prefix DIR          write DIR/ca.pem and DIR/connect-to.txt (repeatable)\n"
    "  --ready-file FILE     once listening, write port=, pid=, db=, data=, ca= lines\n"
    "  --data-dir DIR        packages, ca.pem and the default event database (default:\n"
    "                        a new folder under $TMPDIR); packages are removed at exit\n"
    "  --db FILE             event database (default DATA-DIR/events.db)\n"
    "  --standin FILE        the orvo-standin program the packages are made of (default:\n"
    "                        ../standins/orvo-standin or orvo-standin next to this program)\n"
    "  --port N              listening port (default: any free port)\n"
    "  --dashboard-port N    also serve the dashboard over plain HTTP on 127.0.0.1:N\n"
    "                        (0: any free port); it is always at https://<any host>/dashboard\n"
    "  --time-limit SECONDS  stop after this long (1..86400, default 600)\n"
    "  --primary FAULT       how the primary manifest address answers\n"
    "  --fallback FAULT      how the fallback manifest address answers\n"
    "                        FAULT: ok, refuse, 404, 500, empty, bad-xml, stall\n"
    "  --stall-seconds N     how long a stalled answer (manifest or package) waits before\n"
    "                        the connection is closed (0..3600, default 5; never past\n"
    "                        the time limit)\n"
    "  --size SIZE           size of every package (bytes, or with K, M, G; default: the\n"
    "                        smallest a package can be)\n"
    "  --component ID[:KEY=VALUE,...]\n"
    "                        serve component ID (7, 1, 3, 8, 10, 2) and set its behaviour;\n"
    "                        without any --component all six are served. KEY: size,\n"
    "                        download (ok|cut|stall|corrupt|missing|unrunnable), cutAt\n"
    "                        (bytes sent before a cut or stall; default half-way), packageExit,\n"
    "                        leaveInstaller (true|false), installerExit,\n"
    "                        installerUnrunnable (true|false), version, regKey, omit (manifest\n"
    "                        attributes, joined with '+'), and what the manifest claims:\n"
    "                        localAddPath, fileName, declaredSize\n"
    "  --config FILE         the same settings as JSON (see README.md); options win\n"
    "  --manifest-file FILE  serve FILE as the manifest instead of the one made from the\n"
    "                        components (the packages are served all the same)\n"
    "It stops after the time limit, on SIGTERM or SIGINT.\n"
    "\n"
    "events: prints the stored reports in order: sequence number, sign=ok or sign=BAD,\n"
    "then event=ID ireserve5= ireserve6= ireserve7= or click=ID.\n"
    "\n"
    "dashboard: prints the install funnel, failures, leaves and download times of the\n"
    "stored reports (all channels, or those of a supply id and build id), as text or JSON.\n";

// Returns exit code 1, so a caller can write `return Fail(...)` from main or from any command.
int Fail(const std::string& message) {
  std::cerr << "orvo-distserver: " << message << "\n";
  return 1;
}

// The text goes to a sibling file first and is then renamed over the path, so a reader polling the
// path sees either the old file or the whole new one, never a half-written one.
bool WriteFileAtomically(const fs::path& path, const std::string& text, std::string* error) {
  // The process id in the name keeps two servers that share a prefix folder from writing the same
  // temporary file.
  const fs::path temp = path.string() + ".tmp" + std::to_string(::getpid());
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    // A stream that could not be opened fails the flush too, so one check covers both opening and
    // writing.
    if (!out.flush()) {
      *error = "cannot write " + temp.string();
      return false;
    }
  }
  std::error_code ec;
  fs::rename(temp, path, ec);
  if (ec) {
    *error = "cannot write " + path.string() + ": " + ec.message();
    return false;
  }
  return true;
}

// Returns an empty path when neither candidate is a regular file; Serve then asks for --standin.
fs::path DefaultStandin() {
  std::error_code ec;
  // If /proc/self/exe cannot be read, self is empty and both candidates become relative to the
  // working directory ("orvo-standin" and "standins/orvo-standin").
  const fs::path self = fs::read_symlink("/proc/self/exe", ec).parent_path();
  // The folder of the program itself is tried before ../standins, so a copy placed beside the
  // binary wins.
  for (const fs::path& candidate : {self / "orvo-standin", self.parent_path() / "standins" / "orvo-standin"}) {
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  return {};
}

// Broken answers wait on this so that they end as soon as the server stops.
struct StopSignal {
  std::mutex mutex;
  std::condition_variable cv;
  bool stopping = false;

  // Returns after the limit, or at once when Stop has been called, even if that happened before
  // the wait began, because the predicate is checked first.
  void WaitFor(std::chrono::seconds limit) {
    std::unique_lock lock(mutex);
    cv.wait_for(lock, limit, [this] { return stopping; });
  }
  void Stop() {
    std::lock_guard lock(mutex);
    // Set under the lock so that a waiter cannot check the flag and then miss the notification.
    stopping = true;
    cv.notify_all();
  }
};

// Ends the connection under a request without an answer: the client sees it closed.
void DropConnection(const httplib::Request& req) {
  // Only TLS requests carry an SSL pointer; on a plain connection nothing is shut down and the
  // handler's answer is sent as usual.
  if (req.ssl) ::shutdown(SSL_get_fd(req.ssl), SHUT_RDWR);
}

std::string HostOf(const httplib::Request& req) {
  // Takes the Host header of the request, e.g. "content.orvo.example:443" gives
  // "content.orvo.example"; without a colon, find returns npos and the whole value is kept.
  std::string host = req.get_header_value("Host");
  const auto colon = host.find(':');
  return host.substr(0, colon);
}

// One instance is shared by every handler thread of both servers; config, catalog and deadline are
// set before any listener starts, and events serialises its own access with its mutex.
struct Server {
  Config config;
  Catalog catalog;
  EventStore events;
  StopSignal stop;
  std::chrono::steady_clock::time_point deadline;

  void ServeManifest(const httplib::Request& req, httplib::Response& res, ManifestFault fault) {
    // The primary and fallback routes each pass their own configured fault, so the two manifest
    // addresses can fail in different ways within one run.
    switch (fault) {
      case ManifestFault::None:
        res.set_content(catalog.manifest, "text/xml; charset=utf-8");
        return;
      case ManifestFault::Refuse:
        DropConnection(req);
        return;
      case ManifestFault::NotFound:
        res.status = 404;
        res.set_content("not found\n", "text/plain");
        return;
      case ManifestFault::ServerError:
        res.status = 500;
        res.set_content("internal error\n", "text/plain");
        return;
      case ManifestFault::Empty:
        res.set_content("", "text/xml; charset=utf-8");
        return;
      case ManifestFault::BadXml:
        // Half the manifest followed by an unclosed attribute, so the document is cut inside a tag
        // and cannot parse.
        res.set_content(catalog.manifest.substr(0, catalog.manifest.size() / 2) + "<Item id=\"", "text/xml");
        return;
      case ManifestFault::Stall:
        // Holds the request thread for StallTime, ends early if the server is stopping, then
        // closes the connection without an answer.
        stop.WaitFor(StallTime());
        DropConnection(req);
        return;
    }
  }

  void ServePackage(const httplib::Request& req, httplib::Response& res) {
    const Package* package = nullptr;
    // Scans every package and keeps the last whose URL path matches.
    for (const auto& p : catalog.packages) {
      if (p.urlPath == req.path) package = &p;
    }
    if (!package || package->fault == PackageFault::Missing) {
      res.status = 404;
      res.set_content("not found\n", "text/plain");
      return;
    }
    const fs::path file = package->file;
    const std::uint64_t size = package->size;
    const PackageFault fault = package->fault;
    // A cut or stalled package declares its whole size and breaks off at its cut point
    // (half-way unless named), never after its last byte.
    const bool breaksOff = fault == PackageFault::Cut || fault == PackageFault::Stall;
    // A cut point defaults to half the size and is clamped to the last byte, e.g. size 1000 gives
    // 500 and a named cutAt of 5000 gives 999; a package of size 0 gets 0.
    const std::uint64_t cutAt = size == 0 ? 0 : std::min(package->cutAt.value_or(size / 2), size - 1);
    // Faults other than Cut and Stall send every byte; Corrupt changes a byte in flight instead.
    const std::uint64_t sendUpTo = breaksOff ? cutAt : size;
    // The provider runs after ServePackage has returned, possibly many times, so the open stream
    // lives in a shared pointer the lambda holds.
    auto in = std::make_shared<std::ifstream>(file, std::ios::binary);
    // The declared length is the full size even when sending stops early, so the client sees a
    // body shorter than its Content-Length.
    res.set_content_provider(
        static_cast<std::size_t>(size), "application/octet-stream",
        [this, in, sendUpTo, size, fault](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          // Returning false ends the answer; for a cut package that happens right at the cut
          // point.
          if (offset >= sendUpTo) {
            // A stalled package sends nothing more for the stall time, then closes.
            if (fault == PackageFault::Stall) stop.WaitFor(StallTime());
            return false;
          }
          // At most 64 KiB a call and never past sendUpTo, e.g. offset 0 with sendUpTo 500 and
          // length 4096 reads 500 bytes.
          const std::size_t n = static_cast<std::size_t>(
              std::min<std::uint64_t>({length, std::uint64_t{1} << 16, sendUpTo - offset}));
          std::string buffer(n, '\0');
          // httplib names the offset on each call, so the stream is positioned every time rather
          // than read straight on.
          in->seekg(static_cast<std::streamoff>(offset));
          in->read(buffer.data(), static_cast<std::streamsize>(n));
          // A file shorter than the catalog claims ends the answer instead of sending filler.
          if (in->gcount() != static_cast<std::streamsize>(n)) return false;
          // A corrupt package differs from its digest in one byte in the middle.
          if (fault == PackageFault::Corrupt && size / 2 >= offset && size / 2 < offset + n) {
            buffer[size / 2 - offset] = static_cast<char>(~buffer[size / 2 - offset]);
          }
          // False here, when the client has gone away, stops further calls.
          return sink.write(buffer.data(), n);
        });
  }

  // --stall-seconds, never past the time limit.
  std::chrono::seconds StallTime() const {
    // With --stall-seconds 5 and 3 s left before the deadline, the stall lasts 3 s; once the
    // deadline has passed it is 0.
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(deadline - std::chrono::steady_clock::now());
    return std::min(std::chrono::seconds(config.stallSeconds), std::max(left, std::chrono::seconds(0)));
  }

  void Route(httplib::Server& http) {
    http.Get(kPrimaryManifestPath, [this](const httplib::Request& req, httplib::Response& res) {
      // Each path answers only on its own host name, so a manifest path asked of the content host
      // gets the NotHere 404.
      if (HostOf(req) != kManifestHost) return NotHere(res);
      ServeManifest(req, res, config.primary);
    });
    http.Get(kFallbackManifestPath, [this](const httplib::Request& req, httplib::Response& res) {
      if (HostOf(req) != kContentHost) return NotHere(res);
      ServeManifest(req, res, config.fallback);
    });
    http.Get(R"(/packages/[^/]+/[^/]+)", [this](const httplib::Request& req, httplib::Response& res) {
      if (HostOf(req) != kContentHost) return NotHere(res);
      ServePackage(req, res);
    });
    http.Post(kReportPath, [this](const httplib::Request& req, httplib::Response& res) {
      if (HostOf(req) != kReportHost) return NotHere(res);
      // The raw text after '?' is passed still percent-encoded, as Handle expects; a report
      // without a query hands it an empty string.
      const auto question = req.target.find('?');
      const auto answer = events.Handle(question == std::string::npos ? "" : req.target.substr(question + 1));
      // Handle chooses the status, so a rejected report still gets its answer body.
      res.status = answer.status;
      res.set_content(answer.body, "application/json");
    });
  }

  // The dashboard answers on every host name, over HTTPS and on the plain dashboard port.
  void RouteDashboard(httplib::Server& http) {
    // Registers /dashboard for the page and /dashboard.json for the data, sharing one handler.
    for (const bool json : {false, true}) {
      http.Get(json ? "/dashboard.json" : "/dashboard", [this, json](const httplib::Request& req, httplib::Response& res) {
        ServeDashboard(req, res, json);
      });
    }
  }

  void ServeDashboard(const httplib::Request& req, httplib::Response& res, bool json) {
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Content-Type-Options", "nosniff");
    // The page needs no script, and runs none.
    res.set_header("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'");
    std::string error;
    // A bad filter answers 400 and a database that cannot be read answers 500; either way error
    // holds the reason sent as the body.
    const auto filter = ParseDashboardFilter(req.params, &error);
    std::optional<Dashboard> dashboard;
    if (!filter) {
      res.status = 400;
    } else if (!(dashboard = LoadDashboard(config.db.string(), *filter, &error))) {
      res.status = 500;
    }
    if (!dashboard) {
      // The reason may quote the request's bytes, which need not be UTF-8.
      res.set_content(json ? nlohmann::json{{"error", error}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n"
                           : error + "\n",
                      json ? "application/json" : "text/plain; charset=utf-8");
    } else if (json) {
      // Indented JSON on success; the error path dumps compactly and replaces invalid UTF-8.
      res.set_content(DashboardJson(*dashboard).dump(2) + "\n", "application/json");
    } else {
      res.set_content(DashboardHtml(*dashboard), "text/html; charset=utf-8");
    }
  }

  // Static because it needs no server state; used as the answer of any route asked on the wrong
  // host.
  static void NotHere(httplib::Response& res) {
    res.status = 404;
    res.set_content("no such address on this host\n", "text/plain");
  }
};

// Moves i onto the value, so the caller's loop then skips it; false when the option is the last
// argument.
bool NextValue(const std::vector<std::string>& args, std::size_t* i, std::string* value) {
  if (*i + 1 >= args.size()) return false;
  *value = args[++*i];
  return true;
}

// Digits only, at most six, so stoi cannot overflow and signs are refused, e.g. "-1" fails, "0070"
// gives 70 and "65536" fails the 0..65535 range.
bool ParseInt(const std::string& text, int low, int high, int* out) {
  if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  const int value = std::stoi(text);
  if (value < low || value > high) return false;
  *out = value;
  return true;
}

int Serve(const std::vector<std::string>& args) {
  Config config;
  fs::path manifestFile;
  std::string error;
  // The configuration file first, so that options given on the command line win.
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    // Every --config file is applied, in the order given, before any option is read.
    if (args[i] != "--config") continue;
    std::ifstream in(args[i + 1], std::ios::binary);
    if (!in) return Fail("cannot read " + args[i + 1]);
    const auto json = nlohmann::json::parse(in, nullptr, false);
    if (json.is_discarded()) return Fail(args[i + 1] + " is not JSON");
    if (!ApplyJson(json, &config, &error)) return Fail(args[i + 1] + ": " + error);
  }
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::string value;
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    }
    // Every option but --help takes a value, so an option that ends the line fails here even when
    // it is known.
    if (!NextValue(args, &i, &value)) return Fail("unknown option or missing value: " + arg + "\n" + kUsage);
    int number = 0;
    // Already applied in the first pass; its value is just skipped.
    if (arg == "--config") {
    } else if (arg == "--prefix") {
      config.prefixes.emplace_back(value);
    } else if (arg == "--ready-file") {
      config.readyFile = value;
    } else if (arg == "--data-dir") {
      config.dataDir = value;
    } else if (arg == "--db") {
      config.db = value;
    } else if (arg == "--standin") {
      config.standin = value;
    } else if (arg == "--port") {
      if (!ParseInt(value, 0, 65535, &number)) return Fail("--port wants 0..65535");
      config.port = static_cast<std::uint16_t>(number);
    } else if (arg == "--dashboard-port") {
      if (!ParseInt(value, 0, 65535, &number)) return Fail("--dashboard-port wants 0..65535");
      config.dashboardPort = static_cast<std::uint16_t>(number);
    } else if (arg == "--time-limit") {
      if (!ParseInt(value, 1, 86400, &config.timeLimit)) return Fail("--time-limit wants 1..86400 seconds");
    } else if (arg == "--stall-seconds") {
      if (!ParseInt(value, 0, 3600, &config.stallSeconds)) return Fail("--stall-seconds wants 0..3600");
    } else if (arg == "--primary" || arg == "--fallback") {
      if (!ParseManifestFault(value, arg == "--primary" ? &config.primary : &config.fallback)) {
        return Fail(arg + " wants ok, refuse, 404, 500, empty, bad-xml or stall");
      }
    } else if (arg == "--manifest-file") {
      manifestFile = value;
    } else if (arg == "--size") {
      if (!ParseSize(value, &config.defaultSize)) return Fail("--size wants a size such as 4096, 64K, 512M (at most 16G)");
    } else if (arg == "--component") {
      if (!ApplyComponentOption(value, &config, &error)) return Fail(error);
    } else {
      return Fail("unknown option " + arg + "\n" + kUsage);
    }
  }
  Finish(&config);

  // Taken before packages are built, so the time limit counts from here and includes that work.
  const auto started = std::chrono::steady_clock::now();
  std::error_code ec;
  if (config.dataDir.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    // mkdtemp replaces the trailing XXXXXX in place, which is why the writable string buffer is
    // passed.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/orvo-distserver.XXXXXX";
    if (!::mkdtemp(pattern.data())) return Fail("cannot make a data folder under " + pattern);
    config.dataDir = pattern;
  }
  fs::create_directories(config.dataDir, ec);
  if (ec) return Fail("cannot make " + config.dataDir.string() + ": " + ec.message());
  // Made absolute so the db, ca and data lines of the ready file do not depend on the working
  // directory.
  config.dataDir = fs::absolute(config.dataDir);
  // Defaulted only after the data folder is settled, e.g. DATA-DIR/events.db.
  if (config.db.empty()) config.db = config.dataDir / "events.db";
  if (config.standin.empty()) config.standin = DefaultStandin();
  if (config.standin.empty()) return Fail("cannot find orvo-standin; name it with --standin");

  const fs::path packageDir = config.dataDir / "packages";
  auto catalog = BuildCatalog(config, packageDir, &error);
  if (!catalog) return Fail(error);
  if (!manifestFile.empty()) {
    std::ifstream in(manifestFile, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // An input stream that could not be opened is already failed, so this reports a missing file;
    // the catalog's own manifest is kept otherwise.
    if (!in) return Fail("cannot read " + manifestFile.string());
    catalog->manifest = text.str();
  }
  // One test CA covers the three host names routed below; its PEM is written out further down.
  auto pki = MakeTestPki({kManifestHost, kContentHost, kReportHost}, &error);
  if (!pki) return Fail(error);

  // The server stays at one address on the heap because every handler captures this, and its mutex
  // makes it unmovable anyway.
  auto server = std::make_unique<Server>();
  server->config = config;
  server->catalog = std::move(*catalog);
  server->deadline = started + std::chrono::seconds(config.timeLimit);
  if (!server->events.Open(config.db.string(), &error)) return Fail(error);

  BoundedServer http(pki->serverCert.get(), pki->serverKey.get());
  if (!http.is_valid()) return Fail("the HTTPS server cannot start");
  // Idle connections close after 2 s, and a blocked write after 10 s.
  http.set_keep_alive_timeout(2);
  // A head and its body are written apart: without this the body would wait for the
  // client's delayed acknowledgement of the head (40 ms) on every reused connection.
  http.set_tcp_nodelay(true);
  http.set_write_timeout(10);
  server->Route(http);
  server->RouteDashboard(http);
  // Port 0 asks for any free port; bind_to_any_port returns the chosen port or -1.
  int port = config.port;
  if (port == 0) {
    port = http.bind_to_any_port("127.0.0.1");
  } else if (!http.bind_to_port("127.0.0.1", port)) {
    port = -1;
  }
  if (port <= 0) return Fail("cannot listen on 127.0.0.1");

  // The dashboard for a browser without the test CA: plain HTTP, on loopback only.
  httplib::Server dashboardHttp;
  int dashboardPort = -1;
  // Unset means no plain server; a value of 0 means any free port.
  if (config.dashboardPort) {
    dashboardHttp.set_keep_alive_timeout(2);
    dashboardHttp.set_read_timeout(5);
    dashboardHttp.set_write_timeout(10);
    // Caps request bodies at 64 KiB.
    dashboardHttp.set_payload_max_length(64 << 10);
    server->RouteDashboard(dashboardHttp);
    // Only a page asked for by a loopback name: a web page elsewhere cannot rebind a name of
    // its own to 127.0.0.1 and read the dashboard through the visitor's browser.
    dashboardHttp.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
      const std::string host = HostOf(req);
      if (host == "127.0.0.1" || host == "localhost") return httplib::Server::HandlerResponse::Unhandled;
      res.status = 403;
      res.set_content("the dashboard answers to 127.0.0.1 and localhost only\n", "text/plain");
      return httplib::Server::HandlerResponse::Handled;
    });
    // 0 picks any free port, otherwise the named port, and -1 when binding fails.
    dashboardPort = *config.dashboardPort == 0 ? dashboardHttp.bind_to_any_port("127.0.0.1")
                    : dashboardHttp.bind_to_port("127.0.0.1", *config.dashboardPort) ? *config.dashboardPort
                                                                                      : -1;
    if (dashboardPort <= 0) return Fail("cannot listen on 127.0.0.1 for the dashboard");
  }

  std::string connectTo;
  for (const char* host : {kManifestHost, kContentHost, kReportHost}) {
    connectTo += std::string(host) + ":443:127.0.0.1:" + std::to_string(port) + "\n";
  }
  if (!WriteFileAtomically(config.dataDir / "ca.pem", pki->caPem, &error)) return Fail(error);
  for (const auto& prefix : config.prefixes) {
    // Its error is not checked separately; a folder that cannot be made shows up as the write
    // below failing.
    fs::create_directories(prefix, ec);
    if (!WriteFileAtomically(prefix / "ca.pem", pki->caPem, &error) ||
        !WriteFileAtomically(prefix / "connect-to.txt", connectTo, &error)) {
      return Fail(error);
    }
  }

  // Signals are taken by sigtimedwait below, never by a handler: block them before any
  // thread starts so every thread inherits the mask.
  // A client that goes away mid-answer must not end the server.
  ::signal(SIGPIPE, SIG_IGN);
  // SIGTERM and SIGINT only; every other signal keeps its default handling.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // The socket is already bound and listening, so connections queue even before this thread runs.
  std::thread listener([&http] { http.listen_after_bind(); });
  std::thread dashboardListener;
  if (dashboardPort > 0) dashboardListener = std::thread([&dashboardHttp] { dashboardHttp.listen_after_bind(); });

  // Written after binding, so a client that waits for this file can connect to the port at once.
  if (!config.readyFile.empty()) {
    const std::string ready = "port=" + std::to_string(port) + "\npid=" + std::to_string(::getpid()) +
                              "\ndb=" + config.db.string() + "\ndata=" + config.dataDir.string() +
                              "\nca=" + (config.dataDir / "ca.pem").string() + "\n" +
                              (dashboardPort > 0 ? "dashboard=http://127.0.0.1:" + std::to_string(dashboardPort) +
                                                       "/dashboard\n"
                                                 : "");
    if (!WriteFileAtomically(config.readyFile, ready, &error)) {
      std::cerr << "orvo-distserver: " << error << "\n";
      // Moving the deadline to now makes the wait loop end at once, so the server shuts down as it
      // would at its time limit.
      server->deadline = std::chrono::steady_clock::now();
    }
  }
  std::cerr << "orvo-distserver: listening on 127.0.0.1:" << port << " for " << config.timeLimit << " s\n";

  const char* why = "time limit reached";
  // Waits in slices of at most 500 ms, e.g. 1.2 s left gives 500, 500 and 200 ms; a timeout
  // returns -1 and the loop goes on.
  while (std::chrono::steady_clock::now() < server->deadline) {
    const auto left = server->deadline - std::chrono::steady_clock::now();
    const auto slice = std::min<std::chrono::nanoseconds>(left, std::chrono::milliseconds(500));
    // Splits the slice into seconds and nanoseconds, e.g. 500 ms gives {0, 500000000}.
    timespec wait{static_cast<time_t>(slice.count() / 1000000000), static_cast<long>(slice.count() % 1000000000)};
    const int signal = sigtimedwait(&stopSignals, nullptr, &wait);
    if (signal == SIGTERM || signal == SIGINT) {
      why = signal == SIGTERM ? "SIGTERM" : "SIGINT";
      break;
    }
  }
  std::cerr << "orvo-distserver: stopping (" << why << ")\n";
  // Wakes stalled handlers first, so stopping and joining the listener need not wait out their
  // stall time.
  server->stop.Stop();
  http.stop();
  listener.join();
  if (dashboardListener.joinable()) {
    dashboardHttp.stop();
    dashboardListener.join();
  }
  // Only the packages are removed; the event database and ca.pem stay in the data folder.
  fs::remove_all(packageDir, ec);
  return 0;
}

// orvo-distserver dashboard --db FILE [--supplyid N] [--buildid N] [--json]
int PrintDashboard(const std::vector<std::string>& args) {
  std::string db;
  bool json = false;
  std::multimap<std::string, std::string> params;
  // Starts at 1 because args[0] is the word "dashboard".
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--json") {
      json = true;
    } else if ((args[i] == "--db" || args[i] == "--supplyid" || args[i] == "--buildid") && i + 1 < args.size()) {
      if (args[i] == "--db") {
        db = args[i + 1];
      } else {
        // Stored without the dashes, as "supplyid" or "buildid", the keys the HTTP query uses, so
        // both paths parse filters alike.
        params.emplace(args[i].substr(2), args[i + 1]);
      }
      ++i;
    } else {
      std::cerr << kUsage;
      // Usage mistakes exit with 2, while Fail's other errors exit with 1.
      return 2;
    }
  }
  if (db.empty()) return Fail("dashboard needs --db FILE");
  std::string error;
  const auto filter = ParseDashboardFilter(params, &error);
  if (!filter) return Fail(error);
  // A database an older server wrote gets the fields the dashboard reads.
  std::error_code ec;
  // Checked before Open, so a missing or mistyped path is reported as such.
  if (!fs::is_regular_file(db, ec)) return Fail("no event database at " + db);
  {
    // The store is scoped so its connection is closed before LoadDashboard reads the same file.
    EventStore store;
    if (!store.Open(db, &error)) return Fail(error);
  }
  const auto dashboard = LoadDashboard(db, *filter, &error);
  if (!dashboard) return Fail(error);
  std::cout << (json ? DashboardJson(*dashboard).dump(2) + "\n" : DashboardText(*dashboard));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Drops the program name, so args[0] is the command word if one is given.
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "events") {
    std::string db;
    bool validOnly = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
      if (args[i] == "--db" && i + 1 < args.size()) {
        db = args[++i];
      } else if (args[i] == "--valid-only") {
        validOnly = true;
      } else {
        std::cerr << kUsage;
        return 2;
      }
    }
    if (db.empty()) return Fail("events needs --db FILE");
    return PrintEvents(db, validOnly, std::cout, std::cerr);
  }
  if (!args.empty() && args[0] == "dashboard") return PrintDashboard(args);
  // "serve" is optional: anything that is not another command is taken as serve's options.
  if (!args.empty() && args[0] == "serve") args.erase(args.begin());
  // A lone --help is answered here; Serve answers it anywhere among other options too.
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::cout << kUsage;
    return 0;
  }
  return Serve(args);
}
