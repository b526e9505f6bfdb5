#include "platform/win32/windows_api.h"
#include "platform/win32/system_library.h"

#include <iphlpapi.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <fstream>
#include <mutex>
#include <system_error>

#include "platform/network_adapters.h"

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

// ---- A test's interface tree ----
// Read with the Linux probe's rules (platform/network_adapters.h), so the identity tests
// feed both builds the same machine.

constexpr unsigned kArpEther = 1;
constexpr unsigned kArpPpp = 512;
constexpr unsigned kArpLoopback = 772;

std::mutex g_rootMutex;
std::filesystem::path g_classNet;  // empty: the system's adapters

std::filesystem::path ClassNet() {
  std::lock_guard lock(g_rootMutex);
  return g_classNet;
}

// The file's text without its trailing line break, at most 4 KiB.
std::optional<std::string> ReadText(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::string text(4096, '\0');
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (file.bad()) return std::nullopt;
  text.resize(static_cast<std::size_t>(file.gcount()));
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

std::optional<unsigned long> ReadNumber(const std::filesystem::path& path) {
  auto text = ReadText(path);
  if (!text || text->empty()) return std::nullopt;
  unsigned long value = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return value;
}

bool IsWireless(const std::filesystem::path& netif) {
  std::error_code ec;
  return std::filesystem::exists(netif / "wireless", ec) || std::filesystem::exists(netif / "phy80211", ec);
}

// "aa:bb:cc:dd:ee:ff"; anything else gives zeros.
std::array<std::uint8_t, 6> ParseAddress(const std::string& text) {
  std::array<std::uint8_t, 6> address{};
  if (text.size() != 17) return {};
  for (std::size_t i = 0; i < 6; ++i) {
    if (i < 5 && text[i * 3 + 2] != ':') return {};
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data() + i * 3, text.data() + i * 3 + 2, value, 16);
    if (ec != std::errc() || end != text.data() + i * 3 + 2) return {};
    address[i] = static_cast<std::uint8_t>(value);
  }
  return address;
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::optional<std::vector<NetworkAdapter>> TreeAdapters(const std::filesystem::path& root) {
  std::error_code ec;
  std::filesystem::directory_iterator it(root, ec);
  if (ec) return std::nullopt;
  struct Indexed {
    unsigned long index;
    NetworkAdapter adapter;
  };
  std::vector<Indexed> found;
  for (; it != std::filesystem::directory_iterator() && found.size() < kMaxAdapters; it.increment(ec)) {
    if (ec) return std::nullopt;
    const std::filesystem::path netif = it->path();
    auto type = ReadNumber(netif / "type");
    if (!type || *type == kArpLoopback) continue;
    NetworkAdapter adapter;
    adapter.name = netif.filename().string();
    adapter.address = ParseAddress(ReadText(netif / "address").value_or(""));
    if (IsWireless(netif)) {
      adapter.type = kAdapterTypeWireless;
    } else if (*type == kArpEther) {
      adapter.type = kAdapterTypeEthernet;
    } else if (*type == kArpPpp) {
      adapter.type = kAdapterTypePpp;
    }
    found.push_back({ReadNumber(netif / "ifindex").value_or(~0ul), std::move(adapter)});
  }
  std::stable_sort(found.begin(), found.end(), [](const Indexed& a, const Indexed& b) {
    return a.index != b.index ? a.index < b.index : a.adapter.name < b.adapter.name;
  });
  std::vector<NetworkAdapter> adapters;
  for (auto& entry : found) adapters.push_back(std::move(entry.adapter));
  return adapters;
}

std::optional<AdapterConnection> TreeConnection(const std::filesystem::path& root, std::string_view adapterName) {
  if (adapterName.empty() || adapterName == "." || adapterName == ".." ||
      adapterName.find_first_of(std::string_view("/\\:\0", 4)) != std::string_view::npos) {
    return std::nullopt;
  }
  const std::filesystem::path netif = root / std::string(adapterName);
  std::error_code ec;
  if (!std::filesystem::exists(netif / "type", ec)) return std::nullopt;
  if (IsWireless(netif)) return AdapterConnection{2, {}};
  // The device's bus is the name its "subsystem" link points at. The C++ library of this
  // build reads no symbolic links, so a wired interface of a tree has no record here.
  const std::filesystem::path device = netif / "device";
  if (!std::filesystem::exists(device, ec)) return std::nullopt;
  const std::filesystem::path bus = std::filesystem::read_symlink(device / "subsystem", ec);
  if (ec || bus.filename().empty()) return std::nullopt;
  const std::filesystem::path target = std::filesystem::read_symlink(device, ec);
  std::string instance = Upper(bus.filename().string()) + "\\" + Upper(ec ? std::string() : target.filename().string());
  return AdapterConnection{1, std::move(instance)};
}

}  // namespace

void UseNetworkSysfsForTesting(const std::filesystem::path& classNet) {
  std::lock_guard lock(g_rootMutex);
  g_classNet = classNet;
}

std::optional<std::vector<NetworkAdapter>> GetAdaptersInfo() {
  const std::filesystem::path root = ClassNet();
  return root.empty() ? SystemAdapters() : TreeAdapters(root);
}

std::optional<AdapterConnection> GetAdapterConnection(std::string_view adapterName) {
  const std::filesystem::path root = ClassNet();
  return root.empty() ? SystemConnection(adapterName) : TreeConnection(root, adapterName);
}

}  // namespace platform
