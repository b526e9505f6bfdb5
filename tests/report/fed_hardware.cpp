/*
 * Lays out a sysfs-like tree of network interfaces and disks below a folder, and points the
 * platform probes at that tree, at fed identify blocks and at a fed processor brand. FeedHardware
 * writes every file first and only then redirects the probes, so no probe reads a half-built tree.
 * UnfeedHardware passes empty paths and nullopt to the same hooks to undo the redirection.
 * MakeIdentifyBlock and AdapterText build the expected inputs and outputs of the identity tests.
 */
#include "tests/report/fed_hardware.h"

#include <cstring>
#include <fstream>

#include "platform/cpu_brand.h"
#include "platform/network_adapters.h"

namespace fs = std::filesystem;

namespace orvo::test {

namespace {

void Write(const fs::path& path, const std::string& text) {
  // Parents are created first so nested targets such as block/sda/device/serial can be written in
  // one call.
  fs::create_directories(path.parent_path());
  // The temporary stream is flushed and closed at the end of the statement; binary mode keeps the
  // "\n" as written.
  std::ofstream(path, std::ios::binary) << text;
}

// Each word takes two characters, the first in its high byte (index 2w+1). Text is space-padded to
// words*2 characters, and longer text is cut. Example: "AB" at word 10 gives block[21]='A' and
// block[20]='B'.
void PutWords(platform::IdentifyBlock& block, int firstWord, int words, const std::string& text) {
  std::string padded = text;
  padded.resize(static_cast<std::size_t>(words) * 2, ' ');
  for (int i = 0; i < words; ++i) {
    block[static_cast<std::size_t>(firstWord + i) * 2 + 1] = static_cast<std::uint8_t>(padded[i * 2]);
    block[static_cast<std::size_t>(firstWord + i) * 2] = static_cast<std::uint8_t>(padded[i * 2 + 1]);
  }
}

}  // namespace

platform::IdentifyBlock MakeIdentifyBlock(const std::string& serial, const std::string& model,
                                          const std::string& firmware) {
  // Zero-filled, so every word outside the three strings stays 0.
  platform::IdentifyBlock block{};
  block[0] = 0x40;  // a fixed disk
  PutWords(block, 10, 10, serial);
  PutWords(block, 23, 4, firmware);
  PutWords(block, 27, 20, model);
  return block;
}

void FeedHardware(const FedHardware& machine, const fs::path& root) {
  // Emptied so adapters or disks from an earlier case do not linger in the tree.
  fs::remove_all(root);
  const fs::path net = root / "class" / "net";
  fs::create_directories(net);
  for (const auto& adapter : machine.adapters) {
    const fs::path interface = net / adapter.name;
    Write(interface / "type", std::to_string(adapter.arpType) + "\n");
    Write(interface / "address", adapter.address + "\n");
    Write(interface / "ifindex", std::to_string(adapter.ifindex) + "\n");
    if (adapter.wireless) fs::create_directories(interface / "wireless");
    if (!adapter.bus.empty()) {
      const fs::path bus = root / "bus" / adapter.bus;
      const fs::path device = root / "devices" / (adapter.name + "-device");
      fs::create_directories(bus);
      fs::create_directories(device);
      // The device's subsystem link ends in the bus name, for example bus/usb.
      fs::create_directory_symlink(bus, device / "subsystem");
      // Only interfaces with a bus get a device link; bridges and PPP entries without one have
      // none.
      fs::create_directory_symlink(device, interface / "device");
    }
  }
  const fs::path block = root / "block";
  fs::create_directories(block);
  fs::create_directories(block / "loop0");  // no device behind it: not a disk
  if (machine.descriptor) {
    Write(block / "sda" / "device" / "serial", machine.descriptor->serial + "\n");
    Write(block / "sda" / "device" / "model", machine.descriptor->model + "\n");
    Write(block / "sda" / "device" / "rev", machine.descriptor->revision + "\n");
  }
  platform::UseNetworkSysfsForTesting(net);
  platform::UseBlockSysfsForTesting(block);
  std::vector<std::optional<platform::IdentifyBlock>> blocks;
  // The list holds zero or one block. An empty list still replaces the real probe, unlike the
  // nullopt that UnfeedHardware passes.
  if (machine.identify) blocks.push_back(machine.identify);
  platform::FeedIdentifyBlocksForTesting(blocks);
  platform::CpuBrandBytes brand{};
  // The copy is cut at the array's size; the unused tail stays zero.
  std::memcpy(brand.data(), machine.brand.data(), std::min(machine.brand.size(), brand.size()));
  platform::FeedCpuBrandForTesting(brand);
}

void UnfeedHardware() {
  platform::UseNetworkSysfsForTesting({});
  platform::UseBlockSysfsForTesting({});
  platform::FeedIdentifyBlocksForTesting(std::nullopt);
  platform::FeedCpuBrandForTesting(std::nullopt);
}

// Drops every colon and lowercases, without checking the digits: "00:1A:2B:00:00:0A" gives
// "001a2b00000a".
std::string AdapterText(const std::string& colonAddress) {
  std::string text;
  for (char c : colonAddress) {
    if (c != ':') text.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return text;
}

}  // namespace orvo::test
