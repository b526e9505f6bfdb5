#pragma once
// What the tests against a real X server share: an Xvfb of their own, xdotool and the other
// tools run as bounded child processes, DISPLAY set for a scope, and screenshots.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/build_paths.h"

extern char** environ;

namespace uiengine::x11test {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

// ---------------------------------------------------------------------------------------
// Processes

// A child process, killed and reaped on every path.
class Child {
 public:
  // `stdoutFd` becomes the child's stdout, `extraFd` its descriptor kExtraFd; `quiet` drops its
  // output, so that a server left behind by a crashed test holds no pipe of the test runner's.
  Child(const std::vector<std::string>& argv, int stdoutFd = -1, int extraFd = -1, bool quiet = false) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdoutFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
    if (extraFd >= 0) posix_spawn_file_actions_adddup2(&actions, extraFd, kExtraFd);
    if (quiet) {
      if (stdoutFd < 0) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    // Tools read their arguments as UTF-8 text.
    std::vector<std::string> envStrings{"LC_ALL=C.UTF-8"};
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, "LC_ALL=", 7) != 0) envStrings.emplace_back(*e);
    std::vector<char*> env;
    for (std::string& e : envStrings) env.push_back(e.data());
    env.push_back(nullptr);
    if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), env.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      if (Wait(5s) == kTimedOut) {
        kill(pid_, SIGKILL);
        Wait(5s);
      }
    }
  }
  bool started() const { return pid_ > 0; }
  bool Signal(int signal) const { return pid_ > 0 && kill(pid_, signal) == 0; }
  // The exit code, or kTimedOut.
  int Wait(milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (pid_ > 0) {
      int status = 0;
      const pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_ || done < 0) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
      }
      if (std::chrono::steady_clock::now() > deadline) return kTimedOut;
      std::this_thread::sleep_for(5ms);
    }
    return kTimedOut;
  }

  static constexpr int kExtraFd = 63;
  static constexpr int kTimedOut = -1;

 private:
  pid_t pid_ = -1;
};

class Pipe {
 public:
  Pipe() {
    if (pipe2(fds_, O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  ~Pipe() {
    CloseWriteEnd();
    if (fds_[0] >= 0) close(fds_[0]);
  }
  int readEnd() const { return fds_[0]; }
  int writeEnd() const { return fds_[1]; }
  void CloseWriteEnd() {
    if (fds_[1] >= 0) close(fds_[1]);
    fds_[1] = -1;
  }
  // Reads until EOF, `stopAt` or the limit.
  std::string Read(milliseconds limit, char stopAt = '\0') const {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      pollfd fd{fds_[0], POLLIN, 0};
      if (left <= 0 || poll(&fd, 1, static_cast<int>(left)) <= 0) return text;
      char buffer[4096];
      const ssize_t got = read(fds_[0], buffer, sizeof buffer);
      if (got <= 0) return text;
      text.append(buffer, static_cast<std::size_t>(got));
      if (stopAt && text.find(stopAt) != std::string::npos) return text;
    }
  }

 private:
  int fds_[2];
};

// Runs a tool to its end; its output, or nullopt when it failed.
inline std::optional<std::string> Run(const std::vector<std::string>& args) {
  Pipe out;
  Child child(args, out.writeEnd());
  if (!child.started()) return std::nullopt;
  out.CloseWriteEnd();
  std::string text = out.Read(20s);
  if (child.Wait(20s) != 0) return std::nullopt;
  return text;
}

// Runs xdotool to its end; its output less the final newlines, or nullopt when it failed.
inline std::optional<std::string> Xdo(std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  std::optional<std::string> text = Run(args);
  while (text && !text->empty() && text->back() == '\n') text->pop_back();
  return text;
}

// Where the X window `id` is on the screen and how large it is, as xdotool's
// getwindowgeometry tells it; nullopt when xdotool failed.
struct WindowGeometry {
  int x = 0, y = 0, width = 0, height = 0;
};
inline std::optional<WindowGeometry> GetWindowGeometry(const std::string& id) {
  const std::optional<std::string> shell = Xdo({"getwindowgeometry", "--shell", id});
  if (!shell) return std::nullopt;
  std::map<std::string, int> values;
  std::istringstream lines(*shell);
  for (std::string line; std::getline(lines, line);) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) values[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
  }
  return WindowGeometry{values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]};
}

// An Xvfb of its own, on a display number it picks itself.
class Xvfb {
 public:
  explicit Xvfb(int depth = 24) {
    Pipe number;
    server_ = std::make_unique<Child>(
        std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(Child::kExtraFd), "-screen", "0",
                                 "1024x768x" + std::to_string(depth), "-nolisten", "tcp", "-noreset"},
        -1, number.writeEnd(), true);
    number.CloseWriteEnd();
    const std::string line = number.Read(20s, '\n');
    if (server_->started() && !line.empty() && line.back() == '\n') name_ = ":" + line.substr(0, line.size() - 1);
  }
  const std::string& name() const { return name_; }  // empty when it did not start
  void Kill() { server_.reset(); }

 private:
  std::unique_ptr<Child> server_;
  std::string name_;
};

// DISPLAY for the code under test and the tools, restored afterwards.
class DisplayVariable {
 public:
  explicit DisplayVariable(const std::optional<std::string>& value) {
    if (const char* old = std::getenv("DISPLAY")) old_ = old;
    if (value)
      setenv("DISPLAY", value->c_str(), 1);
    else
      unsetenv("DISPLAY");
  }
  DisplayVariable(const DisplayVariable&) = delete;
  DisplayVariable& operator=(const DisplayVariable&) = delete;
  ~DisplayVariable() {
    if (old_)
      setenv("DISPLAY", old_->c_str(), 1);
    else
      unsetenv("DISPLAY");
  }

 private:
  std::optional<std::string> old_;
};

// ---------------------------------------------------------------------------------------
// The test's own view of the server

struct Rgb {
  int r = 0, g = 0, b = 0;
};

inline bool Near(Rgb a, Rgb b) {
  // A 16-bit screen keeps 5 or 6 bits of a channel.
  return std::abs(a.r - b.r) <= 8 && std::abs(a.g - b.g) <= 8 && std::abs(a.b - b.b) <= 8;
}

inline std::string Describe(Rgb c) {
  char text[16];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", c.r, c.g, c.b);
  return text;
}

struct Screenshot {
  int width = 0, height = 0;
  std::vector<Rgb> pixels;
  Rgb At(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }

  bool SavePng(const std::filesystem::path& file) const {
    std::string raw;
    for (int y = 0; y < height; ++y) {
      raw += '\0';
      for (int x = 0; x < width; ++x) {
        const Rgb c = At(x, y);
        raw += static_cast<char>(c.r), raw += static_cast<char>(c.g), raw += static_cast<char>(c.b);
      }
    }
    uLongf packedSize = compressBound(raw.size());
    std::string packed(packedSize, '\0');
    if (compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
                 raw.size()) != Z_OK)
      return false;
    packed.resize(packedSize);
    const auto be32 = [](std::uint32_t v) {
      return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                         static_cast<char>(v)};
    };
    const auto chunk = [&](const char* type, const std::string& data) {
      std::string body = std::string(type, 4) + data;
      return be32(static_cast<std::uint32_t>(data.size())) + body +
             be32(static_cast<std::uint32_t>(
                 crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
    };
    const std::string header = be32(static_cast<std::uint32_t>(width)) + be32(static_cast<std::uint32_t>(height)) +
                               std::string{8, 2, 0, 0, 0};  // 8-bit RGB
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out << "\x89PNG\r\n\x1a\n" << chunk("IHDR", header) << chunk("IDAT", packed) << chunk("IEND", "");
    return static_cast<bool>(out);
  }
};

// A binary PPM (P6) of 8-bit channels, as `import ... ppm:-` writes it.
inline std::optional<Screenshot> ParsePpm(const std::string& bytes) {
  std::istringstream in(bytes);
  std::string magic;
  int width = 0, height = 0, maxValue = 0;
  if (!(in >> magic >> width >> height >> maxValue) || magic != "P6" || maxValue != 255 || width <= 0 || height <= 0)
    return std::nullopt;
  const std::size_t start = static_cast<std::size_t>(in.tellg()) + 1;  // one whitespace byte ends the header
  const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  if (bytes.size() < start + 3 * count) return std::nullopt;
  Screenshot shot;
  shot.width = width;
  shot.height = height;
  shot.pixels.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto channel = [&](std::size_t c) {
      return static_cast<int>(static_cast<unsigned char>(bytes[start + 3 * i + c]));
    };
    shot.pixels.push_back({channel(0), channel(1), channel(2)});
  }
  return shot;
}

// The whole screen as any X client sees it, taken by ImageMagick's import; nullopt when it
// cannot be taken.
inline std::optional<Screenshot> ShootScreen() {
  const std::optional<std::string> ppm = Run({"import", "-window", "root", "-depth", "8", "ppm:-"});
  return ppm ? ParsePpm(*ppm) : std::nullopt;
}

// Checks `done` until it holds, for at most about five seconds: the server serves the
// backend's connection and the test's in an order of its own.
inline bool Eventually(const std::function<bool()>& done) {
  for (int round = 0; round < 250; ++round) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

inline std::filesystem::path OutputDir() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  std::replace(name.begin(), name.end(), '/', '_');
  return std::filesystem::path(ORVO_BINARY_DIR) / "test-output" / "uiengine_x11" / name;
}

}  // namespace uiengine::x11test
