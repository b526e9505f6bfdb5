#include "platform/http_transport.h"

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <memory>
#include <mutex>
#include <new>
#include <nlohmann/json.hpp>
#include <sstream>
#include <utility>
#include <vector>

#include "platform/hex.h"
#include "platform/pac_script.h"
#include "platform/prefix.h"
#include "platform/text.h"

namespace platform {

namespace {

// curl_global_init is not thread-safe and must run before any handle exists.
CURLcode GlobalInit() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return result;
}

struct EasyCloser {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using CurlEasy = std::unique_ptr<CURL, EasyCloser>;

struct MultiCloser {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
using CurlMulti = std::unique_ptr<CURLM, MultiCloser>;

struct SlistCloser {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlSlist = std::unique_ptr<curl_slist, SlistCloser>;

// Appends to an owned list; the list stays whole (and owned) when appending fails.
void Append(CurlSlist& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown == nullptr) throw std::bad_alloc();
  (void)list.release();
  list.reset(grown);
}

// Header bytes are octets; WinHTTP hands them to the caller one character per byte.
std::wstring Widen(std::string_view bytes) {
  std::wstring out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) out.push_back(static_cast<wchar_t>(c));
  return out;
}

std::string Lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::optional<std::string> ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return out.str();
}

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

// ---- prefix files ----

// <prefix>/connect-to.txt, one curl connect-to entry per line.
CurlSlist LoadConnectTo() {
  CurlSlist list;
  auto text = ReadWholeFile(PrefixRoot() / "connect-to.txt");
  if (!text) return list;
  std::istringstream lines(*text);
  std::string line;
  while (std::getline(lines, line)) {
    line = Trim(line.substr(0, line.find('#')));
    if (!line.empty()) Append(list, line);
  }
  return list;
}

// What a session takes from the prefix when it opens: the prefix, its routing table and its
// extra certificates, as read now.
std::string PrefixNetworkSettings() {
  const std::filesystem::path root = PrefixRoot();
  return root.string() + '\0' + ReadWholeFile(root / "connect-to.txt").value_or("") + '\0' +
         ReadWholeFile(root / "ca.pem").value_or("");
}

// The system bundle plus <prefix>/ca.pem, or nothing when neither can be read (curl then
// uses its built-in bundle and folder).
std::optional<std::string> LoadTrustBundle() {
  auto extra = ReadWholeFile(PrefixRoot() / "ca.pem");
  std::optional<std::string> bundle;
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (info != nullptr && info->cainfo != nullptr) bundle = ReadWholeFile(info->cainfo);
  if (!extra) return bundle;
  if (!bundle) bundle.emplace();
  *bundle += "\n";
  *bundle += *extra;
  return bundle;
}

struct StoreFree {
  void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
using TrustStore = std::shared_ptr<X509_STORE>;

// The certificates of a PEM bundle as a verification store; nullptr when it holds none.
TrustStore ParseTrustStore(const std::string& bundle) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(bundle.data(), static_cast<int>(bundle.size())),
                                                &BIO_free);
  std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
  if (!bio || !store) return nullptr;
  STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(bio.get(), nullptr, nullptr, nullptr);
  if (infos == nullptr) return nullptr;
  int added = 0;
  for (int i = 0; i < sk_X509_INFO_num(infos); ++i) {
    X509_INFO* info = sk_X509_INFO_value(infos, i);
    if (info->x509 == nullptr) continue;
    // OpenSSL works out a certificate's extensions (key ids, constraints) on first use and
    // keeps them in the certificate; done here, before the store is shared, connections
    // verifying at the same time only read them.
    (void)X509_check_purpose(info->x509, -1, 0);
    if (X509_STORE_add_cert(store.get(), info->x509) == 1) added++;
  }
  sk_X509_INFO_pop_free(infos, X509_INFO_free);
  if (added == 0) return nullptr;
  // As curl sets up its own store: a trusted certificate ends the chain where it is met.
  X509_STORE_set_flags(store.get(), X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
  return TrustStore(store.release(), StoreFree());
}

// curl would parse the whole bundle (some hundred certificates) again for every connection;
// the store of the last bundle seen is kept and shared instead.
TrustStore SharedTrustStore(const std::string& bundle) {
  static std::mutex mutex;
  static std::string lastBundle;
  static TrustStore lastStore;
  std::lock_guard lock(mutex);
  if (!lastStore || bundle != lastBundle) {
    lastStore = ParseTrustStore(bundle);
    lastBundle = lastStore ? bundle : std::string();
  }
  return lastStore;
}

// CURLOPT_SSL_CTX_FUNCTION: every connection verifies against the shared store.
CURLcode UseTrustStore(CURL*, void* sslContext, void* store) {
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(sslContext), static_cast<X509_STORE*>(store));
  return CURLE_OK;
}

// ---- names and URLs ----

bool IsHostNameChar(unsigned char c) {
  return std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_' || c >= 0x80;
}

// The host as it goes into a URL; nullopt when it cannot be a host name (a user-name part,
// a stray port, blanks...), which can never resolve.
std::optional<std::string> UrlHost(std::wstring_view host) {
  std::string name = WideToUtf8(host);
  if (name.empty()) return std::nullopt;
  if (name.size() > 2 && name.front() == '[' && name.back() == ']') {  // an IPv6 address
    for (unsigned char c : name.substr(1, name.size() - 2)) {
      if (std::isxdigit(c) == 0 && c != ':' && c != '.') return std::nullopt;
    }
    return name;
  }
  for (unsigned char c : name) {
    if (!IsHostNameChar(c)) return std::nullopt;
  }
  return name;
}

// WinHTTP escapes unsafe characters of the object name unless told not to; so does this.
std::string EscapePath(std::wstring_view path) {
  std::string out;
  for (unsigned char c : WideToUtf8(path)) {
    bool unsafe = c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '\\' ||
                  c == '^' || c == '`' || c == '{' || c == '|' || c == '}' || c == '#';
    if (unsafe) {
      out += '%';
      AppendHex(out, c, HexCase::kUpper);
    } else {
      out += static_cast<char>(c);
    }
  }
  if (out.empty() || out.front() != '/') out.insert(out.begin(), '/');
  return out;
}

bool WildcardMatch(std::string_view pattern, std::string_view text) {
  // Iterative '*' matching, both sides already lower case.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && (pattern[p] == text[t] || pattern[p] == '?')) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::vector<std::string> SplitList(std::string_view text, std::string_view separators) {
  std::vector<std::string> items;
  std::size_t at = 0;
  while (at <= text.size()) {
    auto end = text.find_first_of(separators, at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view item = Trim(text.substr(at, end - at));
    if (!item.empty()) items.emplace_back(item);
    at = end + 1;
  }
  return items;
}

bool Bypassed(const std::string& host, std::wstring_view bypass) {
  const std::string name = Lower(host);
  for (const auto& entry : SplitList(WideToUtf8(bypass), "; \t,")) {
    std::string pattern = Lower(entry);
    if (pattern == "<local>") {
      if (name.find('.') == std::string::npos) return true;
    } else if (WildcardMatch(pattern, name)) {
      return true;
    }
  }
  return false;
}

// no_proxy as curl reads it: names or domains separated by commas ("example.com" also
// covers "www.example.com"), "*" for every host.
bool ExemptFromProxy(const std::string& host, std::string_view noProxy) {
  std::string name = Lower(host);
  if (name.size() > 2 && name.front() == '[') name = name.substr(1, name.size() - 2);
  for (auto entry : SplitList(noProxy, ", \t")) {
    entry = Lower(entry);
    if (entry == "*") return true;
    if (entry.size() > 2 && entry.front() == '[' && entry.back() == ']') entry = entry.substr(1, entry.size() - 2);
    if (!entry.empty() && entry.front() == '.') entry.erase(0, 1);
    if (entry.empty()) continue;
    if (name == entry) return true;
    if (name.size() > entry.size() && name.compare(name.size() - entry.size(), entry.size(), entry) == 0 &&
        name[name.size() - entry.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

// The proxy URL for curl from a named proxy list: the entry for the request's scheme, else
// the first entry without a scheme; "" for none.
std::string ProxyFromList(std::wstring_view list, bool secure) {
  std::string plain;
  for (const auto& entry : SplitList(WideToUtf8(list), "; \t")) {
    auto equals = entry.find('=');
    if (equals == std::string::npos) {
      if (plain.empty()) plain = entry;
      continue;
    }
    std::string scheme = Lower(entry.substr(0, equals));
    if (scheme == (secure ? "https" : "http")) {
      plain = entry.substr(equals + 1);
      break;
    }
  }
  if (plain.empty() || plain.find("://") != std::string::npos) return plain;
  return "http://" + plain;
}

// ---- one transfer ----

struct Transfer {
  CURL* easy = nullptr;
  const HttpBodySink* sink = nullptr;
  const HttpHeadCheck* checkHead = nullptr;
  bool headChecked = false;
  std::string head;    // the current response's header block
  std::string status;  // its status code as written
  bool headComplete = false;
  bool finalHead = false;  // the head of a response that is not 1xx is complete
  bool requestStarted = false;
  bool sinkRefused = false;
  DWORD sinkError = 0;
  std::exception_ptr exception;
  // The TLS handshake is bounded by the send limit, as WinHTTP sends it under that limit,
  // not by the connect limit: from the moment the newest socket is connected.
  bool secure = false;
  std::chrono::milliseconds handshakeLimit{0};
  curl_socket_t socket = CURL_SOCKET_BAD;
  std::optional<std::chrono::steady_clock::time_point> socketConnected;
  bool handshakeTimedOut = false;
  const std::atomic<bool>* abandon = nullptr;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  // The stall rule: from the answer's first byte, each window must bring enough bytes.
  std::chrono::milliseconds stallWindow{0};
  std::uint64_t stallBytes = 0;
  std::uint64_t answerBytes = 0;  // head and body bytes of every response so far
  std::optional<std::chrono::steady_clock::time_point> windowStart;
  std::uint64_t bytesAtWindowStart = 0;
  bool stalled = false;
};

// Fixed windows from the first byte: a trickle ends within two windows of its start.
bool Stalled(Transfer& transfer) {
  if (transfer.stalled) return true;
  if (transfer.stallWindow.count() == 0 || transfer.answerBytes == 0) return false;
  const auto now = std::chrono::steady_clock::now();
  if (!transfer.windowStart) {
    transfer.windowStart = now;
    transfer.bytesAtWindowStart = 0;
    return false;
  }
  if (now - *transfer.windowStart < transfer.stallWindow) return false;
  if (transfer.answerBytes - transfer.bytesAtWindowStart < transfer.stallBytes) {
    transfer.stalled = true;
    return true;
  }
  transfer.windowStart = now;
  transfer.bytesAtWindowStart = transfer.answerBytes;
  return false;
}

bool GivenUp(Transfer& transfer) {
  if (transfer.abandon != nullptr && transfer.abandon->load(std::memory_order_acquire)) return true;
  if (transfer.deadline && std::chrono::steady_clock::now() >= *transfer.deadline) return true;
  return Stalled(transfer);
}

curl_socket_t OnOpenSocket(void* user, curlsocktype, curl_sockaddr* address) {
  auto* transfer = static_cast<Transfer*>(user);
  transfer->socket = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  transfer->socketConnected.reset();
  return transfer->socket;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* transfer = static_cast<Transfer*>(user);
  // curl calls this at least once a second, bytes or not.
  if (GivenUp(*transfer)) return 1;
  if (!transfer->secure || transfer->socket == CURL_SOCKET_BAD ||
      transfer->handshakeLimit.count() == 0 || transfer->requestStarted) {
    return 0;
  }
  const auto now = std::chrono::steady_clock::now();
  if (!transfer->socketConnected) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(transfer->socket, reinterpret_cast<sockaddr*>(&peer), &length) == 0) {
      transfer->socketConnected = now;
    }
    return 0;
  }
  if (now - *transfer->socketConnected < transfer->handshakeLimit) return 0;
  transfer->handshakeTimedOut = true;
  return 1;
}

std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  try {
    transfer->answerBytes += length;
    std::string_view line(data, length);
    if (auto status = StatusOfStatusLine(line)) {  // a new response (after 1xx or a redirect)
      transfer->head.clear();
      transfer->status = std::move(*status);
      transfer->headComplete = false;
      transfer->finalHead = false;
    }
    transfer->head.append(line);
    if (line == "\r\n" || line == "\n") {
      transfer->headComplete = true;
      transfer->finalHead = transfer->status.empty() || transfer->status[0] != '1';
    }
  } catch (...) {
    transfer->exception = std::current_exception();
    return 0;
  }
  return length;
}

// The final response's head as the caller sees it once the exchange is over.
HttpResponse HeadOf(const Transfer& transfer) {
  HttpResponse head;
  head.rawHeaders = Widen(transfer.head);
  head.statusText = Widen(transfer.status);
  curl_off_t length = -1;
  if (curl_easy_getinfo(transfer.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
    head.contentLength = static_cast<std::uint64_t>(length);
  }
  return head;
}

// The caller's head check, once per exchange; false when it refused the response.
bool HeadTaken(Transfer& transfer) {
  if (transfer.checkHead == nullptr || !*transfer.checkHead || transfer.headChecked) return true;
  transfer.headChecked = true;
  if ((*transfer.checkHead)(HeadOf(transfer))) return true;
  transfer.sinkRefused = true;
  transfer.sinkError = GetLastError();
  return false;
}

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  transfer->answerBytes += length;
  try {
    if (!HeadTaken(*transfer)) return CURL_WRITEFUNC_ERROR;
    if (transfer->sink == nullptr || !*transfer->sink) return length;
    if (!(*transfer->sink)(std::string_view(data, length))) {
      transfer->sinkRefused = true;
      transfer->sinkError = GetLastError();
      return CURL_WRITEFUNC_ERROR;
    }
  } catch (...) {
    transfer->exception = std::current_exception();
    return CURL_WRITEFUNC_ERROR;
  }
  return length;
}

int OnRequestReady(void* user, char*, char*, int, int) {
  static_cast<Transfer*>(user)->requestStarted = true;
  return CURL_PREREQFUNC_OK;
}

// The exchange on the session's multi handle. The abandon flag and the deadline are looked
// at every kGiveUpCheckMs, also while the server sends nothing (curl's own loop would look
// only once a second).
constexpr int kGiveUpCheckMs = 50;
CURLcode Perform(CURLM* multi, CURL* easy, Transfer& transfer) {
  if (curl_multi_add_handle(multi, easy) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
  CURLcode result = CURLE_ABORTED_BY_CALLBACK;
  // The order of curl's own loop: wait for the sockets (or a timer of curl's), then work.
  for (bool finished = false; !finished && !GivenUp(transfer);) {
    int running = 0;
    if (curl_multi_poll(multi, nullptr, 0, kGiveUpCheckMs, nullptr) != CURLM_OK ||
        curl_multi_perform(multi, &running) != CURLM_OK) {
      result = CURLE_OUT_OF_MEMORY;
      break;
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
        result = message->data.result;
        finished = true;
      }
    }
    if (running == 0) break;
  }
  curl_multi_remove_handle(multi, easy);
  return result;
}

// Where a failed transfer stopped and the WinHTTP code for it. Codes that can come at more
// than one point are placed by how far the transfer got.
std::pair<HttpStep, DWORD> Classify(CURLcode code, const Transfer& transfer) {
  // WinHTTP resolves and connects while sending the request, so failures before the
  // request went out belong to the send step.
  auto byProgress = [&]() {
    if (transfer.finalHead) return HttpStep::Read;
    if (transfer.requestStarted) return HttpStep::Receive;
    return HttpStep::Send;
  };
  switch (code) {
    case CURLE_URL_MALFORMAT:
    case CURLE_SETOPT_OPTION_SYNTAX:
      return {HttpStep::Request, winhttp::kErrorInvalidUrl};
    case CURLE_UNSUPPORTED_PROTOCOL:  // also a status line that is not HTTP (HTTP/0.9)
      if (transfer.requestStarted) return {HttpStep::Receive, winhttp::kErrorInvalidServerResponse};
      return {HttpStep::Request, winhttp::kErrorUnrecognizedScheme};
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
      return {HttpStep::Send, winhttp::kErrorNameNotResolved};
    case CURLE_COULDNT_CONNECT:
    case CURLE_PROXY:
      return {HttpStep::Send, winhttp::kErrorCannotConnect};
    case CURLE_ABORTED_BY_CALLBACK:
      if (transfer.stalled) return {byProgress(), winhttp::kErrorTimeout};
      if (transfer.handshakeTimedOut) return {HttpStep::Send, winhttp::kErrorTimeout};
      return {byProgress(), winhttp::kErrorInternalError};
    case CURLE_OUT_OF_MEMORY:
      // curl refuses a response head line it will not hold (over 100 KiB) this way.
      if (transfer.requestStarted && !transfer.finalHead) {
        return {HttpStep::Receive, winhttp::kErrorHeaderSizeOverflow};
      }
      return {byProgress(), win::kErrorNotEnoughMemory};
    case CURLE_WEIRD_SERVER_REPLY:
      return {HttpStep::Receive, winhttp::kErrorInvalidServerResponse};
    case CURLE_TOO_MANY_REDIRECTS:
      return {HttpStep::Receive, winhttp::kErrorRedirectFailed};
    case CURLE_OPERATION_TIMEDOUT:
      return {byProgress(), winhttp::kErrorTimeout};
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
      return {HttpStep::Send, winhttp::kErrorSecureFailure};
    case CURLE_SEND_ERROR:
      return {transfer.finalHead ? HttpStep::Read : HttpStep::Send, winhttp::kErrorConnectionError};
    case CURLE_GOT_NOTHING:
      return {HttpStep::Receive, winhttp::kErrorConnectionError};
    case CURLE_RECV_ERROR:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
    case CURLE_BAD_CONTENT_ENCODING:
      return {transfer.finalHead ? HttpStep::Read : HttpStep::Receive,
              winhttp::kErrorConnectionError};
    case CURLE_PARTIAL_FILE:
      return {HttpStep::Read, winhttp::kErrorConnectionError};
    default:
      return {byProgress(), winhttp::kErrorInternalError};
  }
}

}  // namespace

// ---- the session ----

struct HttpSession::State {
  CurlMulti multi;  // holds the connections between exchanges; outlives the easy handle
  CurlEasy easy;
  HttpTimeouts timeouts;
  std::string settings;  // PrefixNetworkSettings() at the opening
  CurlSlist connectTo;
  TrustStore trust;  // null: curl's own bundle
  bool trustLoaded = false;  // at the first HTTPS exchange: plain HTTP needs no certificates
};

HttpSession::HttpSession(std::unique_ptr<State> state) : state_(std::move(state)) {}
HttpSession::HttpSession(HttpSession&& other) noexcept = default;
HttpSession& HttpSession::operator=(HttpSession&& other) noexcept = default;
HttpSession::~HttpSession() = default;

std::optional<HttpSession> HttpSession::Open(std::wstring_view userAgent, const HttpTimeouts& timeouts) {
  if (GlobalInit() != CURLE_OK) {
    SetLastError(winhttp::kErrorInternalError);
    return std::nullopt;
  }
  auto state = std::make_unique<State>();
  state->multi.reset(curl_multi_init());
  state->easy.reset(curl_easy_init());
  if (!state->multi || !state->easy) {
    SetLastError(winhttp::kErrorOutOfHandles);
    return std::nullopt;
  }
  state->timeouts = timeouts;
  state->settings = PrefixNetworkSettings();
  state->connectTo = LoadConnectTo();

  CURL* easy = state->easy.get();
  bool set = true;
  auto check = [&set](CURLcode code) { set = set && code == CURLE_OK; };
  check(curl_easy_setopt(easy, CURLOPT_USERAGENT, WideToUtf8(userAgent).c_str()));
  check(curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L));
  check(curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 1L));
  check(curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https"));
  // WinHTTP follows redirects by default, never from HTTPS down to HTTP.
  check(curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L));
  check(curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L));
  check(curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L));
  check(curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L));
  check(curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 64L * 1024L));
  if (timeouts.connectMs != 0) {
    check(curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.connectMs)));
  }
  // Send and receive limits are limits on silence: less than one byte a second over that
  // long ends the transfer. curl keeps one such limit for both directions.
  std::uint32_t silenceMs = std::max(timeouts.sendMs, timeouts.receiveMs);
  if (silenceMs != 0) {
    check(curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L));
    check(curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>((silenceMs + 999) / 1000)));
  }
  if (!set) {
    SetLastError(winhttp::kErrorInternalError);
    return std::nullopt;
  }
  SetLastError(0);
  return HttpSession(std::move(state));
}

HttpResponse HttpSession::Exchange(const HttpExchange& request, const HttpBodySink& sink) {
  HttpResponse response;
  auto fail = [&response](HttpStep step, DWORD error) {
    response.step = step;
    response.error = error;
    SetLastError(error);
    return response;
  };
  auto host = UrlHost(request.host);
  if (!host) return fail(HttpStep::Send, winhttp::kErrorNameNotResolved);
  const std::string url = std::string(request.secure ? "https://" : "http://") + *host + ":" +
                          std::to_string(request.port) + EscapePath(request.path);

  CURL* easy = state_->easy.get();
  CurlSlist headers;
  for (const auto& line : SplitList(WideToUtf8(request.headers), "\r\n")) Append(headers, line);
  if (request.noCache) {
    Append(headers, "Pragma: no-cache");
    Append(headers, "Cache-Control: no-cache");
  }
  // WinHTTP sends neither.
  Append(headers, "Accept:");
  Append(headers, "Expect:");

  // The proxy decision is made here, whole: curl is told "this proxy" or "none", never left
  // to read the environment itself.
  std::string proxy;
  if (request.proxy) {
    if (!Bypassed(*host, request.proxy->bypass)) proxy = ProxyFromList(request.proxy->proxy, request.secure);
  } else {
    // The system proxy: the standard environment, read here so that nothing else can steer
    // it. Upper-case HTTP_PROXY is ignored as curl does (CGI sets it from a request header).
    static constexpr const char* kSecure[] = {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", nullptr};
    static constexpr const char* kPlain[] = {"http_proxy", "all_proxy", "ALL_PROXY", nullptr};
    for (const char* const* name = request.secure ? kSecure : kPlain; *name != nullptr && proxy.empty(); ++name) {
      proxy = Env(*name);
    }
    std::string noProxy = Env("no_proxy");
    if (noProxy.empty()) noProxy = Env("NO_PROXY");
    if (!proxy.empty() && ExemptFromProxy(*host, noProxy)) proxy.clear();
  }

  if (request.secure && !state_->trustLoaded) {
    state_->trustLoaded = true;
    if (auto bundle = LoadTrustBundle()) state_->trust = SharedTrustStore(*bundle);
    if (state_->trust) {
      const bool trusted = curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr) == CURLE_OK &&
                           curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr) == CURLE_OK &&
                           curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &UseTrustStore) == CURLE_OK &&
                           curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, state_->trust.get()) == CURLE_OK;
      if (!trusted) return fail(HttpStep::Request, winhttp::kErrorInternalError);
    }
  }

  Transfer transfer;
  transfer.easy = easy;
  transfer.sink = &sink;
  transfer.checkHead = &request.checkHead;
  transfer.secure = request.secure;
  transfer.handshakeLimit = std::chrono::milliseconds(state_->timeouts.sendMs);
  transfer.abandon = request.abandon;
  transfer.deadline = request.deadline;
  transfer.stallWindow = std::chrono::milliseconds(state_->timeouts.stallWindowMs);
  transfer.stallBytes = state_->timeouts.stallBytes;
  bool set = true;
  auto check = [&set](CURLcode code) { set = set && code == CURLE_OK; };
  check(curl_easy_setopt(easy, CURLOPT_URL, url.c_str()));
  check(curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L));  // resets the method of the last exchange
  if (request.method == L"HEAD") {
    check(curl_easy_setopt(easy, CURLOPT_NOBODY, 1L));
  } else if (request.method == L"POST") {
    std::string_view body = request.body.value_or(std::string_view());
    check(curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())));
    check(curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data() != nullptr ? body.data() : ""));
  } else if (request.method != L"GET") {
    return fail(HttpStep::Request, winhttp::kErrorInternalError);
  }
  check(curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get()));
  check(curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str()));
  check(curl_easy_setopt(easy, CURLOPT_NOPROXY, ""));
  // Through a proxy the proxy makes the connection; the connect-to table would instead turn
  // the request into a tunnel to the table's address.
  check(curl_easy_setopt(easy, CURLOPT_CONNECT_TO, proxy.empty() ? state_->connectTo.get() : nullptr));
  check(curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, request.secure ? "https" : "http,https"));
  check(curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &OnHeader));
  check(curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer));
  check(curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &OnBody));
  check(curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer));
  check(curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &OnRequestReady));
  check(curl_easy_setopt(easy, CURLOPT_PREREQDATA, &transfer));
  check(curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &OnOpenSocket));
  check(curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, &transfer));
  check(curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &OnProgress));
  check(curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer));
  check(curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L));
  if (!set) return fail(HttpStep::Request, winhttp::kErrorInternalError);

  const CURLcode code = Perform(state_->multi.get(), easy, transfer);
  // Nothing of this exchange may outlive it inside the handle.
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, nullptr);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, nullptr);
  curl_easy_setopt(easy, CURLOPT_PREREQDATA, nullptr);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, nullptr);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, nullptr);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 1L);
  if (transfer.exception) std::rethrow_exception(transfer.exception);

  if (transfer.finalHead) {
    HttpResponse head = HeadOf(transfer);
    response.rawHeaders = std::move(head.rawHeaders);
    response.statusText = std::move(head.statusText);
    response.contentLength = head.contentLength;
  }
  // A response without a body is checked once it is complete.
  if (code == CURLE_OK && transfer.finalHead && !HeadTaken(transfer)) {
    return fail(HttpStep::Sink, transfer.sinkError);
  }
  if (code == CURLE_OK) {
    response.step = HttpStep::Done;
    response.error = 0;
    SetLastError(0);
    return response;
  }
  if (transfer.sinkRefused) {
    response.step = HttpStep::Sink;
    response.error = transfer.sinkError;
    SetLastError(transfer.sinkError);
    return response;
  }
  auto [step, error] = Classify(code, transfer);
  return fail(step, error);
}

bool HttpSession::Outdated() const { return state_->settings != PrefixNetworkSettings(); }

std::optional<std::string> StatusOfStatusLine(std::string_view line) {
  if (line.rfind("HTTP/", 0) != 0) return std::nullopt;
  std::string status;
  auto space = line.find(' ');
  if (space != std::string_view::npos) {
    auto rest = line.substr(space + 1);
    status = std::string(rest.substr(0, rest.find_first_of(" \r\n")));
  }
  return status;
}

// ---- proxy configuration ----

std::optional<BrowserProxyConfig> GetBrowserProxyConfig() {
  BrowserProxyConfig config;
  const auto path = PrefixRoot() / "proxy.json";
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    SetLastError(0);
    return config;
  }
  auto text = ReadWholeFile(path);
  if (!text) {
    SetLastError(win::kErrorAccessDenied);
    return std::nullopt;
  }
  auto document = nlohmann::json::parse(*text, nullptr, false);
  if (document.is_discarded() || !document.is_object()) {
    SetLastError(win::kErrorInvalidData);
    return std::nullopt;
  }
  auto field = [&document](const char* key, std::wstring* out) {
    auto it = document.find(key);
    if (it == document.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    *out = Utf8ToWide(it->get_ref<const std::string&>());
    return true;
  };
  if (!field("autoConfigUrl", &config.autoConfigUrl) || !field("proxy", &config.proxy) ||
      !field("bypass", &config.bypass)) {
    SetLastError(win::kErrorInvalidData);
    return std::nullopt;
  }
  SetLastError(0);
  return config;
}

std::optional<HttpNamedProxy> GetProxyForUrl(std::wstring_view url, std::wstring_view scriptUrl,
                                             const std::atomic<bool>* abandon,
                                             std::optional<std::chrono::steady_clock::time_point> deadline) {
  (void)url;  // the script's conditions are not evaluated, so its answer is the same for all
  const auto limit = std::chrono::steady_clock::now() + kProxyScriptFetchLimit;
  auto failWith = [](DWORD error) -> std::optional<HttpNamedProxy> {
    SetLastError(error);
    return std::nullopt;
  };
  auto parts = CrackUrl(scriptUrl);
  if (!parts) return failWith(winhttp::kErrorUnableToDownloadScript);
  HttpExchange fetch;
  fetch.method = L"GET";
  fetch.secure = parts->secure;
  fetch.host = parts->host;
  fetch.port = parts->port;
  fetch.path = parts->pathWithQuery;
  fetch.proxy = HttpNamedProxy{};  // the script is fetched directly
  fetch.abandon = abandon;
  fetch.deadline = deadline ? std::min(*deadline, limit) : limit;

  auto session = HttpSession::Open(kClientUserAgent, HttpTimeouts{});
  if (!session) return failWith(winhttp::kErrorUnableToDownloadScript);
  std::string script;
  bool tooLong = false;
  auto response = session->Exchange(fetch, [&](std::string_view chunk) {
    if (script.size() + chunk.size() > kProxyScriptMaxBytes) {
      tooLong = true;
      return false;
    }
    script.append(chunk);
    return true;
  });
  if (!response.done() || tooLong || response.statusText.size() != 3 || response.statusText[0] != L'2') {
    return failWith(winhttp::kErrorUnableToDownloadScript);
  }

  auto answer = ParsePacProxy(script);
  if (!answer) return failWith(winhttp::kErrorBadAutoProxyScript);
  HttpNamedProxy proxy;
  for (const auto& entry : *answer) {
    if (!proxy.proxy.empty()) proxy.proxy += L';';
    proxy.proxy += Utf8ToWide(entry);
  }
  SetLastError(0);
  return proxy;
}

}  // namespace platform
