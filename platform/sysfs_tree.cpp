/*
 * Reads folders laid out like sysfs through capped file reads. Attribute text loses one trailing
 * newline, and numbers must be whole decimal strings. The adapter scan lists interface folders,
 * skips loopback and entries without a numeric type, classifies the rest by wireless folders or
 * ARP type, and orders them by ifindex, then name. The connection lookup builds a bus-and-device
 * instance text from symbolic links. Disks are numbered by name order among block entries that
 * have a "device", and their serial comes from text files or the SCSI serial page.
 */
#include "platform/sysfs_tree.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <system_error>

namespace platform {

namespace {

// Linux ARPHRD hardware types as read from an interface's "type" file.
constexpr unsigned kArpEther = 1;
constexpr unsigned kArpPpp = 512;
constexpr unsigned kArpLoopback = 772;
constexpr std::size_t kMaxAdapters = 1024;  // far more interfaces than any machine has
// Caps how many block-folder entries are looked at, whether or not they turn out to be disks.
constexpr std::size_t kMaxBlockEntries = 4096;

bool IsWireless(const std::filesystem::path& interface) {
  std::error_code ec;
  // Either folder marks an interface as wireless; an error while checking counts as absent.
  return std::filesystem::exists(interface / "wireless", ec) || std::filesystem::exists(interface / "phy80211", ec);
}

// "aa:bb:cc:dd:ee:ff"; anything else (no address, a longer hardware address) gives zeros.
std::array<std::uint8_t, 6> ParseAddress(const std::string& text) {
  std::array<std::uint8_t, 6> address{};
  // 17 characters are six two-digit hex pairs with five colons. For example, a 20-byte InfiniBand
  // address is longer and gives zeros.
  if (text.size() != 17) return {};
  for (std::size_t i = 0; i < 6; ++i) {
    if (i < 5 && text[i * 3 + 2] != ':') return {};
    unsigned value = 0;
    // The end check rejects a single digit. For example, "a:" parses only "a", stops at ':' and
    // fails.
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

bool IsPlainName(std::string_view name) {
  constexpr char kSeparator = static_cast<char>(std::filesystem::path::preferred_separator);
  // Rejecting separators, ':', NUL and dot names keeps the joined path exactly one level below
  // classNet.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/:\0", 3)) == std::string_view::npos &&
         name.find(kSeparator) == std::string_view::npos;
}

// The descriptor holds zero-terminated strings.
std::string UpToZero(std::string text) {
  if (auto zero = text.find('\0'); zero != std::string::npos) text.resize(zero);
  return text;
}

std::string FirstText(const std::vector<std::filesystem::path>& candidates) {
  for (const auto& path : candidates) {
    // The first readable candidate wins even if its text is empty, so a later candidate is not
    // tried then.
    if (auto text = ReadSysfsText(path)) return UpToZero(*text);
  }
  return {};
}

// SCSI unit serial number page: 4-byte header, byte 3 the length of the serial.
std::string SerialFromVpd80(const std::filesystem::path& path) {
  auto page = ReadSysfsBytes(path, 256);
  // Byte 1 must be the page code 0x80.
  if (!page || page->size() < 4 || static_cast<unsigned char>((*page)[1]) != 0x80) return {};
  // The serial length is clamped to the bytes actually read. For example, a header saying 20 with
  // only 12 bytes read yields 8.
  std::size_t length = std::min<std::size_t>(static_cast<unsigned char>((*page)[3]), page->size() - 4);
  return UpToZero(page->substr(4, length));
}

}  // namespace

std::optional<std::string> ReadSysfsText(const std::filesystem::path& path) {
  auto text = ReadSysfsBytes(path);
  // Only one trailing newline is removed.
  if (text && !text->empty() && text->back() == '\n') text->pop_back();
  return text;
}

std::optional<unsigned long> ReadSysfsNumber(const std::filesystem::path& path) {
  auto text = ReadSysfsText(path);
  if (!text || text->empty()) return std::nullopt;
  unsigned long value = 0;
  // from_chars takes no sign or spaces, and the end check rejects leftovers. For example, "42\n\n"
  // still ends in "\n" after one newline is stripped, so it gives nullopt.
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return value;
}

std::optional<std::vector<NetworkAdapter>> SysfsAdapters(const std::filesystem::path& classNet) {
  std::error_code ec;
  std::filesystem::directory_iterator it(classNet, ec);
  if (ec) return std::nullopt;
  struct Indexed {
    unsigned long index;
    NetworkAdapter adapter;
  };
  std::vector<Indexed> found;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    // An iteration error discards the whole listing rather than skipping the entry.
    if (ec) return std::nullopt;
    // At the cap the scan stops and keeps what it has found.
    if (found.size() >= kMaxAdapters) break;
    const std::filesystem::path interface = it->path();
    auto type = ReadSysfsNumber(interface / "type");
    // An interface without a readable numeric type is skipped like loopback.
    if (!type || *type == kArpLoopback) continue;
    NetworkAdapter adapter;
    adapter.name = interface.filename().string();
    adapter.address = ParseAddress(ReadSysfsText(interface / "address").value_or(""));
    if (IsWireless(interface)) {
      adapter.type = kAdapterTypeWireless;
    } else if (*type == kArpEther) {
      adapter.type = kAdapterTypeEthernet;
    } else if (*type == kArpPpp) {
      adapter.type = kAdapterTypePpp;
    }
    // A missing ifindex becomes ~0ul and so sorts after every numbered interface.
    found.push_back({ReadSysfsNumber(interface / "ifindex").value_or(~0ul), std::move(adapter)});
  }
  // Orders by ifindex, then by name on ties. For example, (2,"eth1"), (~0,"wlan0"), (2,"eth0")
  // become eth0, eth1, wlan0.
  std::stable_sort(found.begin(), found.end(), [](const Indexed& a, const Indexed& b) {
    return a.index != b.index ? a.index < b.index : a.adapter.name < b.adapter.name;
  });
  std::vector<NetworkAdapter> adapters;
  for (auto& entry : found) adapters.push_back(std::move(entry.adapter));
  return adapters;
}

std::optional<AdapterConnection> SysfsAdapterConnection(const std::filesystem::path& classNet, std::string_view name) {
  if (!IsPlainName(name)) return std::nullopt;
  const std::filesystem::path interface = classNet / std::string(name);
  std::error_code ec;
  if (!std::filesystem::exists(interface / "type", ec)) return std::nullopt;
  // Wireless is checked first and gets 2 with no instance text, so no device link is needed for
  // it.
  if (IsWireless(interface)) return AdapterConnection{2, {}};
  // The device's bus is the name its "subsystem" link points at. The Windows build's C++
  // library reads no symbolic links, so there a wired interface of a tree has no record.
  const std::filesystem::path device = interface / "device";
  if (!std::filesystem::exists(device, ec)) return std::nullopt;
  const std::filesystem::path bus = std::filesystem::read_symlink(device / "subsystem", ec);
  if (ec || bus.filename().empty()) return std::nullopt;
  const std::filesystem::path target = std::filesystem::read_symlink(device, ec);
  // For example, a subsystem link ending in "pci" and a device link ending in "0000:00:1f.6" give
  // "PCI\0000:00:1F.6". An unreadable device link leaves just "PCI\".
  std::string instance = Upper(bus.filename().string()) + "\\" + Upper(ec ? std::string() : target.filename().string());
  return AdapterConnection{1, std::move(instance)};
}

std::optional<std::string> SysfsDiskName(const std::filesystem::path& sysBlock, int disk) {
  if (disk < 0 || disk >= kMaxDisks) return std::nullopt;
  std::vector<std::string> names;
  std::error_code ec;
  std::filesystem::directory_iterator it(sysBlock, ec);
  if (ec) return std::nullopt;
  // seen counts every entry, so the cap holds even when most entries lack a device.
  for (std::size_t seen = 0; it != std::filesystem::directory_iterator() && seen < kMaxBlockEntries;
       it.increment(ec), ++seen) {
    // Unlike the adapter scan, an iteration error keeps the names found so far.
    if (ec) break;
    if (std::filesystem::exists(it->path() / "device", ec)) names.push_back(it->path().filename().string());
  }
  // Sorting makes the numbering independent of directory order. For example, "sda" and "nvme0n1"
  // give disk 0 nvme0n1 and disk 1 sda.
  std::sort(names.begin(), names.end());
  if (static_cast<std::size_t>(disk) >= names.size()) return std::nullopt;
  return names[static_cast<std::size_t>(disk)];
}

std::optional<StorageDescriptor> SysfsStorageDescriptor(const std::filesystem::path& sysBlock, int disk) {
  auto name = SysfsDiskName(sysBlock, disk);
  if (!name) return std::nullopt;
  const std::filesystem::path block = sysBlock / *name;
  const std::filesystem::path device = block / "device";
  StorageDescriptor descriptor;
  descriptor.serial = FirstText({device / "serial", block / "serial"});
  // The SCSI serial page is read only when neither serial file gave any text.
  if (descriptor.serial.empty()) descriptor.serial = SerialFromVpd80(device / "vpd_pg80");
  descriptor.model = FirstText({device / "model"});
  descriptor.firmware = FirstText({device / "rev", device / "firmware_rev"});
  return descriptor;
}

}  // namespace platform
