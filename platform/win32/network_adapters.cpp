#include "platform/win32/windows_api.h"
#include "platform/win32/system_library.h"

#include <iphlpapi.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <system_error>

#include "platform/network_adapters.h"
#include "platform/sysfs_tree.h"

namespace platform {

namespace {

// ---- The system's adapters ----

// IP Helper is loaded from System32 when asked for, not linked: a machine whose IP Helper
// cannot be loaded has no adapter list rather than a program that does not start.
class Library {
 public:
  explicit Library(const wchar_t* name) : module_(LoadSystemLibrary(name)) {}
  ~Library() {
    if (module_ != nullptr) ::FreeLibrary(module_);
  }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  explicit operator bool() const { return module_ != nullptr; }
  ::FARPROC Find(const char* function) const { return ::GetProcAddress(module_, function); }

 private:
  ::HMODULE module_;
};

using GetAdaptersInfoFunction = ::ULONG(WINAPI*)(::PIP_ADAPTER_INFO, ::PULONG);

constexpr std::size_t kMaxAdapters = 1024;  // far more adapters than any machine has
constexpr int kSizeAttempts = 4;            // adapters may appear between the size and the list

std::optional<std::vector<NetworkAdapter>> SystemAdapters() {
  const Library helper(L"iphlpapi.dll");
  if (!helper) return std::nullopt;
  const auto getAdaptersInfo = reinterpret_cast<GetAdaptersInfoFunction>(
      reinterpret_cast<void*>(helper.Find("GetAdaptersInfo")));
  if (getAdaptersInfo == nullptr) return std::nullopt;

  // Whole IP_ADAPTER_INFO elements keep the list's records aligned.
  std::vector<::IP_ADAPTER_INFO> buffer(1);
  ::ULONG result = ERROR_BUFFER_OVERFLOW;
  for (int attempt = 0; attempt < kSizeAttempts && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
    ::ULONG size = static_cast<::ULONG>(buffer.size() * sizeof(::IP_ADAPTER_INFO));
    result = getAdaptersInfo(buffer.data(), &size);
    if (result == ERROR_BUFFER_OVERFLOW) buffer.resize(size / sizeof(::IP_ADAPTER_INFO) + 1);
  }
  if (result == ERROR_NO_DATA) return std::vector<NetworkAdapter>{};
  if (result != ERROR_SUCCESS) return std::nullopt;

  std::vector<NetworkAdapter> adapters;
  for (const ::IP_ADAPTER_INFO* info = buffer.data(); info != nullptr && adapters.size() < kMaxAdapters;
       info = info->Next) {
    NetworkAdapter adapter;
    adapter.name.assign(info->AdapterName, ::strnlen(info->AdapterName, sizeof info->AdapterName));
    if (info->AddressLength == adapter.address.size()) {
      std::copy_n(info->Address, adapter.address.size(), adapter.address.begin());
    }
    adapter.type = static_cast<std::uint32_t>(info->Type);
    adapters.push_back(std::move(adapter));
  }
  return adapters;
}

// ---- The system's connection records ----

// HKEY_LOCAL_MACHINE and the access and value types used here; the platform's registry
// header owns the macro names.
const ::HKEY kLocalMachine = reinterpret_cast<::HKEY>(static_cast<::ULONG_PTR>(0x80000002u));
constexpr ::REGSAM kQueryValue = 0x0001;
constexpr ::DWORD kRegSz = 1;
constexpr ::DWORD kRegDword = 4;

constexpr wchar_t kNetworkClassKey[] =
    L"SYSTEM\\CurrentControlSet\\Control\\Network\\{4D36E972-E325-11CE-BFC1-08002BE10318}\\";
constexpr std::size_t kMaxAdapterName = 255;   // a registry key name's limit
constexpr ::DWORD kMaxInstanceIdBytes = 4096;  // device instance ids are at most 200 characters

class RegistryKey {
 public:
  RegistryKey() = default;
  ~RegistryKey() {
    if (key_ != nullptr) ::RegCloseKey(key_);
  }
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

  bool Open(::HKEY parent, const std::wstring& subKey) {
    return ::RegOpenKeyExW(parent, subKey.c_str(), 0, kQueryValue, &key_) == ERROR_SUCCESS;
  }
  ::HKEY get() const { return key_; }

 private:
  ::HKEY key_ = nullptr;
};

std::optional<std::uint32_t> ReadDword(::HKEY key, const wchar_t* name) {
  ::DWORD type = 0;
  ::DWORD value = 0;
  ::DWORD size = sizeof value;
  if (::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<::BYTE*>(&value), &size) != ERROR_SUCCESS ||
      type != kRegDword || size != sizeof value) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// A REG_SZ value in the ANSI code page, up to its first terminator (a value may be stored
// without one).
std::optional<std::string> ReadAnsiString(::HKEY key, const wchar_t* name) {
  ::DWORD type = 0;
  ::DWORD size = 0;
  if (::RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != kRegSz ||
      size > kMaxInstanceIdBytes) {
    return std::nullopt;
  }
  std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
  ::DWORD got = static_cast<::DWORD>((text.size() - 1) * sizeof(wchar_t));
  if (::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<::BYTE*>(text.data()), &got) != ERROR_SUCCESS ||
      type != kRegSz) {
    return std::nullopt;
  }
  text.resize(std::min<std::size_t>(got / sizeof(wchar_t), text.size() - 1));
  if (auto zero = text.find(L'\0'); zero != std::wstring::npos) text.resize(zero);
  if (text.empty()) return std::string();
  const int length = ::WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                           nullptr, nullptr);
  if (length <= 0) return std::nullopt;
  std::string ansi(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), ansi.data(), length, nullptr,
                        nullptr);
  return ansi;
}

std::optional<AdapterConnection> SystemConnection(std::string_view adapterName) {
  // The name becomes one key name: no separator, no empty or oversized name.
  if (adapterName.empty() || adapterName.size() > kMaxAdapterName ||
      adapterName.find_first_of(std::string_view("\\\0", 2)) != std::string_view::npos) {
    return std::nullopt;
  }
  const int length =
      ::MultiByteToWideChar(CP_ACP, 0, adapterName.data(), static_cast<int>(adapterName.size()), nullptr, 0);
  if (length <= 0) return std::nullopt;
  std::wstring name(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, adapterName.data(), static_cast<int>(adapterName.size()), name.data(), length);

  RegistryKey connection;
  if (!connection.Open(kLocalMachine, kNetworkClassKey + name + L"\\Connection")) return std::nullopt;
  auto mediaSubType = ReadDword(connection.get(), L"MediaSubType");
  auto instance = ReadAnsiString(connection.get(), L"PnpInstanceID");
  if (!mediaSubType || !instance) return std::nullopt;
  return AdapterConnection{*mediaSubType, std::move(*instance)};
}

// ---- A test's interface tree (platform/sysfs_tree.h) ----

std::mutex g_rootMutex;
std::filesystem::path g_classNet;  // empty: the system's adapters

std::filesystem::path ClassNet() {
  std::lock_guard lock(g_rootMutex);
  return g_classNet;
}

}  // namespace

void UseNetworkSysfsForTesting(const std::filesystem::path& classNet) {
  std::lock_guard lock(g_rootMutex);
  g_classNet = classNet;
}

std::optional<std::vector<NetworkAdapter>> GetAdaptersInfo() {
  const std::filesystem::path root = ClassNet();
  return root.empty() ? SystemAdapters() : SysfsAdapters(root);
}

std::optional<AdapterConnection> GetAdapterConnection(std::string_view adapterName) {
  const std::filesystem::path root = ClassNet();
  return root.empty() ? SystemConnection(adapterName) : SysfsAdapterConnection(root, adapterName);
}

}  // namespace platform
