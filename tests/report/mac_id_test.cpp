// The once-only guard of the machine id: within a process, across threads, and across real
// processes started from one executable file; and the id of this machine without seams.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <regex>
#include <set>
#include <thread>

#include "platform/known_folders.h"
#include "platform/md5.h"
#include "platform/shared_id_block.h"
#include "report/mac_id.h"
#include "report/seq_id_generator.h"
#include "tests/platform/registry_child.h"
#include "tests/report/fed_hardware.h"
#include "tests/support/build_paths.h"
#include "tests/support/test_prefix.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string Md5(const std::string& text) { return platform::HexMd5(text.data(), text.size()); }

class MacIdTest : public orvo::test::PrefixTest {
 protected:
  MacIdTest() {
    orvo::test::FedHardware machine;
    machine.adapters.push_back({"eth0", "00:1a:2b:00:00:0a", 1, "pci", false, 2});
    orvo::test::FeedHardware(machine, prefix_.root() / "sys");
    // A file of its own, so that no other test shares the block.
    orvo::test::WriteHostFile(StandIn(), "stand-in executable");
  }
  ~MacIdTest() override { orvo::test::UnfeedHardware(); }
  // The identity computations of this case: the count is the process's.
  int Runs() const { return KDMacID::CSeqIDGenerator::RunCount() - runsBefore_; }
  fs::path StandIn() const { return prefix_.root() / "stand-in.exe"; }
  fs::path ProfilePath() const {
    return prefix_.Host(platform::GetKnownFolder(platform::KnownFolder::RoamingAppData)) / "Vormak" / "Pronsync" /
           "GlobalMgr.db";
  }
  // "id <hex> runs <n>" from a child.
  static std::pair<std::string, int> ParseChildLine(const std::string& line) {
    std::smatch match;
    if (!std::regex_match(line, match, std::regex("id ([0-9a-f]{32}) runs ([0-9]+)"))) return {"", -1};
    return {match[1].str(), std::stoi(match[2].str())};
  }

  const int runsBefore_ = KDMacID::CSeqIDGenerator::RunCount();
};

const std::string kFedId = platform::HexMd5("001a2b00000a", 12);

TEST_F(MacIdTest, SecondCallInTheProcessCopiesTheStoredBytes) {
  auto block = platform::SharedIdBlock::OpenForFile(StandIn());
  ASSERT_TRUE(block.has_value());
  EXPECT_EQ(0u, block->ReadState());
  const auto first = KDMacID::GetSeqIDThrough(*block, 5s);
  EXPECT_EQ(1u, block->ReadState());
  fs::remove(ProfilePath());
  const auto second = KDMacID::GetSeqIDThrough(*block, 5s);
  EXPECT_EQ(first, second);
  EXPECT_EQ(kFedId, platform::HexDigest(first));
  EXPECT_EQ(1, Runs());
  EXPECT_FALSE(fs::exists(ProfilePath())) << "the second call touched the profile";
}

TEST_F(MacIdTest, ThreadsAskingAtOnceShareOneComputation) {
  auto block = platform::SharedIdBlock::OpenForFile(StandIn());
  ASSERT_TRUE(block.has_value());
  std::vector<std::array<std::uint8_t, 16>> ids(8);
  std::vector<std::thread> threads;
  for (auto& id : ids) threads.emplace_back([&block, &id] { id = KDMacID::GetSeqIDThrough(*block, 30s); });
  for (auto& thread : threads) thread.join();
  for (const auto& id : ids) EXPECT_EQ(kFedId, platform::HexDigest(id));
  EXPECT_EQ(1, Runs());
}

TEST_F(MacIdTest, HolderThatNeverFinishesIsWaitedForBoundedThenTheIdIsComputedLocally) {
  auto block = platform::SharedIdBlock::OpenForFile(StandIn());
  auto holder = platform::SharedIdBlock::OpenForFile(StandIn());
  ASSERT_TRUE(block && holder);
  ASSERT_EQ(0u, holder->CompareExchangeState(0, 255));  // took the guard, then "died"
  EXPECT_EQ(kFedId, platform::HexDigest(KDMacID::GetSeqIDThrough(*block, 100ms)));
  // The local id is computed once per process, so only in this case's first run in it.
  static bool computedInThisProcess = false;
  EXPECT_EQ(computedInThisProcess ? 0 : 1, Runs());
  computedInThisProcess = true;
  EXPECT_EQ(255u, block->ReadState()) << "the block is left to its holder";
}

TEST_F(MacIdTest, BlockStartsZeroedOnceNoProcessHoldsIt) {
  {
    auto block = platform::SharedIdBlock::OpenForFile(StandIn());
    ASSERT_TRUE(block.has_value());
    block->WriteId({1, 2, 3});
    block->ExchangeState(255);
    auto second = platform::SharedIdBlock::OpenForFile(StandIn());
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(255u, second->ReadState()) << "a second holder sees the same block";
  }
  auto fresh = platform::SharedIdBlock::OpenForFile(StandIn());
  ASSERT_TRUE(fresh.has_value());
  EXPECT_EQ(0u, fresh->ReadState());
  EXPECT_EQ((std::array<std::uint8_t, 16>{}), fresh->ReadId());
}

// A killed installer leaves its block behind, named after a file that may be gone for good:
// the next opener removes every block nobody holds, and keeps the ones still held.
TEST_F(MacIdTest, BlocksNobodyHoldsAreRemoved) {
  auto held = platform::SharedIdBlock::OpenForFile(StandIn());
  ASSERT_TRUE(held.has_value());
  const fs::path stale = "/dev/shm/orvo-kdguid-dead-" + std::to_string(::getpid());
  orvo::test::WriteHostFile(stale, std::string(512, '\0'));
  const fs::path other = prefix_.root() / "other.exe";
  orvo::test::WriteHostFile(other, "another executable");
  auto opened = platform::SharedIdBlock::OpenForFile(other);
  ASSERT_TRUE(opened.has_value());
  EXPECT_FALSE(fs::exists(stale));
  held->ExchangeState(7);
  auto again = platform::SharedIdBlock::OpenForFile(StandIn());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(7u, again->ReadState()) << "a held block stays";
}

// What another writer may have left in the block: a state the guard never writes, or a
// ready block without an id. The id is then computed here, at once, and the block is left
// as it is.
TEST_F(MacIdTest, ABlockHoldingWhatTheGuardNeverWritesIsNotUsed) {
  auto block = platform::SharedIdBlock::OpenForFile(StandIn());
  auto writer = platform::SharedIdBlock::OpenForFile(StandIn());
  ASSERT_TRUE(block && writer);
  const std::array<std::uint8_t, 16> planted = {0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a,
                                                0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a};
  struct Case {
    std::uint32_t state;
    std::array<std::uint8_t, 16> id;
  };
  for (const Case& c : {Case{7, planted}, Case{0xFFFFFFFFu, planted}, Case{256, planted}, Case{1, {}}}) {
    SCOPED_TRACE(c.state);
    writer->WriteId(c.id);
    writer->ExchangeState(c.state);
    // A wait would not end within the case: only an answer at once passes.
    EXPECT_EQ(kFedId, platform::HexDigest(KDMacID::GetSeqIDThrough(*block, std::chrono::hours(1))));
    EXPECT_EQ(c.state, block->ReadState());
    EXPECT_EQ(c.id, block->ReadId());
  }
}

// /dev/shm is everyone's: a file another user put under the block's name (and holds, so
// it is not taken for a stale one) is neither used nor changed, and the installer goes on
// with the id it computes itself.
TEST_F(MacIdTest, AFilePlantedUnderTheBlocksNameIsNeitherUsedNorChanged) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
  const fs::path child = prefix_.root() / "id_child";
  fs::copy_file(ORVO_ID_CHILD, child);
  struct stat file {};
  ASSERT_EQ(::stat(child.c_str(), &file), 0);
  char name[96];
  std::snprintf(name, sizeof name, "/dev/shm/orvo-kdguid-%llx-%llx", static_cast<unsigned long long>(file.st_dev),
                static_cast<unsigned long long>(file.st_ino));
  const fs::path planted = name;
  std::string bytes(platform::SharedIdBlock::kSize, '\0');
  std::memset(bytes.data(), 0x5a, 16);
  bytes[16] = 1;  // ready
  const fs::path go = prefix_.root() / "go", done = prefix_.root() / "done";
  orvo::test::WriteHostFile(go, "");
  orvo::test::WriteHostFile(done, "");
  const std::string expected = Md5("001a2b00000a" "DISK-1" "Model X" "FW1");

  struct Case {
    const char* name;
    uid_t owner;
    mode_t mode;
  };
  for (const Case& c : {Case{"another user's, open to all", 65534, 0666}, Case{"another user's, 0600", 65534, 0600},
                        Case{"this user's, open to all", 0, 0666}}) {
    SCOPED_TRACE(c.name);
    orvo::test::WriteHostFile(planted, bytes);
    ASSERT_EQ(::chmod(planted.c_str(), c.mode), 0);
    ASSERT_EQ(::chown(planted.c_str(), c.owner, c.owner), 0);
    const int holder = ::open(planted.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_SH), 0);

    EXPECT_FALSE(platform::SharedIdBlock::OpenForFile(child.string()).has_value());
    auto result = orvo::test::RunChild(child.string(), {"fed", (prefix_.root() / "child-sys").string(), go.string(), done.string()});
    EXPECT_EQ(0, result.exitCode) << result.err;
    auto [id, runs] = ParseChildLine(result.out.substr(0, result.out.find('\n')));
    EXPECT_EQ(expected, id);
    EXPECT_EQ(1, runs);

    struct stat after {};
    ASSERT_EQ(::stat(planted.c_str(), &after), 0);
    EXPECT_EQ(c.owner, after.st_uid);
    EXPECT_EQ(c.mode, after.st_mode & 07777);
    EXPECT_EQ(bytes, orvo::test::ReadHostFile(planted));
    ::close(holder);
    fs::remove(planted);
  }
}

// A busy word that never turns ready (a holder that died, or another writer's 255) costs a
// process one short wait, not a long one per start.
TEST_F(MacIdTest, ABusyWordThatNeverChangesIsGivenUpSoon) {
  const fs::path child = prefix_.root() / "id_child";
  fs::copy_file(ORVO_ID_CHILD, child);
  auto holder = platform::SharedIdBlock::OpenForFile(child.string());
  ASSERT_TRUE(holder.has_value());
  ASSERT_EQ(0u, holder->CompareExchangeState(0, 255));
  const fs::path go = prefix_.root() / "go", done = prefix_.root() / "done";
  orvo::test::WriteHostFile(go, "");
  orvo::test::WriteHostFile(done, "");
  // Far beyond the product's wait, far below what it once was.
  auto result = orvo::test::RunChild(child.string(), {"fed", (prefix_.root() / "child-sys").string(), go.string(), done.string()},
                                     {}, std::chrono::seconds(30));
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(0, result.exitCode) << result.err;
  auto [id, runs] = ParseChildLine(result.out.substr(0, result.out.find('\n')));
  EXPECT_EQ(Md5("001a2b00000a" "DISK-1" "Model X" "FW1"), id);
  EXPECT_EQ(1, runs);
  EXPECT_EQ(255u, holder->ReadState()) << "the block is left to its holder";
}

TEST_F(MacIdTest, TwoProcessesStartedTogetherGetOneIdComputedOnce) {
  // A copy of the helper: a file of its own, so only this test's processes share its block.
  const fs::path child = prefix_.root() / "id_child";
  fs::copy_file(ORVO_ID_CHILD, child);
  const fs::path go = prefix_.root() / "go", done = prefix_.root() / "done";
  std::vector<orvo::test::ChildProcess> children;
  for (const char* sys : {"sysA", "sysB"}) {
    children.push_back(
        orvo::test::ChildProcess::Start(child.string(), {"fed", (prefix_.root() / sys).string(), go.string(), done.string()}));
    ASSERT_TRUE(children.back().started());
  }
  orvo::test::WriteHostFile(go, "");
  std::vector<std::pair<std::string, int>> results;
  for (auto& process : children) {
    auto line = process.ReadLine(60s);
    ASSERT_TRUE(line.has_value());
    results.push_back(ParseChildLine(*line));
  }
  orvo::test::WriteHostFile(done, "");
  for (auto& process : children) EXPECT_EQ(0, process.Wait(60s));

  const std::string expected = Md5("001a2b00000a" "DISK-1" "Model X" "FW1");
  EXPECT_EQ(expected, results[0].first);
  EXPECT_EQ(expected, results[1].first);
  EXPECT_EQ(1, results[0].second + results[1].second) << "exactly one process computes";
  EXPECT_EQ("[Profile]\r\nconfig1=" + expected + "\r\nconfig2=" + Md5("001a2b00000a") + "\r\nconfig3=" +
                Md5("DISK-1Model XFW1") + "\r\nconfig4=" + Md5("Fed Processor") + "\r\nconfig5=1\r\n",
            orvo::test::ReadHostFile(ProfilePath()));
}

TEST_F(MacIdTest, ThisMachineWithoutSeams) {
  const fs::path child = prefix_.root() / "id_child";
  fs::copy_file(ORVO_ID_CHILD, child);
  std::set<std::string> ids;
  for (int run = 0; run < 2; ++run) {
    auto result = orvo::test::RunChild(child.string(), {"real"});
    ASSERT_EQ(0, result.exitCode) << result.err;
    auto [id, runs] = ParseChildLine(result.out.substr(0, result.out.find('\n')));
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{32}"))) << result.out;
    EXPECT_EQ(1, runs);
    ids.insert(id);
  }
  EXPECT_EQ(1u, ids.size());
  const std::string profile = orvo::test::ReadHostFile(ProfilePath());
  EXPECT_TRUE(std::regex_match(profile, std::regex("\\[Profile\\]\r\nconfig1=" + *ids.begin() +
                                                   "\r\nconfig2=[0-9a-f]{32}\r\nconfig3=([0-9a-f]{32})?\r\n"
                                                   "config4=([0-9a-f]{32})?\r\nconfig5=1\r\n")))
      << profile;
}

}  // namespace
