/*
 * Starts orvo-distserver as a background child and reads what it reports through its ready file,
 * and builds the percent-encoding and report signature the tests send with reports. The
 * constructor launches the process, then polls for up to 60 s until the ready file appears or the
 * child exits. Every accessor afterwards reads only the parsed key=value map, so a server that
 * never got ready gives empty values and port 0.
 */
#include "tests/tools/dist_server.h"

#include <cctype>
#include <chrono>
#include <sstream>

#include "platform/hex.h"
#include "platform/md5.h"
#include "tests/support/test_prefix.h"
#include "tests/tools/server_events.h"

namespace fs = std::filesystem;

namespace orvo::test {

std::string PercentEncode(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    // Only these unreserved characters pass through; every other byte, each UTF-8 byte included,
    // becomes %XX in upper case, e.g. a space becomes %20.
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      platform::AppendHex(out, c, platform::HexCase::kUpper);
    }
  }
  return out;
}

std::string ReportSign(const std::string& nonce, const std::string& guid) {
  const std::string text = "kqz#serverAudits_482%!&|" + nonce + "|" + guid;
  return platform::HexMd5(text.data(), text.size());
}

DistServer::DistServer(const std::string& exe, const fs::path& dir, const fs::path& prefix,
                       std::vector<std::string> options, int timeLimit)
    : exe_(exe), dir_(dir) {
  fs::create_directories(dir_);
  // A ready file left from an earlier run would otherwise count as this server being ready at
  // once.
  fs::remove(dir_ / "ready");
  std::vector<std::string> argv = {exe, "--ready-file", (dir_ / "ready").string(), "--data-dir",
                                   (dir_ / "data").string(), "--time-limit", std::to_string(timeLimit)};
  if (!prefix.empty()) argv.insert(argv.end(), {"--prefix", prefix.string()});
  argv.insert(argv.end(), options.begin(), options.end());
  child_ = std::make_unique<BackgroundChild>(argv, dir_ / "log");
  // Ready once the ready file appears (written whole, by rename); a server that exits first
  // has failed.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(dir_ / "ready") && std::chrono::steady_clock::now() < deadline) {
    // A value means the child has already ended, so the ready file will never come.
    if (child_->WaitExit(std::chrono::milliseconds(20))) break;
  }
  std::istringstream lines(ReadHostFile(dir_ / "ready"));
  for (std::string line; std::getline(lines, line);) {
    const auto eq = line.find('=');
    // Lines without '=' are skipped; a repeated key keeps its last value.
    if (eq != std::string::npos) ready_[line.substr(0, eq)] = line.substr(eq + 1);
  }
}

std::string DistServer::value(const std::string& key) const {
  const auto it = ready_.find(key);
  return it == ready_.end() ? "" : it->second;
}

std::uint16_t DistServer::port() const {
  return ready() ? static_cast<std::uint16_t>(std::stoi(value("port"))) : 0;
}

std::string DistServer::errors() const { return ReadHostFile(dir_.string() + "/log.err"); }

std::vector<std::string> DistServer::Events(const fs::path& scratch, int* seen) const {
  return ServerEvents(exe_, db(), scratch, seen);
}

}  // namespace orvo::test
