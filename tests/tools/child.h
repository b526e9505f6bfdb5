#pragma once
// Project tools run as child processes of a test, every wait bounded.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvo::test {

struct ChildRun {
  int exitCode = -1;  // -1: did not exit normally
  std::string out;
  std::string err;
};

// Runs argv[0] (a host path) with stdin from /dev/null, its output collected through files in
// `scratch`; a child still running after `limit` is killed and the case fails.
ChildRun RunChild(const std::vector<std::string>& argv, const std::filesystem::path& scratch,
                  std::chrono::seconds limit = std::chrono::seconds(120));

// A child left running in the background: stopped with SIGTERM (then SIGKILL) when destroyed.
class BackgroundChild {
 public:
  // Output goes to `log`.
  BackgroundChild(const std::vector<std::string>& argv, const std::filesystem::path& log);
  ~BackgroundChild();
  BackgroundChild(const BackgroundChild&) = delete;
  BackgroundChild& operator=(const BackgroundChild&) = delete;

  bool started() const { return pid_ > 0; }
  // The exit code once the child has ended within `limit`; nullopt if it is still running
  // (or ended by a signal: then -1).
  std::optional<int> WaitExit(std::chrono::milliseconds limit);
  bool Stop();  // SIGTERM, then a bounded wait; true when it exited with 0

 private:
  pid_t pid_ = -1;
  std::optional<int> exitCode_;
};

}  // namespace orvo::test
