#include "platform/win32/windows_api.h"

#include <winioctl.h>
#include <ntddscsi.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <system_error>

#include "platform/disk_identity_host.h"
#include "platform/win32/unique_handle.h"

namespace platform {

namespace {

// ---- The system's disks ----

using platform::win32::UniqueHandle;

// Identify requests write to the device as far as the driver is concerned, so they need
// read and write access (an administrator); the descriptor needs none.
UniqueHandle OpenDisk(int disk, ::DWORD access) {
  const std::wstring name = L"\\\\.\\PhysicalDrive" + std::to_wstring(disk);
  return UniqueHandle(::CreateFileW(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    0, nullptr));
}

template <typename In, typename Out>
bool Control(const UniqueHandle& device, ::DWORD code, In& in, Out& out, ::DWORD& returned) {
  returned = 0;
  return ::DeviceIoControl(device.get(), code, &in, sizeof in, &out, sizeof out, &returned, nullptr) != FALSE;
}

constexpr std::size_t kIdentifyBlockSize = std::tuple_size_v<IdentifyBlock>;

struct SmartAnswer {
  ::SENDCMDOUTPARAMS header;
  std::uint8_t rest[kIdentifyBlockSize - 1];  // the header's bBuffer holds the first byte
};

std::optional<IdentifyBlock> IdentifyThroughSmart(const UniqueHandle& device, int disk, std::uint8_t command) {
  ::SENDCMDINPARAMS request{};
  request.cBufferSize = IDENTIFY_BUFFER_SIZE;
  request.irDriveRegs.bSectorCountReg = 1;
  request.irDriveRegs.bSectorNumberReg = 1;
  // Master or slave on its channel; drivers past the IDE era ignore it.
  request.irDriveRegs.bDriveHeadReg = static_cast<::BYTE>(0xA0 | ((disk & 1) << 4));
  request.irDriveRegs.bCommandReg = command;
  request.bDriveNumber = static_cast<::BYTE>(disk);
  SmartAnswer answer{};
  ::DWORD returned = 0;
  // The input block is one byte longer than the driver reads: bBuffer is not part of it.
  if (!::DeviceIoControl(device.get(), SMART_RCV_DRIVE_DATA, &request, sizeof request - 1, &answer, sizeof answer,
                         &returned, nullptr)) {
    return std::nullopt;
  }
  if (returned < offsetof(::SENDCMDOUTPARAMS, bBuffer) + kIdentifyBlockSize || answer.header.DriverStatus.bDriverError != 0) {
    return std::nullopt;
  }
  IdentifyBlock block{};
  std::memcpy(block.data(), reinterpret_cast<const std::uint8_t*>(&answer) + offsetof(::SENDCMDOUTPARAMS, bBuffer),
              block.size());
  return block;
}

struct PassThroughRequest {
  ::SCSI_PASS_THROUGH header;
  std::uint8_t sense[32];
  alignas(8) IdentifyBlock data;
};

constexpr ::ULONG kIdentifyTimeoutSeconds = 2;
constexpr std::uint8_t kCheckCondition = 0x02;

std::uint8_t SenseKey(const std::uint8_t* sense, unsigned length) {
  if (length < 3) return 0;
  return (sense[0] & 0x7F) >= 0x72 ? (sense[1] & 0x0F) : (sense[2] & 0x0F);
}

// ATA PASS-THROUGH(16), as the Linux probe sends it, for disks behind SCSI or SATA
// translation layers that have no SMART path.
std::optional<IdentifyBlock> IdentifyThroughScsi(const UniqueHandle& device, std::uint8_t command) {
  PassThroughRequest request{};
  request.header.Length = sizeof request.header;
  request.header.CdbLength = 16;
  request.header.SenseInfoLength = sizeof request.sense;
  request.header.DataIn = SCSI_IOCTL_DATA_IN;
  request.header.DataTransferLength = sizeof request.data;
  request.header.TimeOutValue = kIdentifyTimeoutSeconds;
  request.header.DataBufferOffset = offsetof(PassThroughRequest, data);
  request.header.SenseInfoOffset = offsetof(PassThroughRequest, sense);
  std::uint8_t* cdb = request.header.Cdb;
  cdb[0] = 0x85;                // ATA PASS-THROUGH(16)
  cdb[1] = 4 << 1;              // PIO data-in
  cdb[2] = 0x08 | 0x04 | 0x02;  // from the device, in blocks, length in the sector count
  cdb[6] = 1;                   // one sector
  cdb[14] = command;
  ::DWORD returned = 0;
  if (!Control(device, IOCTL_SCSI_PASS_THROUGH, request, request, returned)) return std::nullopt;
  if (returned < offsetof(PassThroughRequest, data) + sizeof request.data) return std::nullopt;
  if (request.header.ScsiStatus != 0) {
    // Some translation layers report the ATA status as sense data with a benign key.
    const unsigned senseLength = std::min<unsigned>(request.header.SenseInfoLength, sizeof request.sense);
    if (request.header.ScsiStatus != kCheckCondition || SenseKey(request.sense, senseLength) > 1) return std::nullopt;
  }
  if (request.header.DataTransferLength != sizeof request.data) return std::nullopt;
  return request.data;
}

std::optional<IdentifyBlock> SystemIdentify(int disk, std::uint8_t command) {
  const UniqueHandle device = OpenDisk(disk, GENERIC_READ | GENERIC_WRITE);
  if (!device) return std::nullopt;
  if (auto block = IdentifyThroughSmart(device, disk, command)) return block;
  return IdentifyThroughScsi(device, command);
}

constexpr ::DWORD kMaxDescriptorBytes = 64 * 1024;

// The zero-terminated string at `offset` of the descriptor's `size` bytes; empty for
// offset 0 or one outside the answer.
std::string DescriptorString(const std::uint8_t* descriptor, ::DWORD size, ::DWORD offset) {
  if (offset == 0 || offset >= size) return {};
  const char* begin = reinterpret_cast<const char*>(descriptor) + offset;
  return std::string(begin, ::strnlen(begin, size - offset));
}

std::optional<StorageDescriptor> SystemDescriptor(int disk) {
  const UniqueHandle device = OpenDisk(disk, 0);
  if (!device) return std::nullopt;
  ::STORAGE_PROPERTY_QUERY query{};
  query.PropertyId = ::StorageDeviceProperty;
  query.QueryType = ::PropertyStandardQuery;
  ::STORAGE_DESCRIPTOR_HEADER header{};
  ::DWORD returned = 0;
  if (!Control(device, IOCTL_STORAGE_QUERY_PROPERTY, query, header, returned) || returned < sizeof header) {
    return std::nullopt;
  }
  const ::DWORD size = std::clamp<::DWORD>(header.Size, sizeof(::STORAGE_DEVICE_DESCRIPTOR), kMaxDescriptorBytes);
  std::vector<::STORAGE_DEVICE_DESCRIPTOR> buffer(size / sizeof(::STORAGE_DEVICE_DESCRIPTOR) + 1);
  if (!::DeviceIoControl(device.get(), IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, buffer.data(), size,
                         &returned, nullptr) ||
      returned < offsetof(::STORAGE_DEVICE_DESCRIPTOR, RawPropertiesLength)) {
    return std::nullopt;
  }
  const ::STORAGE_DEVICE_DESCRIPTOR& found = buffer.front();
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(buffer.data());
  return StorageDescriptor{DescriptorString(bytes, returned, found.SerialNumberOffset),
                           DescriptorString(bytes, returned, found.ProductIdOffset),
                           DescriptorString(bytes, returned, found.ProductRevisionOffset)};
}

}  // namespace

namespace host {

std::optional<IdentifyBlock> IdentifyDisk(int disk, std::uint8_t command, const std::filesystem::path& /*sysBlock*/) {
  return SystemIdentify(disk, command);
}

std::optional<StorageDescriptor> QueryStorageDescriptor(int disk) { return SystemDescriptor(disk); }

}  // namespace host

}  // namespace platform
