#include "platform/shell_link.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/posix/errno_map.h"
#include "platform/posix/unique_fd.h"
#include "platform/text.h"

namespace platform {

namespace {

// ShellLinkHeader.LinkFlags
constexpr std::uint32_t kHasLinkInfo = 0x00000002;
constexpr std::uint32_t kHasName = 0x00000004;
constexpr std::uint32_t kHasArguments = 0x00000020;
constexpr std::uint32_t kHasIconLocation = 0x00000040;
constexpr std::uint32_t kIsUnicode = 0x00000080;

constexpr std::uint32_t kHeaderSize = 0x4C;
// CLSID_ShellLink, 00021401-0000-0000-C000-000000000046, in its on-disk byte order.
constexpr std::uint8_t kLinkClsid[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                         0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
constexpr std::uint32_t kShowNormal = 1;

// LinkInfo with the Unicode path fields (header size 0x24) and a VolumeID only.
constexpr std::uint32_t kLinkInfoHeaderSize = 0x24;
constexpr std::uint32_t kVolumeIdAndLocalBasePath = 0x1;
constexpr std::uint32_t kDriveFixed = 3;
constexpr std::uint32_t kVolumeIdSize = 0x11;  // 16-byte header and an empty label

constexpr std::size_t kMaxStringUnits = 0xFFFF;

void PutU16(std::string& out, std::uint32_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

void PutU32(std::string& out, std::uint32_t value) {
  PutU16(out, value & 0xFFFF);
  PutU16(out, value >> 16);
}

// StringData: a count of UTF-16 units, then the units, no terminator. False when the
// text does not fit the count.
bool PutCountedString(std::string& out, std::wstring_view text) {
  const std::string units = WideToUtf16Le(text);
  if (units.size() / 2 > kMaxStringUnits) return false;
  PutU16(out, static_cast<std::uint32_t>(units.size() / 2));
  out += units;
  return true;
}

std::string LinkInfo(std::wstring_view target) {
  std::string ansiPath = WideToAnsi(target);
  ansiPath.push_back('\0');
  std::string unicodePath = WideToUtf16Le(target);
  unicodePath.append(2, '\0');

  const std::uint32_t volumeOffset = kLinkInfoHeaderSize;
  const std::uint32_t basePathOffset = volumeOffset + kVolumeIdSize;
  const std::uint32_t suffixOffset = basePathOffset + static_cast<std::uint32_t>(ansiPath.size());
  const std::uint32_t basePathUnicodeOffset = suffixOffset + 1;
  const std::uint32_t suffixUnicodeOffset =
      basePathUnicodeOffset + static_cast<std::uint32_t>(unicodePath.size());
  const std::uint32_t size = suffixUnicodeOffset + 2;

  std::string out;
  PutU32(out, size);
  PutU32(out, kLinkInfoHeaderSize);
  PutU32(out, kVolumeIdAndLocalBasePath);
  PutU32(out, volumeOffset);
  PutU32(out, basePathOffset);
  PutU32(out, 0);  // no CommonNetworkRelativeLink
  PutU32(out, suffixOffset);
  PutU32(out, basePathUnicodeOffset);
  PutU32(out, suffixUnicodeOffset);
  // VolumeID: a fixed drive with no serial number and an empty label.
  PutU32(out, kVolumeIdSize);
  PutU32(out, kDriveFixed);
  PutU32(out, 0);
  PutU32(out, 0x10);
  out.push_back('\0');
  out += ansiPath;
  out.push_back('\0');  // empty CommonPathSuffix: the base path is the whole target
  out += unicodePath;
  out.append(2, '\0');
  return out;
}

std::optional<std::string> Serialize(const ShellLink& link) {
  std::uint32_t flags = kHasLinkInfo | kIsUnicode;
  if (!link.description.empty()) flags |= kHasName;
  if (!link.arguments.empty()) flags |= kHasArguments;
  if (!link.iconLocation.empty()) flags |= kHasIconLocation;

  std::string out;
  PutU32(out, kHeaderSize);
  out.append(reinterpret_cast<const char*>(kLinkClsid), sizeof kLinkClsid);
  PutU32(out, flags);
  PutU32(out, 0);           // FileAttributes: the target is not looked at
  out.append(3 * 8, '\0');  // creation, access and write times: unknown
  PutU32(out, 0);           // FileSize
  PutU32(out, static_cast<std::uint32_t>(link.iconIndex));
  PutU32(out, kShowNormal);
  PutU16(out, 0);  // HotKey
  out.append(2 + 4 + 4, '\0');  // reserved

  out += LinkInfo(link.target);
  // StringData, in the order the format fixes.
  if ((flags & kHasName) && !PutCountedString(out, link.description)) return std::nullopt;
  if ((flags & kHasArguments) && !PutCountedString(out, link.arguments)) return std::nullopt;
  if ((flags & kHasIconLocation) && !PutCountedString(out, link.iconLocation)) return std::nullopt;
  PutU32(out, 0);  // TerminalBlock: no ExtraData
  return out;
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

bool SaveShellLink(const ShellLink& link, const std::wstring& path) {
  std::optional<std::string> bytes = link.target.empty() ? std::nullopt : Serialize(link);
  if (!bytes) {
    SetLastError(win::kErrorInvalidParameter);
    return false;
  }
  const auto host = posix::ResolveOrFail(path);
  if (!host) return false;

  std::string temporary = host->string() + ".XXXXXX";
  UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!fd) return posix::FailFromErrnoAt(*host);
  auto discard = [&temporary](int error) {
    ::unlink(temporary.c_str());
    SetLastError(posix::Win32FromErrno(error));
    return false;
  };
  // mkostemp creates the file private to its owner; a shortcut is as readable as any file.
  if (::fchmod(fd.get(), 0644) != 0 || !WriteAll(fd.get(), *bytes) || ::fsync(fd.get()) != 0) {
    return discard(errno);
  }
  fd.Reset();
  if (::rename(temporary.c_str(), host->c_str()) != 0) return discard(errno);
  SetLastError(win::kErrorSuccess);
  return true;
}

}  // namespace platform
