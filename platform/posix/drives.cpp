/*
 * Emulates Windows drive queries over a prefix: each letter is present when
 * prefix/dosdevices/<letter>: is a directory, and its type, USB flag and read-only flag come from
 * prefix/drive-attributes.txt, reread on every query. Free space comes from statvfs on the drive
 * folder, and the USB bus type can also come from the sysfs link of the block device that holds
 * it.
 */
#include "platform/drives.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "platform/posix/errno_map.h"
#include "platform/prefix.h"

namespace fs = std::filesystem;

namespace platform {

namespace {

struct DriveAttributes {
  std::uint32_t type = kDriveFixed;
  bool usb = false;
  bool readOnly = false;
};

// Returns the upper-case letter itself, so 'c' and 'C' both give 'C'; any character outside A to Z
// gives nullopt.
std::optional<char> LetterIndex(wchar_t letter) {
  if (letter >= L'a' && letter <= L'z') letter = static_cast<wchar_t>(letter - L'a' + L'A');
  if (letter < L'A' || letter > L'Z') return std::nullopt;
  return static_cast<char>(letter);
}

fs::path DriveEntryOf(char letter) {
  return PrefixRoot() / "dosdevices" / std::string{static_cast<char>(letter - 'A' + 'a'), ':'};
}

bool Present(char letter) {
  std::error_code ec;
  return fs::is_directory(DriveEntryOf(letter), ec);
}

// The attribute line of one drive; read on every call so that people and tests can change
// the file while a program runs.
DriveAttributes AttributesOf(char letter) {
  DriveAttributes attributes;
  std::ifstream file(PrefixRoot() / "drive-attributes.txt");
  for (std::string line; std::getline(file, line);) {
    // Text after '#' is dropped; a line such as "d: cdrom readonly" then sets both attributes, and
    // a later line for the same drive overrides the type and adds its flags.
    line = line.substr(0, line.find('#'));
    std::istringstream words(line);
    std::string drive;
    if (!(words >> drive) || drive.size() != 2 || drive[1] != ':' ||
        LetterIndex(static_cast<wchar_t>(drive[0])) != letter) {
      continue;
    }
    for (std::string word; words >> word;) {
      if (word == "fixed") attributes.type = kDriveFixed;
      if (word == "removable") attributes.type = kDriveRemovable;
      if (word == "remote") attributes.type = kDriveRemote;
      if (word == "cdrom") attributes.type = kDriveCdrom;
      if (word == "usb") attributes.usb = true;
      if (word == "readonly") attributes.readOnly = true;
    }
  }
  // The host's root is never a disk of the machine, whatever the file says.
  std::error_code ec;
  if (fs::equivalent(DriveEntryOf(letter), "/", ec)) attributes.type = kDriveRemote;
  return attributes;
}

std::optional<char> RootLetter(std::wstring_view root) {
  // Needs at least "X:", so L"C:\" gives 'C' while L"C" gives nullopt.
  if (root.size() < 2 || root[1] != L':') return std::nullopt;
  return LetterIndex(root[0]);
}

// The block device that holds `folder` sits below a USB controller.
bool OnUsbBus(const fs::path& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return false;
  const fs::path device = "/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" +
                          std::to_string(minor(st.st_dev));
  std::error_code ec;
  // When the link is missing, canonical fails and the folder counts as not on USB.
  const std::string resolved = fs::canonical(device, ec).string();
  return !ec && resolved.find("/usb") != std::string::npos;
}

}  // namespace

DWORD GetLogicalDrives() {
  DWORD mask = 0;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    // Bit 0 stands for A:, so with only C: and D: present the mask is 0x0C.
    if (Present(letter)) mask |= 1u << (letter - 'A');
  }
  return mask;
}

std::uint32_t GetDriveType(std::wstring_view root) {
  auto letter = RootLetter(root);
  if (!letter || !Present(*letter)) return kDriveNoRootDir;
  return AttributesOf(*letter).type;
}

bool GetDiskFreeSpace(std::wstring_view root, std::uint64_t* freeBytes) {
  auto letter = RootLetter(root);
  if (!letter || !Present(*letter)) {
    SetLastError(win::kErrorPathNotFound);
    return false;
  }
  // f_bavail times f_frsize counts the space an unprivileged user may still write, e.g. 1000
  // blocks of 4096 bytes give 4096000.
  struct statvfs st {};
  if (::statvfs(DriveEntryOf(*letter).c_str(), &st) != 0) return posix::FailFromErrno();
  *freeBytes = static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
  return true;
}

std::optional<std::uint32_t> GetStorageBusType(wchar_t drive) {
  auto letter = LetterIndex(drive);
  if (!letter || !Present(*letter)) return std::nullopt;
  // A "usb" word in the attributes file is enough; otherwise the device behind the drive folder is
  // checked.
  if (AttributesOf(*letter).usb || OnUsbBus(DriveEntryOf(*letter))) return kBusTypeUsb;
  return kBusTypeUnknown;
}

bool IsDriveReadOnly(wchar_t drive) {
  auto letter = LetterIndex(drive);
  return letter && Present(*letter) && AttributesOf(*letter).readOnly;
}

}  // namespace platform
