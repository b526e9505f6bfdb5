// The machine id from fed hardware and the profile GlobalMgr.db: acceptance, upgrade and
// rewrite rules, and profiles that are not what this library writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "platform/known_folders.h"
#include "platform/md5.h"
#include "report/seq_id_generator.h"
#include "tests/report/fed_hardware.h"
#include "tests/support/build_paths.h"
#include "tests/support/test_prefix.h"

namespace {

namespace fs = std::filesystem;
using orvo::test::AdapterText;
using orvo::test::FedAdapter;
using orvo::test::FedHardware;
using orvo::test::MakeIdentifyBlock;

// Hex MD5 of the text's bytes. The profile stores its fingerprints in this form, and the generated
// id is compared to it.
std::string Md5(const std::string& text) { return platform::HexMd5(text.data(), text.size()); }
// Turns the 16-byte id into hex so that it compares directly with Md5 results.
std::string Hex(const std::array<std::uint8_t, 16>& id) { return platform::HexDigest(id); }

// kNicA and kNicB differ only in the address. Swapping one for the other changes the adapter
// fingerprint and nothing else.
const FedAdapter kNicA{"eth0", "00:1a:2b:00:00:0a", 1, "pci", false, 2};
const FedAdapter kNicB{"eth0", "00:1a:2b:00:00:0b", 1, "pci", false, 2};
// The leading blanks are part of the brand: config4 is the MD5 of the brand with them, and the
// brand probe test expects them back.
const std::string kBrand = "       Intel(R) Core(TM) i5-8250U CPU @ 1.60GHz";
const std::string kOtherBrand = "AMD Ryzen 5 3600 6-Core Processor";

// A null nic gives a machine with no adapter. A null diskSerial gives no identify block, so the
// disk cannot be identified. An empty brand is treated as no readable brand in the expectations
// below.
FedHardware Machine(const FedAdapter* nic, const char* diskSerial, const std::string& brand) {
  FedHardware machine;
  if (nic != nullptr) machine.adapters.push_back(*nic);
  if (diskSerial != nullptr) machine.identify = MakeIdentifyBlock(diskSerial, "Model X", "FW1");
  machine.brand = brand;
  return machine;
}

// The disk material is serial, model and firmware joined with nothing between them, the same three
// values Machine passes to MakeIdentifyBlock.
std::string DiskText(const char* serial) { return std::string(serial) + "Model X" + "FW1"; }

// The expected profile uses CR LF lines: config1 holds the id, config2 to config4 hold the
// adapter, disk and brand fingerprints, and config5 is 1. An empty argument leaves its line as
// "configN=" with no value.
std::string SixLines(const std::string& id, const std::string& adapter, const std::string& disk,
                     const std::string& brand) {
  return "[Profile]\r\nconfig1=" + id + "\r\nconfig2=" + adapter + "\r\nconfig3=" + disk + "\r\nconfig4=" + brand +
         "\r\nconfig5=1\r\n";
}

class SeqIdGeneratorTest : public orvo::test::PrefixTest {
 protected:
  // Fed hardware outlives the generator, so it is unfed here and the next case starts with none.
  ~SeqIdGeneratorTest() override { orvo::test::UnfeedHardware(); }

  fs::path ProfilePath() const {
    return prefix_.Host(platform::GetKnownFolder(platform::KnownFolder::RoamingAppData)) / "Vormak" / "Pronsync" /
           "GlobalMgr.db";
  }
  // Each run feeds the machine and then uses a new generator. The only thing carried from one run
  // to the next is the profile file.
  std::string Run(const FedHardware& machine) {
    orvo::test::FeedHardware(machine, prefix_.root() / "sys");
    std::array<std::uint8_t, 16> id{};
    KDMacID::CSeqIDGenerator().Generate(id);
    return Hex(id);
  }
  std::string Profile() const { return orvo::test::ReadHostFile(ProfilePath()); }
  void WriteProfile(const std::string& bytes) const { orvo::test::WriteHostFile(ProfilePath(), bytes); }
};

TEST_F(SeqIdGeneratorTest, FirstRunWritesTheSixLinesAndTheSecondTakesTheStoredId) {
  const FedHardware machine = Machine(&kNicA, "DISK-1", kBrand);
  const std::string adapter = AdapterText(kNicA.address);
  const std::string id = Run(machine);
  // On a first run the id is the MD5 of the adapter text followed by the disk text.
  EXPECT_EQ(Md5(adapter + DiskText("DISK-1")), id);
  EXPECT_EQ(SixLines(id, Md5(adapter), Md5(DiskText("DISK-1")), Md5(kBrand)), Profile());

  // A marker line shows that an accepted profile is left untouched.
  WriteProfile(Profile() + "; kept\r\n");
  // The second and third runs read the stored id back rather than computing it again.
  EXPECT_EQ(id, Run(machine));
  EXPECT_EQ(id, Run(machine));
  EXPECT_EQ(SixLines(id, Md5(adapter), Md5(DiskText("DISK-1")), Md5(kBrand)) + "; kept\r\n", Profile());
}

// A case starts either from a profile written by an earlier run on `before`, or from `stored` when
// that is set, in which case `before` is not used.
struct EdgeCase {
  const char* name;
  FedHardware before;                 // the run that wrote the profile
  std::optional<std::string> stored;  // or a profile written by hand
  FedHardware after;
  bool keepsStoredId;
  // Empty when the stored id is kept. Otherwise it is the 12-character adapter text followed by
  // the disk text or the brand, or by nothing when neither is available.
  std::string material;  // what a new id is made of
};

TEST_F(SeqIdGeneratorTest, HardwareChangesAndStoredProfilesAsTheRulesSay) {
  const std::string a = AdapterText(kNicA.address);
  const std::string b = AdapterText(kNicB.address);
  const std::string fallback = "1a2b3c4d5e6f";
  const std::string handId = "00112233445566778899aabbccddeeff";
  // Examples: after "adapter replaced" config3 still matches the disk, so the id stays. After
  // "adapter and disk replaced" no fingerprint matches, so the id becomes Md5(b + disk). The
  // "upgrade" profile has no config5 and there is no disk, so the new id is made from the adapter
  // and the brand.
  const std::vector<EdgeCase> cases = {
      {"unchanged hardware", Machine(&kNicA, "DISK-1", kBrand), {}, Machine(&kNicA, "DISK-1", kBrand), true, ""},
      {"adapter replaced: the disk still matches", Machine(&kNicA, "DISK-1", kBrand), {},
       Machine(&kNicB, "DISK-1", kBrand), true, ""},
      {"adapter and disk replaced", Machine(&kNicA, "DISK-1", kBrand), {}, Machine(&kNicB, "DISK-2", kBrand), false,
       b + DiskText("DISK-2")},
      {"disk replaced: the adapter still matches", Machine(&kNicA, "DISK-1", kBrand), {},
       Machine(&kNicA, "DISK-2", kBrand), true, ""},
      {"brand changed", Machine(&kNicA, "DISK-1", kBrand), {}, Machine(&kNicA, "DISK-1", kOtherBrand), false,
       a + DiskText("DISK-1")},
      {"disk becomes identifiable", Machine(&kNicA, nullptr, kBrand), {}, Machine(&kNicA, "DISK-1", kBrand), false,
       a + DiskText("DISK-1")},
      {"upgrade: only config2 stored, no config5, brand readable, no disk", {},
       "[Profile]\r\nconfig1=" + handId + "\r\nconfig2=" + Md5(a) + "\r\n", Machine(&kNicA, nullptr, kBrand), false,
       a + kBrand},
      {"stored config5=1 blocks the upgrade", {},
       "[Profile]\r\nconfig1=" + handId + "\r\nconfig2=" + Md5(a) + "\r\nconfig4=" + Md5(kBrand) +
           "\r\nconfig5=1\r\n",
       Machine(&kNicA, nullptr, kBrand), true, ""},
      {"fallback address alone", Machine(nullptr, nullptr, ""), {}, Machine(nullptr, nullptr, ""), true, ""},
      {"malformed: config1 too short", {}, SixLines("0011", Md5(a), Md5(DiskText("DISK-1")), Md5(kBrand)),
       Machine(&kNicA, "DISK-1", kBrand), false, a + DiskText("DISK-1")},
      {"malformed: fingerprints of another machine", {}, SixLines(handId, Md5(b), Md5("x"), Md5(kBrand)),
       Machine(&kNicA, "DISK-1", kBrand), false, a + DiskText("DISK-1")},
      {"malformed: no section", {}, "config1=" + handId + "\r\nconfig2=" + Md5(a) + "\r\n",
       Machine(&kNicA, nullptr, ""), false, a},
      {"letter case and blanks of a hand-edited profile", {},
       "[ profile ]\r\nCONFIG1 = " + handId + "\r\nconfig2=" + Md5(a) + "\r\nconfig4=\"" + Md5(kBrand) +
           "\"\r\nconfig5=1\r\n",
       Machine(&kNicA, nullptr, kBrand), true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing the Vormak folder makes every case begin with no profile.
    fs::remove_all(ProfilePath().parent_path().parent_path());
    std::string storedId;
    if (c.stored) {
      WriteProfile(*c.stored);
      // Every hand-written profile stores handId as config1.
      storedId = handId;
    } else {
      storedId = Run(c.before);
      // The marker line lets the test tell a kept profile from one that was written again.
      WriteProfile(Profile() + "; kept\r\n");
    }
    const std::string before = Profile();
    const std::string id = Run(c.after);
    if (c.keepsStoredId) {
      EXPECT_EQ(storedId, id);
      EXPECT_EQ(before, Profile()) << "an accepted profile is not rewritten";
    } else {
      EXPECT_EQ(Md5(c.material), id);
      const FedHardware& now = c.after;
      // This split assumes the first 12 characters of the material are the adapter text. For
      // "upgrade", a + kBrand has no identify block, so disk is empty and adapter is a.
      const std::string disk = now.identify ? Md5(c.material.substr(12, c.material.size() - 12)) : "";
      const std::string adapter = c.material.substr(0, 12);
      // The brand line is empty when the fed brand is empty, as for the "no section" case.
      EXPECT_EQ(SixLines(id, Md5(adapter), now.identify ? disk : "", now.brand.empty() ? "" : Md5(now.brand)),
                Profile());
      // A third run must accept the profile this run wrote.
      EXPECT_EQ(id, Run(c.after)) << "the rewritten profile is accepted next time";
    }
  }
}

TEST_F(SeqIdGeneratorTest, MachinesWithNothingButTheFallbackShareOneId) {
  // With no adapter, no disk and no brand, the id is the MD5 of the fallback text alone.
  EXPECT_EQ(Md5("1a2b3c4d5e6f"), Run(Machine(nullptr, nullptr, "")));
  fs::remove(ProfilePath());
  // Deleting the profile and running again gives the same id, so every such machine ends up with
  // one id.
  EXPECT_EQ(Md5("1a2b3c4d5e6f"), Run(Machine(nullptr, nullptr, "")));
  EXPECT_EQ(SixLines(Md5("1a2b3c4d5e6f"), Md5("1a2b3c4d5e6f"), "", ""), Profile());
}

TEST_F(SeqIdGeneratorTest, BadProfilesAreReplacedWithoutHarm) {
  const FedHardware machine = Machine(&kNicA, "DISK-1", kBrand);
  const std::string expected = Md5(AdapterText(kNicA.address) + DiskText("DISK-1"));
  std::string big(10 * 1024 * 1024, 'x');
  std::string random(4096, '\0');
  // A fixed seed makes the random profile the same on every run.
  std::mt19937 bytes(20261211);
  for (char& c : random) c = static_cast<char>(bytes());
  const std::pair<const char*, std::string> profiles[] = {
      {"random bytes", random},
      {"the fixture of random bytes", orvo::test::ReadHostFile(fs::path(ORVO_SOURCE_DIR) / "tests/data/report/profile_random_bytes.bin")},
      {"10 MB", big},
      {"10 MB that starts like a good profile", SixLines(expected, "", "", "") + big},
      {"empty", ""},
  };
  for (const auto& [name, bytes] : profiles) {
    SCOPED_TRACE(name);
    // Each bad profile overwrites the file left by the previous loop pass.
    WriteProfile(bytes);
    EXPECT_EQ(expected, Run(machine));
    EXPECT_EQ(SixLines(expected, Md5(AdapterText(kNicA.address)), Md5(DiskText("DISK-1")), Md5(kBrand)), Profile());
  }
}

TEST_F(SeqIdGeneratorTest, ProfileThatCannotBeOpenedLeavesTheIdComputedAndNothingTouched) {
  const FedHardware machine = Machine(&kNicA, "DISK-1", kBrand);
  const std::string expected = Md5(AdapterText(kNicA.address) + DiskText("DISK-1"));
  // A folder in the file's place makes the open fail. The id is still computed and the folder is
  // left alone.
  fs::create_directories(ProfilePath() / "inside");  // a folder where the file should be
  EXPECT_EQ(expected, Run(machine));
  EXPECT_EQ(expected, Run(machine));
  EXPECT_TRUE(fs::is_directory(ProfilePath() / "inside"));

  // A file where the Vormak folder should be: no profile either.
  fs::remove_all(ProfilePath().parent_path().parent_path());
  // Here a plain file sits where the Vormak folder would be, so the profile path cannot exist
  // below it.
  orvo::test::WriteHostFile(ProfilePath().parent_path().parent_path(), "not a folder");
  EXPECT_EQ(expected, Run(machine));
  EXPECT_EQ("not a folder", orvo::test::ReadHostFile(ProfilePath().parent_path().parent_path()));
}

TEST_F(SeqIdGeneratorTest, BrandProbeStopsAtTheFirstZeroByte) {
  std::string brand;
  orvo::test::FeedHardware(Machine(nullptr, nullptr, ""), prefix_.root() / "sys");
  // With no brand fed, the probe returns false and leaves brand empty.
  EXPECT_FALSE(KDMacID::CSeqIDGenerator::GetCpuBrand(brand));
  EXPECT_EQ("", brand);
  orvo::test::FeedHardware(Machine(nullptr, nullptr, std::string(48, 'B')), prefix_.root() / "sys");
  EXPECT_TRUE(KDMacID::CSeqIDGenerator::GetCpuBrand(brand));
  // A 48-character brand with no zero byte in it comes back whole.
  EXPECT_EQ(std::string(48, 'B'), brand);
  orvo::test::FeedHardware(Machine(nullptr, nullptr, kBrand), prefix_.root() / "sys");
  EXPECT_TRUE(KDMacID::CSeqIDGenerator::GetCpuBrand(brand));
  EXPECT_EQ(kBrand, brand);  // leading spaces kept
}

}  // namespace
