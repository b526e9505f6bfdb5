/*
 * Implements the digest, folder-removal and program-running helpers over the platform layer. Each
 * failing path captures the system's last error in a KeepLastError before logging. As a result,
 * the code the caller reads afterwards is the failure's own, not one left behind by the logger.
 * RunProgram and RunProgramFile share WaitForProgram, which waits only when an exit code is
 * wanted.
 */
#include "component/utils.h"

#include <algorithm>
#include <memory>

#include "log/logger.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/md5.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/win_error.h"

namespace {

constexpr std::uint32_t kDigestBuffer = 65536;

// Logging may touch files and so the last error; callers read the failure's own code.
class KeepLastError {
 public:
  // Captures the error at construction and restores it when the scope ends, after the log line and
  // the return value are built.
  KeepLastError() : code_(platform::GetLastError()) {}
  ~KeepLastError() { platform::SetLastError(code_); }
  platform::DWORD code() const { return code_; }

 private:
  platform::DWORD code_;
};

}  // namespace

std::wstring GetFileHexMd5(const std::wstring& path, bool logFailures) {
  auto file = platform::File::Open(path, platform::File::Access::Read,
                                   platform::File::Disposition::OpenExisting);
  if (!file) {
    KeepLastError error;
    if (logFailures) LOG_ERROR("utils") << "open " << path << " failed. error code: " << error.code();
    return {};
  }
  return GetFileHexMd5(*file, path, logFailures);
}

std::wstring GetFileHexMd5(const platform::File& file, const std::wstring& path, bool logFailures) {
  std::uint64_t size = 0;
  if (!file.Size(&size)) {
    KeepLastError error;
    if (logFailures) LOG_ERROR("utils") << "get " << path << " file size failed. error code: " << error.code();
    return {};
  }
  platform::Md5 md5;
  auto buffer = std::make_unique<std::uint8_t[]>(kDigestBuffer);
  std::uint64_t done = 0;
  // Reads at explicit offsets, so the handle's position does not matter, and hashes only the size
  // measured before the loop. A short read advances by what arrived; for example, 150000 bytes
  // take reads of 65536, 65536 and 18928.
  while (done < size) {
    auto want = static_cast<std::uint32_t>(std::min<std::uint64_t>(kDigestBuffer, size - done));
    std::uint32_t got = 0;
    bool ok = file.ReadAt(done, buffer.get(), want, &got);
    if (ok && got == 0) {
      // The file shrank while being read: the bytes it had when opened are gone.
      platform::SetLastError(platform::win::kErrorHandleEof);
      ok = false;
    }
    if (!ok) {
      KeepLastError error;
      if (logFailures) LOG_ERROR("utils") << "read file buffer failed. error code: " << error.code();
      return {};
    }
    md5.Update(buffer.get(), got);
    done += got;
  }
  return platform::Utf8ToWide(platform::HexDigest(md5.Final()));
}

bool DeleteFolder(const std::wstring& folder, std::vector<std::wstring>& failedFiles,
                  bool moveOnReboot) {
  // "" + "\" would name the root of the current drive.
  if (folder.empty()) {
    // Sets an error as any other failure does, so callers can report a code.
    platform::SetLastError(platform::win::kErrorPathNotFound);
    return false;
  }
  return platform::DeleteTree(folder, failedFiles, moveOnReboot);
}

namespace {

void WaitForProgram(platform::Process& process, const std::wstring& file, std::uint32_t* exitCode) {
  // Without exitCode there is no wait. A failed wait is only logged as a warning, and the program
  // still counts as started.
  if (exitCode != nullptr && !process.Wait(exitCode)) {
    KeepLastError error;
    LOG_WARN("utils") << "wait for " << file << " failed. error code: " << error.code();
  }
}

}  // namespace

bool RunProgram(const std::wstring& file, const std::wstring& parameters, bool hidden,
                std::uint32_t* exitCode) {
  auto process = platform::Process::Start(file, parameters, hidden);
  if (!process) {
    KeepLastError error;
    LOG_ERROR("utils") << "run " << file << " failed. error code: " << error.code();
    return false;
  }
  WaitForProgram(*process, file, exitCode);
  return true;
}

bool RunProgramFile(const platform::File& image, const std::wstring& path, const std::wstring& parameters,
                    bool hidden, std::uint32_t* exitCode) {
  auto process = platform::Process::StartFile(image, path, parameters, hidden);
  if (!process) {
    KeepLastError error;
    LOG_ERROR("utils") << "run " << path << " failed. error code: " << error.code();
    return false;
  }
  WaitForProgram(*process, path, exitCode);
  return true;
}

namespace lumalib {

bool FileExists(const std::wstring& path) { return platform::GetFileAttributes(path).has_value(); }

bool DeleteFile(const std::wstring& path) { return platform::DeleteFile(path); }

bool MoveFile(const std::wstring& existing, const std::wstring& target) {
  return platform::MoveFile(existing, target);
}

}  // namespace lumalib
