#pragma once
// orvo-distserver as the tests start it: a child process with a ready file and a data folder
// of its own in `dir`, its CA and connect-to lines written into a prefix when one is given;
// stopped (SIGTERM, then SIGKILL) when the object goes. Every wait is bounded.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/tools/child.h"

namespace orvo::test {

// "%XX" for every byte but letters, digits and -_.~
std::string PercentEncode(const std::string& text);
// A report's "sign": the MD5 of the signing key, the nonce and the machine id.
std::string ReportSign(const std::string& nonce, const std::string& guid);

class DistServer {
 public:
  // `exe` is orvo-distserver; `options` follow the ones made here (a later option wins).
  DistServer(const std::string& exe, const std::filesystem::path& dir, const std::filesystem::path& prefix,
             std::vector<std::string> options, int timeLimit = 300);

  // Listening: the ready file appeared before the process ended.
  bool ready() const { return ready_.count("port") != 0; }
  // A line of the ready file (port, pid, db, data, ca, dashboard); empty when absent.
  std::string value(const std::string& key) const;
  std::uint16_t port() const;
  std::filesystem::path db() const { return value("db"); }
  // What the server wrote to stderr.
  std::string errors() const;
  BackgroundChild& child() { return *child_; }

  // The reports received from index `*seen` on, as ServerEvents gives them.
  std::vector<std::string> Events(const std::filesystem::path& scratch, int* seen) const;

 private:
  std::string exe_;
  std::filesystem::path dir_;
  std::unique_ptr<BackgroundChild> child_;
  std::map<std::string, std::string> ready_;
};

}  // namespace orvo::test
