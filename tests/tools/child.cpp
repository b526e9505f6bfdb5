/*
 * Starts test programs with posix_spawn. Stdin is /dev/null and stdout and stderr go to files.
 * RunChild waits for the child within a time limit, kills it if the limit passes, and then reads
 * both files back. BackgroundChild leaves the child running. Its exit code is collected once, by
 * WaitExit or Stop, and then cached. The destructor stops any child whose exit has not yet been
 * collected.
 */
#include "tests/tools/child.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "tests/support/test_prefix.h"

extern char** environ;

namespace fs = std::filesystem;

namespace orvo::test {

namespace {

pid_t Spawn(const std::vector<std::string>& argv, const fs::path& out, const fs::path& err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Giving the child /dev/null as stdin means it cannot block waiting for input from the test.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // args[0] is used as the path itself, with no PATH search, so argv[0] must name the executable
  // file.
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns an error number rather than setting errno, which is why that value goes to
  // strerror.
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(spawned);
    return -1;
  }
  return pid;
}

// The exit status once the child ends within `limit`.
std::optional<int> WaitFor(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    // A child ended by a signal, rather than by exiting, is reported as -1.
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // A waitpid error, such as a pid already reaped, is also reported as -1.
    if (done < 0) return -1;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

ChildRun RunChild(const std::vector<std::string>& argv, const fs::path& scratch, std::chrono::seconds limit) {
  const fs::path outPath = scratch / "child.out";
  const fs::path errPath = scratch / "child.err";
  fs::create_directories(scratch);
  ChildRun run;
  const pid_t pid = Spawn(argv, outPath, errPath);
  if (pid <= 0) return run;
  auto code = WaitFor(pid, limit);
  if (!code) {
    // The killed child is waited for again so it is reaped. The code stays -1 if even that wait
    // fails.
    kill(pid, SIGKILL);
    code = WaitFor(pid, std::chrono::seconds(10));
    ADD_FAILURE() << argv[0] << " did not finish";
  }
  run.exitCode = code.value_or(-1);
  run.out = ReadHostFile(outPath);
  run.err = ReadHostFile(errPath);
  return run;
}

BackgroundChild::BackgroundChild(const std::vector<std::string>& argv, const fs::path& log) {
  // Stderr goes to the log path with ".err" appended.
  pid_ = Spawn(argv, log, log.string() + ".err");
}

BackgroundChild::~BackgroundChild() {
  // Stop runs only while the child's exit has not been collected.
  if (pid_ > 0 && !exitCode_) Stop();
}

std::optional<int> BackgroundChild::WaitExit(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return -1;
  // Once collected, the code is cached, because a reaped pid cannot be waited on a second time.
  if (!exitCode_) exitCode_ = WaitFor(pid_, limit);
  return exitCode_;
}

bool BackgroundChild::Stop() {
  if (pid_ <= 0) return false;
  if (!exitCode_) {
    kill(pid_, SIGTERM);
    // SIGTERM gets up to 30 seconds before SIGKILL is sent.
    exitCode_ = WaitFor(pid_, std::chrono::seconds(30));
    if (!exitCode_) {
      kill(pid_, SIGKILL);
      WaitFor(pid_, std::chrono::seconds(10));
      exitCode_ = -1;
      ADD_FAILURE() << "the child did not stop on SIGTERM";
    }
  }
  // True only when the child exited with code 0.
  return exitCode_ == 0;
}

}  // namespace orvo::test
