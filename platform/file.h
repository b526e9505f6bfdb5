#pragma once
// A kernel file handle: one move-only owner, closed on every path. Operations return
// false and set the last error (platform::GetLastError) as the Win32 calls do.
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/win_error.h"

namespace platform {

class File {
 public:
  enum class Access { Read, Write, ReadWrite, Append };
  enum class Disposition {
    OpenExisting,   // fail when missing
    CreateAlways,   // create or truncate
    OpenAlways,     // create when missing, keep content
    CreateNew,      // fail when it exists
  };

  enum class Links {
    Follow,  // a symbolic link at the last name is opened as its target
    Refuse,  // ... is not followed: the open fails with ERROR_CANT_RESOLVE_FILENAME (1921)
  };

  // Windows-form path. Opening a folder fails with ERROR_ACCESS_DENIED as on Windows. Other
  // openers may read but not write or delete the file while it is open; with Access::Append
  // they may also append, as several processes write one log (Windows; the Linux build has
  // no share modes).
  static std::optional<File> Open(std::wstring_view path, Access access, Disposition disposition,
                                  Links links = Links::Follow);

  File(File&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }
  File& operator=(File&& other) noexcept {
    if (this != &other) {
      Close();
      handle_ = other.handle_;
      other.handle_ = -1;
    }
    return *this;
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { Close(); }

  bool Size(std::uint64_t* size) const;
  bool ReadAt(std::uint64_t offset, void* buffer, std::uint32_t length, std::uint32_t* read) const;
  bool Read(void* buffer, std::uint32_t length, std::uint32_t* read);
  bool Write(const void* data, std::uint32_t length, std::uint32_t* written);
  bool Seek(std::int64_t offset);  // from the start
  bool Position(std::uint64_t* position) const;
  bool Flush();
  // Gives up writing and keeps the very file open for reading from its start: the open file
  // itself is reopened, never its name, so what was written is what is held. On Windows the
  // new handle, like one of PrivateFolder's, denies other writers and deletion; as no such
  // reader can be opened beside a writer, the file is held through a reader that lets
  // writers in until the writer is closed (it denies them meanwhile) and then through one
  // that does not. In the instant between, only what the file's DACL lets write can open
  // it; a process that still holds it for writing then makes this fail with
  // ERROR_SHARING_VIOLATION. False (last error set) with the file closed on failure.
  bool ReopenForReading();
  void Close();
  bool IsOpen() const { return handle_ != -1; }
  // The descriptor (Linux) or HANDLE (Windows), still owned by this object.
  std::intptr_t NativeHandle() const { return handle_; }

 private:
  friend class PrivateFolder;
  explicit File(std::intptr_t handle) : handle_(handle) {}
  // A descriptor on Linux, a HANDLE on Windows; -1 (INVALID_HANDLE_VALUE there) when closed.
  std::intptr_t handle_ = -1;
};

}  // namespace platform
