// Disk identity: the decoders of identify data and storage-descriptor strings, and the
// order in which the disk probe takes its answers.
#include <gtest/gtest.h>

#include "report/hdd_fetcher.h"
#include "tests/report/fed_hardware.h"
#include "tests/support/test_prefix.h"

namespace {

using orvo::test::MakeIdentifyBlock;

TEST(IdentifyBlockTest, WordsAreReadHighByteFirstAndTrailingSpacesCut) {
  const auto block = MakeIdentifyBlock("  WD-WX12345678", "WDC WD10EZEX-08WN4A0", "01.01A01");
  const KDMacID::DiskStrings strings = KDMacID::DecodeIdentifyBlock(block);
  EXPECT_EQ("  WD-WX12345678", strings.serial);  // leading spaces stay
  EXPECT_EQ("WDC WD10EZEX-08WN4A0", strings.model);
  EXPECT_EQ("01.01A01", strings.firmware);
}

TEST(IdentifyBlockTest, RawWordLayout) {
  platform::IdentifyBlock block{};
  block[20] = 'B';  // word 10, low byte
  block[21] = 'A';  // word 10, high byte
  block[54] = 'D';
  block[55] = 'M';
  block[46] = '1';
  block[47] = ' ';
  const KDMacID::DiskStrings strings = KDMacID::DecodeIdentifyBlock(block);
  EXPECT_EQ("AB", strings.serial);  // then zeros: the string ends there
  EXPECT_EQ("MD", strings.model);
  EXPECT_EQ(" 1", strings.firmware);
}

TEST(IdentifyBlockTest, BlankBlocksAreNoAnswer) {
  platform::IdentifyBlock zeros{};
  platform::IdentifyBlock ones;
  ones.fill(0xFF);
  EXPECT_TRUE(KDMacID::IsBlankIdentifyBlock(zeros));
  EXPECT_TRUE(KDMacID::IsBlankIdentifyBlock(ones));
  EXPECT_FALSE(KDMacID::IsBlankIdentifyBlock(MakeIdentifyBlock("S", "M", "F")));
  // Decoding them anyway is well defined.
  EXPECT_EQ("", KDMacID::DecodeIdentifyBlock(zeros).model);
  EXPECT_EQ(std::string(40, '\xff'), KDMacID::DecodeIdentifyBlock(ones).model);
}

struct DescriptorCase {
  const char* text;
  bool serial;
  const char* expected;
};

TEST(DescriptorStringTest, HexAttemptCopyPairSwapAndTrim) {
  const DescriptorCase cases[] = {
      {"", false, ""},
      {"  Samsung SSD 860  ", false, "Samsung SSD 860"},
      {"4142434445", false, "ABCDE"},               // hexadecimal digit pairs
      {"4a4B20 ", false, "JK"},                     // either case; 0x20 then trimmed; a lone digit dropped
      {"41\x01", false, ""},                        // not hex, not printable: nothing
      {"9866", false, "9866"},                      // 0x98 is not printable: copied as text
      {"3432", true, "24"},                         // hex "42", then swapped
      {"S21NNXAG", true, "2SN1XNGA"},
      {"ABCDE", true, "BADC"},                      // odd length: the last character is lost
      {"  XY  ", true, "YX"},
      {"41\0" "42", false, "A"},                   // the string ends at its zero
      {"4100", false, "A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.expected, KDMacID::DecodeDescriptorString(c.text, c.serial));
  }
}

class HddFetcherTest : public orvo::test::PrefixTest {
 protected:
  ~HddFetcherTest() override { orvo::test::UnfeedHardware(); }
  bool Probe(const orvo::test::FedHardware& machine) {
    orvo::test::FeedHardware(machine, prefix_.root() / "sys");
    serial_ = model_ = firmware_ = "unset";
    return KDMacID::CHddFetcher().GetDiskIdentity(serial_, model_, firmware_);
  }
  std::string serial_, model_, firmware_;
};

TEST_F(HddFetcherTest, IdentifyDataComesBeforeTheDescriptor) {
  orvo::test::FedHardware machine;
  machine.identify = MakeIdentifyBlock("ATA-SERIAL", "ATA Model", "FW01");
  machine.descriptor = orvo::test::FedDescriptor{"DESCSERIAL", "Desc Model", "1.0"};
  ASSERT_TRUE(Probe(machine));
  EXPECT_EQ("ATA-SERIAL", serial_);
  EXPECT_EQ("ATA Model", model_);
  EXPECT_EQ("FW01", firmware_);
}

TEST_F(HddFetcherTest, DescriptorAnswersWhenIdentifyDoesNot) {
  orvo::test::FedHardware machine;
  machine.descriptor = orvo::test::FedDescriptor{"98663247864488", "QEMU HARDDISK   ", "2.5+"};
  ASSERT_TRUE(Probe(machine));
  EXPECT_EQ("89662374684488", serial_);
  EXPECT_EQ("QEMU HARDDISK", model_);
  EXPECT_EQ("2.5+", firmware_);
}

TEST_F(HddFetcherTest, BlankIdentifyBlocksFallThroughToTheDescriptor) {
  platform::IdentifyBlock ones;
  ones.fill(0xFF);
  for (const auto& block : {platform::IdentifyBlock{}, ones}) {
    orvo::test::FedHardware machine;
    machine.identify = block;
    EXPECT_FALSE(Probe(machine));
    EXPECT_EQ("unset", serial_);
    machine.descriptor = orvo::test::FedDescriptor{"XY12", "M", "F"};
    ASSERT_TRUE(Probe(machine));
    EXPECT_EQ("YX21", serial_);
  }
}

TEST_F(HddFetcherTest, DescriptorSerialMustStartWithALetterOrDigit) {
  const std::pair<const char*, bool> serials[] = {
      {"", false}, {"--", false}, {"\x01\x02", false}, {"-A", true},  // "-A" swaps to "A-"
      {"--------------------Z", false},  // 20th character after the swap is '-'
      {"------------------Z-", true},    // ... and here it is 'Z'
  };
  for (const auto& [serial, identified] : serials) {
    SCOPED_TRACE(serial);
    orvo::test::FedHardware machine;
    machine.descriptor = orvo::test::FedDescriptor{serial, "M", "F"};
    EXPECT_EQ(identified, Probe(machine));
  }
}

TEST_F(HddFetcherTest, NoDisksNoIdentity) {
  EXPECT_FALSE(Probe(orvo::test::FedHardware{}));
}

}  // namespace
