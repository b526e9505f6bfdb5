// The Windows hardware probes, shell links and folder picker, against the system's own
// services (under Wine in CI): iphlpapi, the registry, CPUID, the shell's link object.
#include "platform/win32/windows_api.h"

#include <winsock2.h>
#include <iphlpapi.h>
#include <objbase.h>
#include <shlguid.h>
#include <shobjidl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/cpu_brand.h"
#include "platform/disk_identity.h"
#include "platform/folder_picker.h"
#include "platform/network_adapters.h"
#include "platform/shell_link.h"
#include "platform/win32/com_apartment.h"

namespace fs = std::filesystem;

namespace {

// The root key handle and the access and value-type constants are given as numbers and passed to
// the W registry calls below.
const ::HKEY kLocalMachine = reinterpret_cast<::HKEY>(static_cast<::ULONG_PTR>(0x80000002u));
constexpr ::REGSAM kAllAccess = 0xF003F;
constexpr ::DWORD kRegSz = 1;
constexpr ::DWORD kRegDword = 4;

// A folder of its own below the Windows temporary folder, removed afterwards.
class TempFolder {
 public:
  // The static counter keeps several folders in one process apart, and the process id keeps
  // separate runs apart.
  TempFolder() {
    wchar_t temp[MAX_PATH + 1] = {};
    ::GetTempPathW(MAX_PATH + 1, temp);
    static int counter = 0;
    path_ = fs::path(temp) / (L"orvo-probes-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                              std::to_wstring(++counter));
    fs::create_directories(path_);
  }
  // remove_all takes an error_code so that a folder that cannot be removed does not throw from the
  // destructor.
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  std::wstring Windows(const std::wstring& name) const { return (path_ / name).wstring(); }
  // The names come back sorted, so tests can compare the whole folder listing with a fixed vector.
  std::vector<std::wstring> Names() const {
    std::vector<std::wstring> names;
    for (const auto& entry : fs::directory_iterator(path_)) names.push_back(entry.path().filename().wstring());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  fs::path path_;
};

// Parent folders are created first, and binary mode keeps "\n" as a single byte, as the
// sysfs-style files expect.
void WriteFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// ---- Adapters ----

struct SystemAdapter {
  std::string name;
  std::array<std::uint8_t, 6> address{};
  unsigned type = 0;
};

// The adapters as GetAdaptersAddresses, a different interface of IP Helper, lists them.
std::map<std::string, SystemAdapter> AdaptersFromAddresses() {
  using Function = ::ULONG(WINAPI*)(::ULONG, ::ULONG, void*, ::PIP_ADAPTER_ADDRESSES, ::PULONG);
  // When the library or the function cannot be had, the map stays empty. Every adapter then fails
  // the lookup in the test below.
  std::map<std::string, SystemAdapter> adapters;
  ::HMODULE helper = ::LoadLibraryW(L"iphlpapi.dll");
  if (helper == nullptr) return adapters;
  auto getAdaptersAddresses =
      reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(helper, "GetAdaptersAddresses")));
  constexpr ::ULONG kEveryFamily = 0;
  // The list starts with room for 16 entries. On overflow the call reports the size it needs in
  // bytes, and the +1 rounds up to whole entries. With 376-byte entries and 5000 bytes needed,
  // that gives 13+1 = 14 entries, which is 5264 bytes.
  std::vector<::IP_ADAPTER_ADDRESSES> buffer(16);
  ::ULONG result = ERROR_BUFFER_OVERFLOW;
  // At most four tries are made, because the list can grow between one call and the next.
  for (int attempt = 0; getAdaptersAddresses != nullptr && attempt < 4 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
    ::ULONG size = static_cast<::ULONG>(buffer.size() * sizeof buffer[0]);
    result = getAdaptersAddresses(kEveryFamily, 0, nullptr, buffer.data(), &size);
    if (result == ERROR_BUFFER_OVERFLOW) buffer.resize(size / sizeof buffer[0] + 1);
  }
  if (result == ERROR_SUCCESS) {
    // The entries form a list linked through Next, and all of them lie inside buffer, which is
    // freed only when the function returns.
    for (auto* entry = buffer.data(); entry != nullptr; entry = entry->Next) {
      SystemAdapter adapter;
      adapter.name = entry->AdapterName;
      // Only 6-byte physical addresses are copied; any other length leaves the address zero.
      if (entry->PhysicalAddressLength == 6) std::copy_n(entry->PhysicalAddress, 6, adapter.address.begin());
      adapter.type = entry->IfType;
      // Adapters are keyed by name, so the listed adapters can be looked up by the name the probe
      // reports.
      adapters[adapter.name] = adapter;
    }
  }
  ::FreeLibrary(helper);
  return adapters;
}

TEST(Win32NetworkAdapters, SystemListAgreesWithTheAddressesList) {
  auto adapters = platform::GetAdaptersInfo();
  ASSERT_TRUE(adapters.has_value());
  const auto expected = AdaptersFromAddresses();
  for (const auto& adapter : *adapters) {
    SCOPED_TRACE(adapter.name);
    EXPECT_FALSE(adapter.name.empty());
    EXPECT_NE(adapter.type, 24u) << "the software loopback is not listed";
    auto found = expected.find(adapter.name);
    // Each adapter the probe lists must also appear in the addresses list, with the same address
    // and type.
    ASSERT_NE(found, expected.end());
    EXPECT_EQ(adapter.address, found->second.address);
    EXPECT_EQ(adapter.type, found->second.type);
    // Whatever the machine's records hold, asking is safe.
    (void)platform::GetAdapterConnection(adapter.name);
  }
}

constexpr wchar_t kNetworkClass[] =
    L"SYSTEM\\CurrentControlSet\\Control\\Network\\{4D36E972-E325-11CE-BFC1-08002BE10318}\\";
constexpr char kTestAdapter[] = "{0B5E1C4A-7A51-4A3E-9D6B-0DDC0FFEE001}";

class Win32AdapterConnection : public testing::Test {
 protected:
  void TearDown() override { ::RegDeleteTreeW(kLocalMachine, AdapterKey().c_str()); }

  static std::wstring AdapterKey() {
    // The ASCII adapter name is widened byte by byte, and sizeof - 1 leaves out its terminating
    // NUL.
    return kNetworkClass + std::wstring(kTestAdapter, kTestAdapter + sizeof kTestAdapter - 1);
  }

  // The adapter's Connection key holding `values` (name, type, raw bytes).
  struct Value {
    std::wstring name;
    ::DWORD type;
    std::string bytes;
  };
  // A failed ASSERT here returns from this helper only, and the calling test goes on.
  static void WriteConnection(const std::vector<Value>& values) {
    ::HKEY key = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(kLocalMachine, (AdapterKey() + L"\\Connection").c_str(), 0, nullptr, 0, kAllAccess,
                                nullptr, &key, nullptr),
              ERROR_SUCCESS);
    for (const auto& value : values) {
      ASSERT_EQ(::RegSetValueExW(key, value.name.c_str(), 0, value.type,
                                 reinterpret_cast<const ::BYTE*>(value.bytes.data()),
                                 static_cast<::DWORD>(value.bytes.size())),
                ERROR_SUCCESS);
    }
    ::RegCloseKey(key);
  }
};

// The four bytes of value in the machine's byte order, which is the raw form of a DWORD registry
// value.
std::string Dword(std::uint32_t value) { return std::string(reinterpret_cast<const char*>(&value), 4); }
// Raw UTF-16 bytes, 2 per character on Windows. terminated adds the 2-byte NUL, so L"PCI\\X" gives
// 10 bytes, or 12 with the terminator.
std::string Utf16(const std::wstring& text, bool terminated = true) {
  std::string bytes(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
  if (terminated) bytes.append(2, '\0');
  return bytes;
}

TEST_F(Win32AdapterConnection, ReadsTheConnectionRecordOfTheNetworkClassKey) {
  struct Case {
    const char* what;
    std::vector<Value> values;
    std::optional<platform::AdapterConnection> expected;
  };
  const std::wstring pci = L"PCI\\VEN_8086&DEV_100E&SUBSYS_001E8086&REV_02\\3&267A616A&0&18";
  // The reader must accept an instance id stored without its terminator. It must refuse a
  // MediaSubType stored as a string, and it needs both values to be present.
  const std::vector<Case> cases = {
      {"wired PCI",
       {{L"MediaSubType", kRegDword, Dword(1)}, {L"PnpInstanceID", kRegSz, Utf16(pci)}},
       platform::AdapterConnection{1, "PCI\\VEN_8086&DEV_100E&SUBSYS_001E8086&REV_02\\3&267A616A&0&18"}},
      {"wireless USB",
       {{L"MediaSubType", kRegDword, Dword(2)}, {L"PnpInstanceID", kRegSz, Utf16(L"USB\\VID_0BDA&PID_8179\\00E04C")}},
       platform::AdapterConnection{2, "USB\\VID_0BDA&PID_8179\\00E04C"}},
      {"instance id stored without its terminator",
       {{L"MediaSubType", kRegDword, Dword(1)}, {L"PnpInstanceID", kRegSz, Utf16(L"PCI\\X", false)}},
       platform::AdapterConnection{1, "PCI\\X"}},
      {"media subtype of the wrong type",
       {{L"MediaSubType", kRegSz, Utf16(L"1")}, {L"PnpInstanceID", kRegSz, Utf16(pci)}},
       std::nullopt},
      {"no instance id", {{L"MediaSubType", kRegDword, Dword(1)}}, std::nullopt},
      {"empty record", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ::RegDeleteTreeW(kLocalMachine, AdapterKey().c_str());
    WriteConnection(c.values);
    auto connection = platform::GetAdapterConnection(kTestAdapter);
    // The result must be present exactly when the case expects it.
    ASSERT_EQ(connection.has_value(), c.expected.has_value());
    if (connection) {
      EXPECT_EQ(connection->mediaSubType, c.expected->mediaSubType);
      EXPECT_EQ(connection->pnpInstanceId, c.expected->pnpInstanceId);
    }
  }
}

// The record is shown to be readable first, so each later refusal is down to the name alone.
TEST_F(Win32AdapterConnection, NamesThatAreNoSingleKeyHaveNoRecord) {
  WriteConnection({{L"MediaSubType", kRegDword, Dword(1)}, {L"PnpInstanceID", kRegSz, Utf16(L"PCI\\X")}});
  EXPECT_TRUE(platform::GetAdapterConnection(kTestAdapter).has_value());
  const std::string nested = std::string(kTestAdapter) + "\\Connection\\..";
  // These names are empty, unknown, or contain separators. The others are 300 characters long, or
  // hold the adapter name followed by one extra NUL byte.
  for (const std::string& name : {std::string(), std::string("{no-such-adapter}"), nested,
                                  std::string("\\") + kTestAdapter, std::string(300, 'a'),
                                  std::string(kTestAdapter) + std::string(1, '\0')}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(platform::GetAdapterConnection(name).has_value());
  }
}

// The probe reads this folder tree instead of the system while it is set. All reads happen before
// it is reset and before any ASSERT, so a failure cannot leave it in place.
TEST(Win32NetworkAdapters, TestTreeIsReadWithTheLinuxRules) {
  TempFolder root;
  const fs::path net = root.path() / "net";
  WriteFile(net / "eth1" / "type", "1\n");
  WriteFile(net / "eth1" / "address", "00:1a:2B:3c:4d:5e\n");
  WriteFile(net / "eth1" / "ifindex", "3\n");
  WriteFile(net / "wlan0" / "type", "1\n");
  WriteFile(net / "wlan0" / "address", "aa:bb:cc:dd:ee:ff\n");
  WriteFile(net / "wlan0" / "ifindex", "2\n");
  // The wireless folder is expected to make wlan0 wireless even though its type file says 1.
  fs::create_directories(net / "wlan0" / "wireless");
  WriteFile(net / "ppp0" / "type", "512\n");
  WriteFile(net / "ppp0" / "ifindex", "4\n");
  WriteFile(net / "lo" / "type", "772\n");
  WriteFile(net / "lo" / "ifindex", "1\n");
  platform::UseNetworkSysfsForTesting(net);

  auto adapters = platform::GetAdaptersInfo();
  auto wlan = platform::GetAdapterConnection("wlan0");
  auto eth = platform::GetAdapterConnection("eth1");
  auto escape = platform::GetAdapterConnection("..\\net\\wlan0");
  platform::UseNetworkSysfsForTesting({});

  ASSERT_TRUE(adapters.has_value());
  // Four folders give three adapters, with lo left out. The order follows ifindex (wlan0 2, eth1
  // 3, ppp0 4), not the names.
  ASSERT_EQ(adapters->size(), 3u);
  EXPECT_EQ((*adapters)[0].name, "wlan0");
  EXPECT_EQ((*adapters)[0].type, platform::kAdapterTypeWireless);
  EXPECT_EQ((*adapters)[1].name, "eth1");
  EXPECT_EQ((*adapters)[1].type, platform::kAdapterTypeEthernet);
  // Hex digits are read in either case.
  EXPECT_EQ((*adapters)[1].address, (std::array<std::uint8_t, 6>{0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}));
  EXPECT_EQ((*adapters)[2].name, "ppp0");
  EXPECT_EQ((*adapters)[2].type, platform::kAdapterTypePpp);
  // ppp0 has no address file, so its address stays all zeros.
  EXPECT_EQ((*adapters)[2].address, (std::array<std::uint8_t, 6>{}));
  ASSERT_TRUE(wlan.has_value());
  EXPECT_EQ(wlan->mediaSubType, 2u);
  // eth1 has no wireless folder or device behind it, so it has no connection record. The name with
  // "..\\" must not reach a folder outside the tree.
  EXPECT_FALSE(eth.has_value()) << "no device behind it";
  EXPECT_FALSE(escape.has_value());
}

// ---- Processor ----

TEST(Win32CpuBrand, ProcessorNamesItselfAsTheSystemRecordsIt) {
  const platform::CpuBrandBytes bytes = platform::ReadCpuBrandBytes();
  // strnlen stops at the first NUL or at the end of the array, so a brand that fills all its bytes
  // is still read within bounds.
  const std::string brand(bytes.data(), ::strnlen(bytes.data(), bytes.size()));
  ASSERT_FALSE(brand.empty());
  for (unsigned char c : brand) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << static_cast<int>(c);

  // The setup of Windows (and of Wine) records the same CPUID brand, spaces trimmed.
  wchar_t recorded[128] = {};
  ::DWORD size = sizeof recorded - sizeof(wchar_t);
  ::HKEY key = nullptr;
  // When the key or the value cannot be read, the comparison is skipped.
  if (::RegOpenKeyExW(kLocalMachine, L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", 0, 0x20019, &key) ==
      ERROR_SUCCESS) {
    const bool read = ::RegQueryValueExW(key, L"ProcessorNameString", nullptr, nullptr,
                                         reinterpret_cast<::BYTE*>(recorded), &size) == ERROR_SUCCESS;
    ::RegCloseKey(key);
    if (read) {
      std::string trimmed = brand;
      // Spaces are trimmed at both ends, so "  Fed CPU  " becomes "Fed CPU".
      trimmed.erase(0, trimmed.find_first_not_of(' '));
      trimmed.erase(trimmed.find_last_not_of(' ') + 1);
      std::string recordedText;
      // Each UTF-16 unit is narrowed to one char, which keeps a printable-ASCII brand as it is.
      for (const wchar_t* p = recorded; *p != 0; ++p) recordedText.push_back(static_cast<char>(*p));
      recordedText.erase(0, recordedText.find_first_not_of(' '));
      recordedText.erase(recordedText.find_last_not_of(' ') + 1);
      EXPECT_EQ(trimmed, recordedText);
    }
  }
}

TEST(Win32CpuBrand, FedBytesStandInForTheProcessor) {
  platform::CpuBrandBytes fed{};
  std::memcpy(fed.data(), "Fed Processor @ 1.00GHz", 23);
  platform::FeedCpuBrandForTesting(fed);
  const auto read = platform::ReadCpuBrandBytes();
  // The feed is reset before the checks, so a failing check cannot leave fed bytes behind for
  // later tests.
  platform::FeedCpuBrandForTesting(std::nullopt);
  EXPECT_EQ(read, fed);
  EXPECT_NE(platform::ReadCpuBrandBytes(), fed);
}

// ---- Disks ----

TEST(Win32DiskIdentity, SystemDisksAnswerOrFailCleanly) {
  for (int disk = 0; disk < 2; ++disk) {
    SCOPED_TRACE(disk);
    // Wine may have no physical drive at all; either answer is a clean one.
    if (auto descriptor = platform::QueryStorageDescriptor(disk)) {
      // Every text field must be free of NUL bytes and shorter than 64 KiB.
      for (const std::string* text : {&descriptor->serial, &descriptor->model, &descriptor->firmware}) {
        EXPECT_EQ(text->find('\0'), std::string::npos);
        EXPECT_LT(text->size(), 64u * 1024);
      }
    }
    (void)platform::IdentifyDisk(disk, platform::kAtaIdentifyDevice);
    (void)platform::IdentifyDisk(disk, platform::kAtaIdentifyPacketDevice);
  }
  // kMaxDisks itself is refused, so valid disk numbers run from 0 to kMaxDisks - 1.
  for (int disk : {-1, platform::kMaxDisks, INT32_MIN, INT32_MAX}) {
    SCOPED_TRACE(disk);
    EXPECT_FALSE(platform::IdentifyDisk(disk, platform::kAtaIdentifyDevice).has_value());
    EXPECT_FALSE(platform::QueryStorageDescriptor(disk).has_value());
  }
}

TEST(Win32DiskIdentity, FedIdentifyBlocksAnswerByDiskNumber) {
  platform::IdentifyBlock block{};
  // Two bytes are set so that the returned block cannot match just by being empty.
  block[0] = 0x40;
  block[20] = 'S';
  // Disk 0 gets the block and disk 1 an explicit nothing. Disk 2 lies past the fed list, and
  // kMaxDisks is out of range.
  platform::FeedIdentifyBlocksForTesting(std::vector<std::optional<platform::IdentifyBlock>>{block, std::nullopt});
  const auto first = platform::IdentifyDisk(0, platform::kAtaIdentifyDevice);
  const auto second = platform::IdentifyDisk(1, platform::kAtaIdentifyDevice);
  const auto third = platform::IdentifyDisk(2, platform::kAtaIdentifyDevice);
  const auto outside = platform::IdentifyDisk(platform::kMaxDisks, platform::kAtaIdentifyDevice);
  platform::FeedIdentifyBlocksForTesting(std::nullopt);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, block);
  EXPECT_FALSE(second.has_value());
  EXPECT_FALSE(third.has_value());
  EXPECT_FALSE(outside.has_value());
}

// Disks are numbered in name order: sda is 0 and sdb is 1, although sdb is written first. loop0
// has no device folder, so it is not counted.
TEST(Win32DiskIdentity, TestTreeDescribesDisksInNameOrder) {
  TempFolder root;
  const fs::path block = root.path() / "block";
  fs::create_directories(block / "loop0");  // no device: not a disk
  WriteFile(block / "sdb" / "device" / "model", "Second Disk\n");
  std::string page = {0x00, static_cast<char>(0x80), 0x00, 0x06};
  // The test expects the serial to stop at the NUL and leave out "tail".
  page += std::string("SN-VPD\0tail", 11);
  WriteFile(block / "sdb" / "device" / "vpd_pg80", page);
  WriteFile(block / "sda" / "device" / "serial", "  WD-123\n");
  WriteFile(block / "sda" / "device" / "model", "First Disk\n");
  WriteFile(block / "sda" / "device" / "firmware_rev", "01.01A01\n");
  platform::UseBlockSysfsForTesting(block);
  const auto sda = platform::QueryStorageDescriptor(0);
  const auto sdb = platform::QueryStorageDescriptor(1);
  const auto none = platform::QueryStorageDescriptor(2);
  platform::UseBlockSysfsForTesting({});

  ASSERT_TRUE(sda.has_value());
  // The sda serial keeps its leading spaces, and only the trailing newline is dropped.
  EXPECT_EQ(sda->serial, "  WD-123");
  EXPECT_EQ(sda->model, "First Disk");
  EXPECT_EQ(sda->firmware, "01.01A01");
  ASSERT_TRUE(sdb.has_value());
  EXPECT_EQ(sdb->serial, "SN-VPD");
  EXPECT_EQ(sdb->model, "Second Disk");
  // A disk with no firmware_rev file reports an empty firmware string.
  EXPECT_EQ(sdb->firmware, "");
  EXPECT_FALSE(none.has_value());
}

// ---- Shell links ----

struct ReadLink {
  std::wstring target, arguments, description, iconLocation;
  int iconIndex = -1;
};

// The link as the shell itself loads it.
std::optional<ReadLink> LoadLink(const std::wstring& path) {
  // The apartment keeps COM usable while the link object and its file interface are alive.
  platform::win32::ComApartment apartment;
  platform::win32::ComPtr<::IShellLinkW> link;
  platform::win32::ComPtr<::IPersistFile> file;
  if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, link.Out())) ||
      FAILED(link->QueryInterface(IID_IPersistFile, file.Out())) || FAILED(file->Load(path.c_str(), STGM_READ))) {
    return std::nullopt;
  }
  ReadLink read;
  // The buffer holds 0x10001 units. Each getter is given the full size.
  std::vector<wchar_t> buffer(0x10000 + 1);
  const int units = static_cast<int>(buffer.size());
  // The buffer is cleared before every getter, so a getter that writes nothing yields an empty
  // field instead of the previous field's text.
  buffer[0] = 0;
  // SLGP_RAWPATH asks for the stored path as it is, without expanding it.
  if (FAILED(link->GetPath(buffer.data(), units, nullptr, SLGP_RAWPATH))) return std::nullopt;
  read.target = buffer.data();
  buffer[0] = 0;
  if (FAILED(link->GetArguments(buffer.data(), units))) return std::nullopt;
  read.arguments = buffer.data();
  buffer[0] = 0;
  if (FAILED(link->GetDescription(buffer.data(), units))) return std::nullopt;
  read.description = buffer.data();
  buffer[0] = 0;
  if (FAILED(link->GetIconLocation(buffer.data(), units, &read.iconIndex))) return std::nullopt;
  read.iconLocation = buffer.data();
  return read;
}

TEST(Win32ShellLink, SavedFieldsReadBackThroughTheShell) {
  TempFolder folder;
  const std::wstring target = folder.Windows(L"Orvo Player.exe");
  // The target file must exist for the link to point at it.
  WriteFile(target, "MZ");
  struct Case {
    const char* what;
    platform::ShellLink link;
  };
  const std::vector<Case> cases = {
      {"every field",
       {target, L"--start \"quiet mode\" --lang=zh-CN", L"Orvo Player \x542F\x52A8\x5668 \x00E9t\x00E9",
        folder.Windows(L"icon.ico"), 2}},
      {"target only", {target, L"", L"", L"", 0}},
      {"long arguments", {target, std::wstring(2000, L'a'), L"Orvo", target, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::wstring path = folder.Windows(L"Orvo Player.lnk");
    ::SetLastError(ERROR_INVALID_FUNCTION);
    ASSERT_TRUE(platform::SaveShellLink(c.link, path));
    EXPECT_EQ(::GetLastError(), static_cast<::DWORD>(ERROR_SUCCESS));
    auto read = LoadLink(path);
    ASSERT_TRUE(read.has_value());
    // The target is compared without regard to case.
    EXPECT_TRUE(_wcsicmp(read->target.c_str(), c.link.target.c_str()) == 0) << fs::path(read->target).string();
    EXPECT_EQ(read->arguments, c.link.arguments);
    EXPECT_EQ(read->description, c.link.description);
    EXPECT_EQ(read->iconLocation, c.link.iconLocation);
    // The icon index is checked only when an icon location was saved.
    if (!c.link.iconLocation.empty()) {
      EXPECT_EQ(read->iconIndex, c.link.iconIndex);
    }
    // Saved over the previous case's link, with nothing left beside it.
    EXPECT_EQ(folder.Names(), (std::vector<std::wstring>{L"Orvo Player.exe", L"Orvo Player.lnk"}));
  }
}

TEST(Win32ShellLink, RefusedLinksLeaveNoFileAndSayWhy) {
  TempFolder folder;
  const std::wstring target = folder.Windows(L"tool.exe");
  WriteFile(target, "MZ");
  // A folder already sits at taken.lnk, so saving a link there must fail.
  fs::create_directories(folder.path() / L"taken.lnk");
  // 0x10000 characters, one more than the largest field this test expects to be accepted.
  const std::wstring tooLong(0x10000, L'x');
  struct Case {
    const char* what;
    platform::ShellLink link;
    std::wstring path;
    ::DWORD error;
  };
  const std::vector<Case> cases = {
      {"empty target", {L"", L"-a", L"", L"", 0}, folder.Windows(L"a.lnk"), ERROR_INVALID_PARAMETER},
      {"arguments too long", {target, tooLong, L"", L"", 0}, folder.Windows(L"a.lnk"), ERROR_INVALID_PARAMETER},
      {"description too long", {target, L"", tooLong, L"", 0}, folder.Windows(L"a.lnk"), ERROR_INVALID_PARAMETER},
      {"icon location too long", {target, L"", L"", tooLong, 0}, folder.Windows(L"a.lnk"), ERROR_INVALID_PARAMETER},
      {"missing folder", {target, L"", L"", L"", 0}, folder.Windows(L"absent\\a.lnk"), ERROR_PATH_NOT_FOUND},
      {"a folder at the path", {target, L"", L"", L"", 0}, folder.Windows(L"taken.lnk"), ERROR_ACCESS_DENIED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ::SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(platform::SaveShellLink(c.link, c.path));
    EXPECT_EQ(::GetLastError(), c.error);
    // After each refusal the folder still holds only what was there before: no partial link is
    // left.
    EXPECT_EQ(folder.Names(), (std::vector<std::wstring>{L"taken.lnk", L"tool.exe"}));
  }
  EXPECT_TRUE(fs::is_directory(folder.path() / L"taken.lnk"));
}

// ---- Folder picker ----

TEST(Win32FolderPicker, TestPickerAnswersInsteadOfTheDialog) {
  std::wstring seenTitle;
  unsigned seenFlags = 0;
  // The test picker takes the dialog's place. It records the title and flags and returns a fixed
  // path.
  platform::SetFolderPickerForTesting(
      [&](platform::PickerOwner owner, const std::wstring& title, unsigned flags) -> std::optional<std::wstring> {
        EXPECT_EQ(owner, platform::PickerOwner::None);
        seenTitle = title;
        seenFlags = flags;
        return L"D:\\Games";
      });
  const unsigned flags = platform::kBifReturnOnlyFsDirs | platform::kBifNewDialogStyle;
  const auto picked = platform::PickFolder(platform::PickerOwner::None, L"Choose a folder \x6587\x4EF6\x5939", flags);
  // The picker is removed before any ASSERT, so a failure cannot leave it installed.
  platform::SetFolderPickerForTesting(nullptr);
  // A returned path counts as a chosen folder, and the title and flags reach the picker unchanged.
  ASSERT_EQ(picked.outcome, platform::FolderChoice::Outcome::Chosen);
  EXPECT_EQ(picked.path, L"D:\\Games");
  EXPECT_EQ(seenTitle, L"Choose a folder \x6587\x4EF6\x5939");
  EXPECT_EQ(seenFlags, flags);
}

}  // namespace
