#pragma once
// A machine for the identity tests: network interfaces and disks laid out as sysfs trees
// in a folder, identify blocks and the processor brand fed to the probes.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/disk_identity.h"

namespace orvo::test {

struct FedAdapter {
  std::string name;
  std::string address;      // "aa:bb:cc:dd:ee:ff", or "" for none
  unsigned arpType = 1;     // the kernel's type: 1 Ethernet, 512 PPP, 772 loopback
  std::string bus;          // "pci", "usb", ... ; "" for an interface with no device
  bool wireless = false;
  unsigned ifindex = 0;
};

struct FedDescriptor {
  std::string serial, model, revision;
};

struct FedHardware {
  std::vector<FedAdapter> adapters;
  std::optional<platform::IdentifyBlock> identify;  // disk 0's answer
  std::optional<FedDescriptor> descriptor;          // disk 0's sysfs identity
  std::string brand;                                 // empty: no brand
};

// Identify data holding the strings in their words, high byte first, space padded.
platform::IdentifyBlock MakeIdentifyBlock(const std::string& serial, const std::string& model,
                                          const std::string& firmware);

// Lays the machine out below `root` (emptied first) and points every probe at it.
void FeedHardware(const FedHardware& machine, const std::filesystem::path& root);
// Points every probe back at this machine's own hardware.
void UnfeedHardware();

// The adapter text the machine id is made from: 12 lowercase hex digits.
std::string AdapterText(const std::string& colonAddress);

}  // namespace orvo::test
