// A process asking for the machine id, started by the tests as many times as they need.
//   id_child fed <sys folder> <go file> <done file>   fed hardware; the computation is held
//       open for 300 ms; asks once <go file> exists, exits once <done file> exists
//   id_child real                                       this machine's hardware
// Prints "id <32 hex digits> runs <computations this process ran>".
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "report/mac_id.h"
#include "report/seq_id_generator.h"
#include "tests/report/fed_hardware.h"

namespace {

bool WaitForFile(const std::filesystem::path& path) {
  for (int i = 0; i < 60000; ++i) {
    if (std::filesystem::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

void HoldComputation() { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "fed" && argc == 5) {
    orvo::test::FedHardware machine;
    machine.adapters.push_back({"eth0", "00:1a:2b:00:00:0a", 1, "pci", false, 2});
    machine.identify = orvo::test::MakeIdentifyBlock("DISK-1", "Model X", "FW1");
    machine.brand = "Fed Processor";
    orvo::test::FeedHardware(machine, argv[2]);
    KDMacID::CSeqIDGenerator::SetProbeHookForTesting(&HoldComputation);
    if (!WaitForFile(argv[3])) return 2;
  } else if (mode != "real") {
    std::fprintf(stderr, "usage: id_child fed <sys> <go> <done> | real\n");
    return 2;
  }
  const std::string id = KDMacID::GetSeqIDHex();
  std::printf("id %s runs %d\n", id.c_str(), KDMacID::CSeqIDGenerator::RunCount());
  std::fflush(stdout);
  if (mode == "fed" && !WaitForFile(argv[4])) return 3;
  return 0;
}
