#include "platform/process.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "platform/file.h"
#include "platform/posix/errno_map.h"
#include "platform/posix/spawn.h"
#include "platform/prefix.h"
#include "platform/text.h"

extern char** environ;

namespace platform {

namespace {

// Programs whose Process was dropped before they ended; reaped without blocking whenever
// another program starts, so they do not linger as zombies.
std::mutex g_orphansMutex;
std::vector<pid_t> g_orphans;

void ReapOrphans() {
  std::lock_guard lock(g_orphansMutex);
  std::erase_if(g_orphans, [](pid_t pid) {
    int status = 0;
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    return done == pid || (done < 0 && errno == ECHILD);
  });
}

bool Fail(DWORD code) {
  SetLastError(code);
  return false;
}

// The same descriptor-owning pattern as File, for the few descriptors used here.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int value) : fd(value) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int Release() {
    int value = fd;
    fd = -1;
    return value;
  }
};

bool LooksLikeProgram(const std::filesystem::path& host) {
  Fd fd(::open(host.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.fd < 0) return false;
  char head[4] = {};
  ssize_t n = 0;
  do {
    n = ::read(fd.fd, head, sizeof head);
  } while (n < 0 && errno == EINTR);
  if (n >= 2 && head[0] == '#' && head[1] == '!') return true;
  return n == 4 && std::memcmp(head, "\x7f" "ELF", 4) == 0;
}

// Checks the file the way the shell would before starting it; sets the last error and
// returns false when it cannot be a program.
bool PrepareProgram(const std::filesystem::path& host) {
  struct stat st {};
  if (::stat(host.c_str(), &st) != 0) {
    return Fail(posix::Win32FromErrnoAt(errno, host));
  }
  if (!S_ISREG(st.st_mode)) return Fail(win::kErrorAccessDenied);
  if (::access(host.c_str(), X_OK) == 0) return true;
  if (!LooksLikeProgram(host)) return Fail(win::kErrorBadExeFormat);
  mode_t read = st.st_mode & (S_IRUSR | S_IRGRP | S_IROTH);
  mode_t execute = (read & S_IRUSR ? S_IXUSR : 0) | (read & S_IRGRP ? S_IXGRP : 0) |
                   (read & S_IROTH ? S_IXOTH : 0);
  if (::chmod(host.c_str(), (st.st_mode & 07777) | execute | S_IXUSR) != 0) {
    return Fail(win::kErrorAccessDenied);
  }
  return true;
}

// PrepareProgram for an open file: the same checks and execute bits, on the file itself.
bool PrepareProgramFile(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return posix::FailFromErrno();
  if (!S_ISREG(st.st_mode)) return Fail(win::kErrorAccessDenied);
  if ((st.st_mode & S_IXUSR) != 0) return true;
  char head[4] = {};
  const ssize_t n = ::pread(fd, head, sizeof head, 0);
  const bool program = (n >= 2 && head[0] == '#' && head[1] == '!') || (n == 4 && std::memcmp(head, "\x7f" "ELF", 4) == 0);
  if (!program) return Fail(win::kErrorBadExeFormat);
  const mode_t read = st.st_mode & (S_IRUSR | S_IRGRP | S_IROTH);
  const mode_t execute = (read & S_IRGRP ? S_IXGRP : 0) | (read & S_IROTH ? S_IXOTH : 0);
  if (::fchmod(fd, (st.st_mode & 07777) | execute | S_IXUSR) != 0) return Fail(win::kErrorAccessDenied);
  return true;
}

DWORD Win32FromSpawnError(int err) {
  switch (err) {
    case ENOEXEC: return win::kErrorBadExeFormat;
    case ENOENT: return win::kErrorFileNotFound;  // e.g. the interpreter of a script
    case EACCES:
    case EPERM:
    case ETXTBSY: return win::kErrorAccessDenied;
    default: return posix::Win32FromErrno(err);
  }
}

// The full exit code a program wrote to its channel, when it agrees with its exit status.
std::optional<DWORD> ReportedExitCode(int fd, int status) {
  char text[64];
  std::size_t size = 0;
  while (size < sizeof text) {
    ssize_t n = ::read(fd, text + size, sizeof text - size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    size += static_cast<std::size_t>(n);
  }
  std::string_view value(text, size);
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r' || value.back() == ' ')) {
    value.remove_suffix(1);
  }
  DWORD code = 0;
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), code);
  if (value.empty() || error != std::errc() || end != value.data() + value.size()) return std::nullopt;
  if ((code & 0xFFu) != static_cast<DWORD>(WEXITSTATUS(status))) return std::nullopt;
  return code;
}

// Starts the program file open on `imageFd` or, when that is -1, the host file `hostPath`,
// with the arguments of `parameters` after `argv0`. The program gets descriptors 0-2, the
// write end of its exit-code channel as kChannelFd and the program file as kImageFd (it is
// started as /proc/self/fd/<kImageFd>, the name a script's interpreter then opens), and
// nothing else this process holds without close-on-exec (a library's wake-up socket pair).
constexpr int kChannelFd = 3;
constexpr int kImageFd = 4;

struct Spawned {
  pid_t pid;
  int exitCodeFd;
};
std::optional<Spawned> Spawn(int imageFd, const std::string& hostPath, std::string argv0,
                             std::wstring_view parameters) {
  std::vector<std::string> arguments{std::move(argv0)};
  for (auto& argument : SplitCommandLine(parameters)) arguments.push_back(WideToUtf8(argument));
  int channel[2];
  if (::pipe2(channel, O_CLOEXEC | O_NONBLOCK) != 0) {
    posix::FailFromErrno();
    return std::nullopt;
  }
  Fd readEnd(channel[0]);
  Fd writeEnd(channel[1]);
  // The child may block on a full pipe otherwise; the code is a few bytes, so only the
  // parent's end stays non-blocking.
  ::fcntl(writeEnd.fd, F_SETFL, ::fcntl(writeEnd.fd, F_GETFL) & ~O_NONBLOCK);
  // Copies above the numbers the child gets, so that moving one into place in the child
  // never overwrites another still to be moved.
  Fd channelSource(::fcntl(writeEnd.fd, F_DUPFD_CLOEXEC, kImageFd + 1));
  Fd imageSource(imageFd >= 0 ? ::fcntl(imageFd, F_DUPFD_CLOEXEC, kImageFd + 1) : -1);
  if (channelSource.fd < 0 || (imageFd >= 0 && imageSource.fd < 0)) {
    posix::FailFromErrno();
    return std::nullopt;
  }

  std::string channelVariable = std::string(kExitCodeFdVariable) + "=" + std::to_string(kChannelFd);
  std::vector<char*> environment;
  const std::string_view prefix = std::string_view(kExitCodeFdVariable);
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    if (text.starts_with(prefix) && text.size() > prefix.size() && text[prefix.size()] == '=') continue;
    environment.push_back(*entry);
  }
  environment.push_back(channelVariable.data());
  environment.push_back(nullptr);

  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  posix::SpawnFileActions actions;
  // dup2 leaves the copy without close-on-exec; everything above the kept numbers is closed.
  posix_spawn_file_actions_adddup2(&actions.value, channelSource.fd, kChannelFd);
  if (imageFd >= 0) posix_spawn_file_actions_adddup2(&actions.value, imageSource.fd, kImageFd);
  posix_spawn_file_actions_addclosefrom_np(&actions.value, imageFd >= 0 ? kImageFd + 1 : kChannelFd + 1);
  const posix::SpawnAttributes attributes;

  const std::string program = imageFd >= 0 ? "/proc/self/fd/" + std::to_string(kImageFd) : hostPath;
  pid_t pid = -1;
  int err = ::posix_spawn(&pid, program.c_str(), &actions.value, &attributes.value, argv.data(), environment.data());
  if (err != 0) {
    Fail(Win32FromSpawnError(err));
    return std::nullopt;
  }
  SetLastError(win::kErrorSuccess);
  return Spawned{pid, readEnd.Release()};
}

}  // namespace

std::optional<Process> Process::Start(std::wstring_view file, std::wstring_view parameters,
                                      bool hidden) {
  (void)hidden;  // no window to hide on this host
  ReapOrphans();
  if (file.empty()) {
    Fail(win::kErrorFileNotFound);
    return std::nullopt;
  }
  auto host = posix::ResolveOrFail(file);
  if (!host) return std::nullopt;
  if (!PrepareProgram(*host)) return std::nullopt;

  auto spawned = Spawn(-1, host->string(), host->string(), parameters);
  if (!spawned) return std::nullopt;
  return Process(spawned->pid, spawned->exitCodeFd);
}

std::optional<Process> Process::StartFile(const File& image, std::wstring_view path, std::wstring_view parameters,
                                          bool hidden) {
  (void)hidden;
  ReapOrphans();
  const int fd = static_cast<int>(image.NativeHandle());
  if (!PrepareProgramFile(fd)) return std::nullopt;
  auto host = ResolvePath(path);
  // No lookup of `path`: the kernel starts the very file that is open.
  auto spawned = Spawn(fd, std::string(), host ? host->string() : WideToUtf8(path), parameters);
  if (!spawned) return std::nullopt;
  return Process(spawned->pid, spawned->exitCodeFd);
}

Process::Process(Process&& other) noexcept : pid_(other.pid_), exitCodeFd_(other.exitCodeFd_) {
  other.pid_ = -1;
  other.exitCodeFd_ = -1;
}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    Release();
    pid_ = other.pid_;
    exitCodeFd_ = other.exitCodeFd_;
    other.pid_ = -1;
    other.exitCodeFd_ = -1;
  }
  return *this;
}

Process::~Process() { Release(); }

void Process::Release() {
  if (exitCodeFd_ >= 0) ::close(exitCodeFd_);
  exitCodeFd_ = -1;
  if (pid_ > 0) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == 0) {
      try {
        std::lock_guard lock(g_orphansMutex);
        g_orphans.push_back(pid_);
      } catch (...) {
        // Out of memory: the program becomes a zombie until this process ends.
      }
    }
  }
  pid_ = -1;
}

bool Process::Wait(DWORD* exitCode) {
  if (pid_ <= 0) return Fail(win::kErrorInvalidHandle);
  int status = 0;
  pid_t done = -1;
  do {
    done = ::waitpid(pid_, &status, 0);
  } while (done < 0 && errno == EINTR);
  if (done < 0) {
    // ECHILD: someone else reaped it (SIGCHLD ignored, or a waitpid(-1) elsewhere).
    pid_ = -1;
    return Fail(win::kErrorInvalidHandle);
  }
  pid_ = -1;
  DWORD code = 0;
  if (WIFSIGNALED(status)) {
    code = kExitCodeSignalBase | static_cast<DWORD>(WTERMSIG(status));
  } else {
    code = static_cast<DWORD>(WEXITSTATUS(status));
    if (auto reported = ReportedExitCode(exitCodeFd_, status)) code = *reported;
  }
  if (exitCode != nullptr) *exitCode = code;
  SetLastError(win::kErrorSuccess);
  return true;
}

}  // namespace platform
