#include "platform/win32/windows_api.h"

#include "platform/shared_id_block.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/text.h"

// The running executable's block is the image's own ".KDGuid" section, marked shared
// (IMAGE_SCN_MEM_SHARED): the loader maps one copy into every process of the same image,
// initialised from the file (zeros) for the first and freed with the last. Another
// executable's block (tests) is a named paging-file mapping keyed by that file's identity,
// which the system likewise creates zeroed and frees with its last handle.

namespace platform {

namespace {

// The header keeps the mapping handle in an int; the 32-bit build's handles fit.
static_assert(sizeof(HANDLE) <= sizeof(int));

alignas(16) std::uint8_t g_kdguid[SharedIdBlock::kSize] __attribute__((section(".KDGuid"), shared)) = {};

int HandleAsInt(HANDLE handle) { return static_cast<int>(reinterpret_cast<std::intptr_t>(handle)); }
HANDLE IntAsHandle(int value) { return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(value)); }

// "orvo-kdguid-<volume serial>-<file index>": the same for every path (link, short name,
// letter) that reaches the file.
std::optional<std::wstring> MappingName(const std::wstring& path) {
  HANDLE file = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = ::GetFileInformationByHandle(file, &info) != FALSE;
  ::CloseHandle(file);
  if (!known) return std::nullopt;
  wchar_t name[64];
  std::swprintf(name, sizeof name / sizeof name[0], L"orvo-kdguid-%08lx-%08lx%08lx", info.dwVolumeSerialNumber,
                info.nFileIndexHigh, info.nFileIndexLow);
  return std::wstring(name);
}

}  // namespace

std::optional<SharedIdBlock> SharedIdBlock::OpenForExecutable() { return SharedIdBlock(-1, g_kdguid, std::string()); }

std::optional<SharedIdBlock> SharedIdBlock::OpenForFile(const std::string& hostPath) {
  const std::wstring path = Utf8ToWide(hostPath);
  if (path.empty() || path.find(L'\0') != std::wstring::npos) return std::nullopt;
  const auto name = MappingName(path);
  if (!name) return std::nullopt;
  HANDLE mapping = ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, static_cast<::DWORD>(kSize),
                                        name->c_str());
  if (mapping == nullptr) return std::nullopt;
  void* memory = ::MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, kSize);
  if (memory == nullptr) {
    ::CloseHandle(mapping);
    return std::nullopt;
  }
  return SharedIdBlock(HandleAsInt(mapping), memory, WideToUtf8(*name));
}

void SharedIdBlock::Release() noexcept {
  // The section (fd_ -1) belongs to the image and is never unmapped.
  if (fd_ != -1) {
    if (memory_ != nullptr) ::UnmapViewOfFile(memory_);
    ::CloseHandle(IntAsHandle(fd_));
  }
  fd_ = -1;
  memory_ = nullptr;
}

}  // namespace platform
