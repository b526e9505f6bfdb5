#include "platform/folder_picker.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/posix/spawn.h"
#include "platform/posix/unique_fd.h"
#include "platform/prefix.h"
#include "platform/text.h"

namespace platform {

namespace {

// How often a waiting call looks at its abandon flag.
constexpr int kAbandonCheckMs = 100;

std::mutex g_testPickerMutex;
FolderPicker g_testPicker;

enum class Outcome { Chosen, Cancelled, Unavailable };

struct HelperAnswer {
  Outcome outcome = Outcome::Unavailable;
  std::string hostPath;
};

// Runs a desktop helper found on PATH and reads its answer from its standard output; its
// diagnostics are discarded. Exit code 0 is a choice, 1 a cancel (both helpers agree);
// anything else, or a helper that cannot be started, is a helper that could not serve.
// Ends a helper the caller no longer waits for: SIGTERM, then SIGKILL when it lingers.
void EndHelper(pid_t pid) {
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 50; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    ::usleep(10'000);
  }
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

HelperAnswer RunHelper(std::vector<std::string> arguments, const std::atomic<bool>* abandon) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  UniqueFd readEnd(fds[0]);
  UniqueFd writeEnd(fds[1]);

  posix::SpawnFileActions actions;
  posix_spawn_file_actions_adddup2(&actions.value, writeEnd.get(), STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions.value, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // Nothing else this process holds, close-on-exec or not.
  posix_spawn_file_actions_addclosefrom_np(&actions.value, STDERR_FILENO + 1);
  const posix::SpawnAttributes attributes;

  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int err = ::posix_spawnp(&pid, argv[0], &actions.value, &attributes.value, argv.data(), environ);
  writeEnd.Reset();
  if (err != 0) return {};

  std::string output;
  char buffer[4096];
  for (;;) {
    if (abandon != nullptr && abandon->load(std::memory_order_acquire)) {
      EndHelper(pid);
      return {Outcome::Cancelled, {}};
    }
    pollfd ready{readEnd.get(), POLLIN, 0};
    const int polled = ::poll(&ready, 1, kAbandonCheckMs);
    if (polled == 0 || (polled < 0 && errno == EINTR)) continue;
    const ssize_t got = polled > 0 ? ::read(readEnd.get(), buffer, sizeof buffer) : -1;
    if (got > 0) {
      output.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      break;
    }
  }
  int status = 0;
  pid_t done;
  do {
    done = ::waitpid(pid, &status, 0);
  } while (done < 0 && errno == EINTR);
  if (done != pid || !WIFEXITED(status)) return {};
  switch (WEXITSTATUS(status)) {
    case 0: break;
    case 1: return {Outcome::Cancelled, {}};
    default: return {};
  }
  // One line: the folder. Only the line end is removed, a name may end in spaces.
  if (!output.empty() && output.back() == '\n') output.pop_back();
  return {Outcome::Chosen, std::move(output)};
}

bool HasDisplaySession() {
  for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

// The helper's answer in Windows form: Unavailable when it names no folder of a drive.
FolderChoice ToWindowsFolder(const std::string& hostPath) {
  const std::filesystem::path path(hostPath);
  if (hostPath.empty() || !path.is_absolute()) {
    return FolderChoice::Unavailable(L"The folder picker answered \"" + Utf8ToWide(hostPath) +
                                     L"\", which is no absolute path.");
  }
  std::wstring windows = ToWindowsPath(path);
  if (windows.size() < 3 || windows[1] != L':' || windows[2] != L'\\') {
    return FolderChoice::Unavailable(L"The chosen folder " + Utf8ToWide(hostPath) + L" lies on no drive of the prefix.");
  }
  return FolderChoice::Chosen(std::move(windows));
}

}  // namespace

PickerThread FolderPickerThread() { return PickerThread::Any; }

FolderChoice PickFolder(PickerOwner owner, const std::wstring& title, unsigned flags,
                        const std::atomic<bool>* abandon) {
  FolderPicker testPicker;
  {
    std::lock_guard lock(g_testPickerMutex);
    testPicker = g_testPicker;
  }
  if (testPicker) {
    std::optional<std::wstring> picked = testPicker(owner, title, flags);
    return picked ? FolderChoice::Chosen(std::move(*picked)) : FolderChoice::Cancelled();
  }

  // The helpers offer file-system folders only and open as top-level dialogs: the flags
  // and the owner have nothing to add there.
  if (!HasDisplaySession()) {
    return FolderChoice::Unavailable(
        L"No display session (DISPLAY and WAYLAND_DISPLAY are unset): no folder picker can be shown; taken as "
        L"cancelled.");
  }
  const std::string utf8Title = WideToUtf8(title);
  const std::vector<std::vector<std::string>> helpers = {
      {"zenity", "--file-selection", "--directory", "--title=" + utf8Title},
      {"kdialog", "--title", utf8Title, "--getexistingdirectory"},
  };
  for (const auto& helper : helpers) {
    HelperAnswer answer = RunHelper(helper, abandon);
    switch (answer.outcome) {
      case Outcome::Chosen: return ToWindowsFolder(answer.hostPath);
      case Outcome::Cancelled: return FolderChoice::Cancelled();
      case Outcome::Unavailable: break;
    }
  }
  return FolderChoice::Unavailable(L"Neither zenity nor kdialog could show a folder picker; taken as cancelled.");
}

void SetFolderPickerForTesting(FolderPicker picker) {
  std::lock_guard lock(g_testPickerMutex);
  g_testPicker = std::move(picker);
}

}  // namespace platform
