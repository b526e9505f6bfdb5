// The fault campaign: the stamped installer (silent mode) run as a process of its own in an
// emulated machine against orvo-distserver, while one fault at a time is injected a bounded
// number of times at points drawn from a seeded generator: connections cut anywhere in a
// package, stalled answers, a full disk under the downloads, a read-only download folder,
// a registry store held by another program, and SIGKILL. After every injection:
// - the run ends (no hang, no crash) with the result code and the events the code defines;
// - the components installed before the fault keep their registry values and files;
// - both registry stores pass SQLite's integrity and foreign key checks;
// - a run without the fault completes the installation (event 304, or 2 when the faulted
//   run had already finished it), every component installed and every package in the
//   download folder byte for byte the server's.
// Each case adds its row to <build>/fault-campaign.md (see docs/faults.md).
//
// The seed is printed; ORVO_FAULT_SEED (decimal or 0x...) replaces the fixed default.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/build_paths.h"
#include "tests/support/test_prefix.h"
#include "tests/tools/child.h"
#include "tests/tools/dist_server.h"
#include "tools/standins/components.h"

extern char** environ;

namespace orvo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::uint64_t kDefaultSeed = 20250611;
constexpr const char* kSeedVariable = "ORVO_FAULT_SEED";
constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = 1024 * kKiB;
// A run that has not ended by then hangs: it is killed and the case fails.
constexpr auto kRunLimit = 150s;
// The components a first, fault-free run installs, which every fault must leave alone.
const std::vector<int> kInstalledBefore = {7, 1};
// The components that run leaves to the faulted runs to download.
const std::vector<int> kDownloadedLater = {3, 8, 10, 2};
constexpr char kSwitchesBefore[] = R"("installMarket":true,"installUI":true)";
constexpr char kSwitchesAll[] =
    R"("installMarket":true,"installUI":true,"installVDI":true,"installVDI71":true,"installRootfs":true,)"
    R"("installHarrow":true)";
constexpr char kDownloadFolder[] = "drive_c/Temp/NimbaraDownload/Component";

std::uint64_t CampaignSeed() {
  const char* text = std::getenv(kSeedVariable);
  if (text == nullptr || *text == '\0') return kDefaultSeed;
  char* end = nullptr;
  errno = 0;
  const std::uint64_t seed = std::strtoull(text, &end, 0);
  if (errno != 0 || *end != '\0') {
    ADD_FAILURE() << kSeedVariable << "=" << text << " is no number; using " << kDefaultSeed;
    return kDefaultSeed;
  }
  return seed;
}

// SplitMix64: the same draws from the same seed on every platform and library.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // In [low, high]; the modulo's bias is far below anything a campaign could notice.
  std::uint64_t Between(std::uint64_t low, std::uint64_t high) { return low + Next() % (high - low + 1); }
  int Pick(const std::vector<int>& items) { return items[Next() % items.size()]; }

 private:
  std::uint64_t state_;
};

std::uint64_t Fnv1a(const std::string& text) {
  std::uint64_t hash = 0xCBF29CE484222325ull;
  for (unsigned char c : text) hash = (hash ^ c) * 0x100000001B3ull;
  return hash;
}

const standins::ComponentRow& Row(int id) { return *standins::FindComponent(id); }
std::string PackageName(int id) { return std::string(Row(id).folder) + "_setup.exe"; }

// One report as ServerEvents gives it ("201:0,3,0" or "304").
struct Event {
  int id = 0;
  std::int64_t v5 = 0, v6 = 0, v7 = 0;
};
Event ParseEvent(const std::string& text) {
  Event e;
  const auto colon = text.find(':');
  e.id = std::atoi(text.substr(0, colon).c_str());
  if (colon != std::string::npos) {
    std::sscanf(text.c_str() + colon + 1, "%ld,%ld,%ld", &e.v5, &e.v6, &e.v7);
  }
  return e;
}

// ---------------------------------------------------------------------------------------
// Processes

// A program started as the leader of a process group of its own, so that it can be killed
// together with everything it started. The test process is a child subreaper (SetUp), so
// programs the leader leaves behind become its children and are reaped here too.
class GroupChild {
 public:
  GroupChild(const std::vector<std::string>& argv, const fs::path& log) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const int spawned = posix_spawnp(&pid_, args[0], &actions, &attributes, args.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(spawned);
      pid_ = -1;
    }
  }
  ~GroupChild() {
    if (pid_ > 0) Kill(true);
  }
  GroupChild(const GroupChild&) = delete;
  GroupChild& operator=(const GroupChild&) = delete;

  bool started() const { return pid_ > 0; }
  // The leader's status once it ended within `limit` (its exit code, or 128 + signal);
  // then waits for the rest of its group.
  std::optional<int> Wait(std::chrono::milliseconds limit) {
    if (status_) return status_;
    if (pid_ <= 0) return -1;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      int status = 0;
      const pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        ReapGroup();
        return status_;
      }
      if (done < 0) return status_ = -1;
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(5ms);
    }
  }
  // SIGKILL to the leader alone, or to its whole group; then waits for all of them.
  void Kill(bool wholeGroup) {
    if (pid_ <= 0 || status_) return;
    ::kill(wholeGroup ? -pid_ : pid_, SIGKILL);
    Wait(30s);
  }

 private:
  // What the leader started may run on after it (the front end, or a package whose
  // installer was killed alone): every one ends by itself; past the limit it is killed.
  void ReapGroup() {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    for (;;) {
      int status = 0;
      const pid_t done = waitpid(-pid_, &status, WNOHANG);
      if (done > 0) continue;
      if (done < 0) return;  // ECHILD: nothing of the group is left
      if (std::chrono::steady_clock::now() >= deadline) {
        ADD_FAILURE() << "programs started by " << pid_ << " did not end";
        ::kill(-pid_, SIGKILL);
      }
      std::this_thread::sleep_for(5ms);
    }
  }

  pid_t pid_ = -1;
  std::optional<int> status_;
};

// ---------------------------------------------------------------------------------------
// The campaign's record: one row per case in <build>/fault-campaign.md, rebuilt from the
// rows every case leaves in <build>/fault-campaign/, so cases run in separate processes
// (as CTest runs them) all show up.

const char* const kKinds[] = {"connection cut", "stall", "disk full", "read-only folder", "store locked",
                              "SIGKILL"};

struct Tally {
  int kind = 0;
  std::string caseName;
  std::uint64_t seed = 0;
  int injected = 0;
  std::map<std::string, int> outcomes;
  int intact = 0;      // injections after which the earlier components were unchanged
  int consistent = 0;  // ... both stores passed their checks
  int completed = 0;   // ... the next run without the fault completed the installation
};

std::string Joined(const std::map<std::string, int>& outcomes) {
  std::string text;
  for (const auto& [outcome, count] : outcomes) {
    if (!text.empty()) text += "; ";
    text += outcome + " ×" + std::to_string(count);
  }
  return text;
}

void Publish(const Tally& tally) {
  const fs::path dir = fs::path(ORVO_BINARY_DIR) / "fault-campaign";
  fs::create_directories(dir);
  const std::string file = std::to_string(tally.kind) + "-" + tally.caseName;
  const int lockFd = ::open((dir / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ::flock(lockFd, LOCK_EX);
  {
    std::ofstream out(dir / (file + ".row"), std::ios::trunc);
    out << tally.kind << "\t" << tally.caseName << "\t" << tally.seed << "\t" << tally.injected << "\t"
        << Joined(tally.outcomes) << "\t" << tally.intact << "\t" << tally.consistent << "\t" << tally.completed
        << "\n";
  }
  std::vector<std::vector<std::string>> rows;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() != ".row") continue;
    std::ifstream in(entry.path());
    std::string line;
    std::getline(in, line);
    std::vector<std::string> fields;
    std::istringstream split(line);
    for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
    if (fields.size() == 8) rows.push_back(fields);
  }
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
    return std::make_pair(std::atoi(a[0].c_str()), a[1]) < std::make_pair(std::atoi(b[0].c_str()), b[1]);
  });
  std::ostringstream md;
  md << "| Fault | Case | Seed | Injected | Outcomes (result code, the failure's event: times) | Earlier "
        "components intact | Stores consistent | Next run completed |\n"
     << "|---|---|---|---|---|---|---|---|\n";
  for (const auto& r : rows) {
    const int kind = std::atoi(r[0].c_str());
    md << "| " << (kind >= 0 && kind < 6 ? kKinds[kind] : "?") << " | " << r[1] << " | " << r[2] << " | " << r[3]
       << " | " << r[4] << " | " << r[5] << "/" << r[3] << " | " << r[6] << "/" << r[3] << " | " << r[7] << "/"
       << r[3] << " |\n";
  }
  {
    std::ofstream out(fs::path(ORVO_BINARY_DIR) / "fault-campaign.md.tmp", std::ios::trunc);
    out << md.str();
  }
  fs::rename(fs::path(ORVO_BINARY_DIR) / "fault-campaign.md.tmp", fs::path(ORVO_BINARY_DIR) / "fault-campaign.md");
  ::flock(lockFd, LOCK_UN);
  ::close(lockFd);
}

// ---------------------------------------------------------------------------------------
// The fixture

// What one installer run left: its status and the events the server received.
struct InstallerRun {
  std::optional<int> status;  // exit code or 128 + signal; nullopt: hung (killed)
  bool killed = false;
  bool missed = false;  // the run had ended before the fault came
  std::string killedWhile;  // what a killed run had got to
  std::vector<std::string> events;

  bool Has(const std::string& event) const { return std::find(events.begin(), events.end(), event) != events.end(); }
  // The result code: 1001's value, 0 after 304 or 2 (nothing left to install); none when
  // the run ended before it could tell.
  std::optional<int> Code() const {
    for (const auto& e : events) {
      const Event parsed = ParseEvent(e);
      if (parsed.id == 1001) return static_cast<int>(parsed.v5);
    }
    if (Has("304") || Has("2")) return 0;
    return std::nullopt;
  }
  // The failure's own event (101, 202 or 302), else "304" or "2".
  std::string Detail() const {
    for (const auto& e : events) {
      const int id = ParseEvent(e).id;
      if (id == 101 || id == 202 || id == 302) return e;
    }
    return Has("304") ? "304" : Has("2") ? "2" : "";
  }
  // For the record: "12 (202, 12030)", "16 (302)", "0 (304)".
  std::string Outcome() const {
    if (!status) return "hung";
    if (missed) return "ended before the fault came";
    if (killed) return killedWhile;
    const auto code = Code();
    if (!code) return "no result (status " + std::to_string(*status) + ")";
    if (Detail().empty()) return std::to_string(*code) + " (no event of its own)";
    const Event detail = ParseEvent(Detail());
    std::string text = std::to_string(*code) + " (" + std::to_string(detail.id);
    if (detail.v7 != 0) text += ", " + std::to_string(detail.v7);
    return text + ")";
  }
};

struct Installed {
  std::string installPath;
  std::string version;
  std::map<std::string, std::string> files;  // name -> content; absent files are left out
  bool operator==(const Installed&) const = default;
};

class FaultCampaign : public ::testing::Test {
 protected:
  void SetUp() override {
    seed_ = CampaignSeed();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The parameter's name: the fault kind is a column of its own.
    const std::string name = info->name();
    tally_.caseName = name.substr(name.rfind('/') + 1);
    tally_.seed = seed_;
    rng_ = Rng(seed_ ^ Fnv1a(std::string(info->test_suite_name()) + "." + info->name()));
    std::cout << "fault campaign seed " << seed_ << " (" << kSeedVariable << " replaces it)\n";
    RecordProperty("seed", std::to_string(seed_));

    // Orphans of a killed installer come here, to be reaped (GroupChild).
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    SetEnvironment("ORVO_UI_BACKEND", "headless");
    SetEnvironment("ORVO_LOGON_SESSION", std::to_string(::getpid()));
    for (const int id : {7, 1, 3, 8, 10, 2}) sizes_[id] = rng_.Between(1 * kMiB, 4 * kMiB);

    installerBefore_ = Stamp("installer-before", kSwitchesBefore);
    installerAll_ = Stamp("installer-all", kSwitchesAll);
  }
  void TearDown() override {
    server_.reset();
    if (tally_.injected > 0) Publish(tally_);
  }

  // The case's folder: machines, installers and the server's data.
  const fs::path& Work() const { return work_.root(); }

  // A copy of the installer with the silent channel and `switches` appended.
  fs::path Stamp(const std::string& name, const std::string& switches) {
    const fs::path copy = Work() / name / "OrvoDownloader";
    fs::create_directories(copy.parent_path());
    fs::copy_file(ORVO_INSTALLER, copy, fs::copy_options::overwrite_existing);
    WriteHostFile(copy.parent_path() / "channel.json", R"({"supplyid":30,"silentMode":1,)" + switches + "}");
    const ChildRun run =
        RunChild({ORVO_STAMP_EXE, "add", copy.string(), (copy.parent_path() / "channel.json").string()},
                 copy.parent_path());
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return copy;
  }

  // (Re)starts the server with the case's package sizes; `faults` adds keys to components.
  void StartServer(const std::map<int, std::string>& faults = {}, int stallSeconds = 1,
                   std::vector<std::string> manifest = {}) {
    server_.reset();
    std::vector<std::string> options = {"--stall-seconds", std::to_string(stallSeconds), "--standin",
                                        ORVO_FAULT_STANDIN};
    options.insert(options.end(), manifest.begin(), manifest.end());
    for (const auto& [id, size] : sizes_) {
      std::string keys = std::to_string(id) + ":size=" + std::to_string(size);
      if (auto fault = faults.find(id); fault != faults.end()) keys += "," + fault->second;
      options.insert(options.end(), {"--component", keys});
    }
    server_ = std::make_unique<DistServer>(ORVO_DISTSERVER_EXE, Work() / "distserver", fs::path(), std::move(options),
                                           900);
    ASSERT_TRUE(server_->ready()) << server_->errors();
    if (!machine_.empty()) PointAtServer(machine_);
  }

  // The machine's CA file and connect-to table for the running server.
  void PointAtServer(const fs::path& machine) {
    fs::copy_file(Work() / "distserver" / "data" / "ca.pem", machine / "ca.pem", fs::copy_options::overwrite_existing);
    std::string table;
    for (const char* host : {"manifest.orvo.example", "content.orvo.example", "report.orvo.example"}) {
      table += std::string(host) + ":443:127.0.0.1:" + server_->value("port") + "\n";
    }
    WriteHostFile(machine / "connect-to.txt", table);
  }

  // Switches to a machine (ORVO_PREFIX of every program started from now on).
  void UseMachine(const fs::path& machine) {
    machine_ = machine;
    fs::create_directories(machine);
    SetEnvironment("ORVO_PREFIX", machine.string());
    if (server_) PointAtServer(machine);
  }

  // The machine every injection starts from, made once per case by a fault-free run with
  // kInstalledBefore switched on; remembers what that run installed. The server must run.
  void MakeTemplate() {
    UseMachine(Work() / "template");
    const InstallerRun run = RunInstaller(installerBefore_);
    ASSERT_EQ(run.Code(), 0) << Events(run);
    for (const int id : kInstalledBefore) {
      auto installed = ReadInstalled(id);
      ASSERT_TRUE(installed) << id;
      ASSERT_EQ(installed->files.size(), Row(id).files.size()) << id;
      before_[id] = *installed;
    }
  }

  // A new machine: a copy of the template. The stores are closed: no program runs on it.
  void NewMachine(const std::string& name) {
    const fs::path machine = Work() / name;
    fs::remove_all(machine);
    fs::copy(Work() / "template", machine, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    UseMachine(machine);
  }

  // How long a whole fault-free run from the template takes here, so that random points
  // spread over all of a run.
  std::chrono::milliseconds MeasureWholeRun() {
    NewMachine("measure");
    const auto started = std::chrono::steady_clock::now();
    const InstallerRun run = RunInstaller(installerAll_);
    EXPECT_EQ(run.Code(), 0) << Events(run);
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  }

  // What a killed run had got to, from what it left on the machine (its reports travel
  // behind it, so they cannot tell).
  std::string KilledWhile() {
    int downloaded = 0, started = 0, installed = 0;
    for (const int id : kDownloadedLater) {
      const fs::path folder = machine_ / kDownloadFolder / std::string(Row(id).folder);
      const fs::path package = folder / PackageName(id);
      const fs::path served = Work() / "distserver" / "data" / "packages" / PackageName(id);
      std::error_code ec;
      started += fs::exists(package, ec) ? 1 : 0;
      downloaded += fs::exists(package, ec) && fs::file_size(package, ec) == fs::file_size(served, ec) ? 1 : 0;
      const auto values = RegValues(std::string(Row(id).key));
      installed += values && values->count("Version") ? 1 : 0;
    }
    const int all = static_cast<int>(kDownloadedLater.size());
    if (installed == all) return "killed after its installs";
    if (downloaded == all) return "killed while installing";
    if (started > 0) return "killed while downloading";
    return "killed before any download";
  }

  // Runs the installer (behind `wrapper`, e.g. a mount namespace) on the current machine;
  // `during` is called once it runs and may kill it.
  InstallerRun RunInstaller(const fs::path& installer, std::vector<std::string> wrapper = {},
                   const std::function<void(GroupChild&, InstallerRun&)>& during = nullptr) {
    wrapper.push_back(installer.string());
    InstallerRun run;
    {
      GroupChild child(wrapper, machine_ / "installer.log");
      if (!child.started()) return run;
      if (during) during(child, run);
      run.status = child.Wait(kRunLimit);
      if (!run.status) {
        child.Kill(true);
        ADD_FAILURE() << "the installer hung: killed after " << kRunLimit.count() << " s";
      }
    }
    run.events = server_->Events(machine_, &eventsSeen_);
    if (!run.killed && run.status) {
      EXPECT_EQ(*run.status, 0) << "the installer did not end normally\n" << ReadHostFile(machine_ / "installer.log");
    }
    std::vector<fs::path> dumps;
    for (const auto& entry : fs::recursive_directory_iterator(machine_ / "drive_c")) {
      if (entry.path().extension() == ".dmp") dumps.push_back(entry.path());
    }
    EXPECT_TRUE(dumps.empty()) << "crash dump " << dumps.front();
    return run;
  }

  static std::string Events(const InstallerRun& run) {
    std::string text = "events:";
    for (const auto& e : run.events) text += " " + e;
    return text;
  }

  // HKLM\<key>'s string values, as orvo-reg shows them; nullopt when the key is missing.
  std::optional<std::map<std::string, std::string>> RegValues(const std::string& key) {
    const ChildRun run = RunChild({ORVO_REG_EXE, "query", "HKLM\\" + key}, machine_ / "reg");
    if (run.exitCode != 0) return std::nullopt;
    std::map<std::string, std::string> values;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
      // "    NAME    REG_SZ    DATA"
      const auto type = line.find("    REG_SZ    ");
      if (!line.starts_with("    ") || type == std::string::npos) continue;
      values[line.substr(4, type - 4)] = line.substr(type + 14);
    }
    return values;
  }

  // The host path of a "C:\..." path on the current machine.
  fs::path HostPath(std::string windowsPath) const {
    if (windowsPath.size() < 3 || (windowsPath.compare(0, 3, "C:\\") != 0 && windowsPath.compare(0, 3, "c:\\") != 0)) {
      return {};
    }
    std::replace(windowsPath.begin(), windowsPath.end(), '\\', '/');
    return machine_ / "drive_c" / windowsPath.substr(3);
  }

  // A component's registry values and the files in its install folder.
  std::optional<Installed> ReadInstalled(int id) {
    const auto values = RegValues(std::string(Row(id).key));
    if (!values || !values->count("InstallPath")) return std::nullopt;
    Installed installed;
    installed.installPath = values->at("InstallPath");
    if (values->count("Version")) installed.version = values->at("Version");
    const fs::path folder = HostPath(installed.installPath);
    for (const auto& file : Row(id).files) {
      if (!folder.empty() && fs::is_regular_file(folder / file)) {
        installed.files[std::string(file)] = ReadHostFile(folder / file);
      }
    }
    return installed;
  }

  // "ok", or what SQLite's checks found in one store.
  static std::string CheckStore(const fs::path& db) {
    sqlite3* handle = nullptr;
    if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      const std::string error = sqlite3_errmsg(handle);
      sqlite3_close(handle);
      return "cannot open: " + error;
    }
    sqlite3_busy_timeout(handle, 20000);
    std::string found;
    for (const char* check : {"PRAGMA integrity_check", "PRAGMA foreign_key_check"}) {
      sqlite3_stmt* statement = nullptr;
      if (sqlite3_prepare_v2(handle, check, -1, &statement, nullptr) != SQLITE_OK) {
        found += std::string(check) + ": " + sqlite3_errmsg(handle) + "; ";
        continue;
      }
      int rc;
      while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        const auto* text = sqlite3_column_text(statement, 0);
        const std::string row = text ? reinterpret_cast<const char*>(text) : "(null)";
        if (row != "ok") found += std::string(check) + ": " + row + "; ";
      }
      if (rc != SQLITE_DONE) found += std::string(check) + ": " + sqlite3_errmsg(handle) + "; ";
      sqlite3_finalize(statement);
    }
    sqlite3_close(handle);
    return found.empty() ? "ok" : found;
  }

  // After a faulted run: the outcome goes on record, then what was installed before must be
  // as it was and both stores consistent. `sameFiles` compares the files' content as well
  // (a killed run may be killed while a component's own installer rewrites them).
  void AfterFault(const InstallerRun& run, bool sameFiles = true) {
    // A run that ended before its fault came is listed, but not counted as an injection.
    counted_ = !run.missed;
    tally_.injected += counted_ ? 1 : 0;
    tally_.outcomes[run.Outcome()]++;
    bool intact = true;
    for (const auto& [id, was] : before_) {
      SCOPED_TRACE("component " + std::to_string(id) + " installed before the fault");
      const auto now = ReadInstalled(id);
      EXPECT_TRUE(now);
      if (!now) {
        intact = false;
        continue;
      }
      EXPECT_EQ(now->installPath, was.installPath);
      EXPECT_EQ(now->version, was.version);
      if (sameFiles) {
        EXPECT_TRUE(now->files == was.files) << "marker files changed";
        intact = intact && now->files == was.files;
      } else {
        EXPECT_EQ(now->files.size(), was.files.size()) << "marker files lost";
        intact = intact && now->files.size() == was.files.size();
      }
      intact = intact && now->installPath == was.installPath && now->version == was.version;
    }
    tally_.intact += intact && counted_ ? 1 : 0;
    bool consistent = true;
    for (const char* store : {"machine.db", "user.db"}) {
      const std::string result = CheckStore(machine_ / "registry" / store);
      EXPECT_EQ(result, "ok") << store;
      consistent = consistent && result == "ok";
    }
    tally_.consistent += consistent && counted_ ? 1 : 0;
    // A run that reports success has installed everything, whatever met it.
    if (!run.killed && run.Code() == 0) {
      for (const auto& row : standins::ComponentTable()) {
        const auto installed = ReadInstalled(row.id);
        EXPECT_TRUE(installed && installed->version == "1.0." + std::to_string(row.id) &&
                    installed->files.size() == row.files.size())
            << "component " << row.id << " is not installed after a run that reported success";
      }
    }
  }

  // The next run without the fault (the server must serve without it): it completes the
  // installation, every component is installed, and every package it leaves in the
  // download folder is the server's.
  InstallerRun Rerun() {
    const InstallerRun run = RunInstaller(installerAll_);
    EXPECT_EQ(run.Code(), 0) << Events(run);
    EXPECT_TRUE(run.Has("304") || run.Has("2")) << Events(run);
    bool complete = run.Code() == 0;
    for (const auto& row : standins::ComponentTable()) {
      SCOPED_TRACE("component " + std::to_string(row.id) + " after the run without the fault");
      const auto installed = ReadInstalled(row.id);
      const bool ok = installed && installed->version == "1.0." + std::to_string(row.id) &&
                      installed->files.size() == row.files.size();
      EXPECT_TRUE(ok);
      complete = complete && ok;
      const fs::path downloaded = machine_ / kDownloadFolder / std::string(row.folder) / PackageName(row.id);
      const fs::path served = Work() / "distserver" / "data" / "packages" / PackageName(row.id);
      const bool same = fs::exists(downloaded) && ReadHostFile(downloaded) == ReadHostFile(served);
      EXPECT_TRUE(same) << downloaded << " is not the package the server serves";
      complete = complete && same;
    }
    tally_.completed += complete && counted_ ? 1 : 0;
    return run;
  }

  // Expects the run to have failed with `code`, the failure's own event being `detail`.
  static void ExpectFailure(const InstallerRun& run, int code, const std::string& detail) {
    EXPECT_EQ(run.Code(), code) << Events(run);
    EXPECT_EQ(run.Detail(), detail) << Events(run);
    EXPECT_TRUE(run.Has("1001:" + std::to_string(code) + ",0,0")) << Events(run);
    EXPECT_FALSE(run.Has("304")) << Events(run);
  }

  // The components downloaded before `id` in a run that starts from the template, each with
  // its 201 and 203.
  static void ExpectDownloadedBefore(const InstallerRun& run, int id) {
    for (const int earlier : kDownloadedLater) {
      if (earlier == id) break;
      EXPECT_TRUE(run.Has("203:0," + std::to_string(earlier) + ",0")) << earlier << " " << Events(run);
    }
  }

  // The installer run inside a private mount namespace where `mounts` (sh commands, "$D"
  // being `dir`) were made first.
  static std::vector<std::string> InMountNamespace(const std::string& mounts, const fs::path& dir) {
    return {"unshare", "-m", "--propagation", "private", "sh", "-c",
            "D=\"$1\"; shift; " + mounts + " && exec \"$@\"", "sh", dir.string()};
  }

  static bool CanMount() {
    static const bool can = [] {
      if (::geteuid() != 0) return false;
      return std::system("unshare -m --propagation private sh -c 'mount -t tmpfs -o size=64k tmpfs /mnt' "
                         ">/dev/null 2>&1") == 0;
    }();
    return can;
  }

  std::uint64_t seed_ = 0;
  Rng rng_{0};
  Tally tally_;
  TestPrefix work_;
  std::map<int, std::uint64_t> sizes_;
  fs::path installerBefore_, installerAll_;
  std::map<int, Installed> before_;
  fs::path machine_;
  std::unique_ptr<DistServer> server_;
  int eventsSeen_ = 0;
  bool counted_ = false;  // the last AfterFault's run had its fault injected
};

template <class Case>
std::string CaseName(const testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

// ---------------------------------------------------------------------------------------
// 1. The connection dropped at a random point of a package: the server declares the whole
// size and closes after `cutAt` bytes.

struct CutCase {
  const char* name;
  int injections;
  // Where in a package of `size` bytes the cut falls: [first, last].
  std::function<std::pair<std::uint64_t, std::uint64_t>(std::uint64_t size)> region;
};
void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class ConnectionCut : public FaultCampaign, public testing::WithParamInterface<CutCase> {};

TEST_P(ConnectionCut, FailsWith12ThenTheNextRunCompletes) {
  const CutCase& c = GetParam();
  tally_.kind = 0;
  StartServer();
  MakeTemplate();
  for (int i = 0; i < c.injections; ++i) {
    const int id = rng_.Pick(kDownloadedLater);
    const auto [first, last] = c.region(sizes_[id]);
    const std::uint64_t cutAt = rng_.Between(first, last);
    SCOPED_TRACE("component " + std::to_string(id) + " cut after " + std::to_string(cutAt) + " of " +
                 std::to_string(sizes_[id]) + " bytes");
    NewMachine("cut-" + std::to_string(i));
    StartServer({{id, "download=cut,cutAt=" + std::to_string(cutAt)}});
    const InstallerRun run = RunInstaller(installerAll_);
    ExpectFailure(run, 12, "202:12," + std::to_string(id) + ",12030");
    ExpectDownloadedBefore(run, id);
    AfterFault(run);
    StartServer();
    const InstallerRun again = Rerun();
    // The partial package is never taken for the whole one.
    EXPECT_TRUE(again.Has("203:0," + std::to_string(id) + ",0")) << Events(again);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Campaign, ConnectionCut,
    testing::Values(
        CutCase{"AnywhereInThePackage", 4, [](std::uint64_t size) { return std::pair{std::uint64_t{0}, size - 1}; }},
        // 0 included: the head arrives, then the connection closes before any of the body.
        CutCase{"InItsFirst64KiB", 1, [](std::uint64_t) { return std::pair{std::uint64_t{0}, 64 * kKiB}; }},
        CutCase{"InItsLast64KiB", 1, [](std::uint64_t size) { return std::pair{size - 64 * kKiB, size - 1}; }}),
    CaseName<CutCase>);

// ---------------------------------------------------------------------------------------
// 2. A server that stalls: the manifest addresses (nothing sent, then the connection
// closed) or a package in the middle of its body.

struct StallCase {
  const char* name;
  int injections;
  std::vector<std::string> manifest;  // --primary / --fallback
  bool package;                       // a package stalls at a random point
  int stallSeconds;
  int code;
  std::string detail;  // "{id}" is the stalled package's component
};
void PrintTo(const StallCase& c, std::ostream* os) { *os << c.name; }

class Stall : public FaultCampaign, public testing::WithParamInterface<StallCase> {};

TEST_P(Stall, EndsWithItsCodeThenTheNextRunCompletes) {
  const StallCase& c = GetParam();
  tally_.kind = 1;
  StartServer();
  MakeTemplate();
  for (int i = 0; i < c.injections; ++i) {
    NewMachine("stall-" + std::to_string(i));
    std::map<int, std::string> faults;
    std::string detail = c.detail;
    if (c.package) {
      const int id = rng_.Pick(kDownloadedLater);
      faults[id] = "download=stall,cutAt=" + std::to_string(rng_.Between(0, sizes_[id] - 1));
      detail.replace(detail.find("{id}"), 4, std::to_string(id));
    }
    SCOPED_TRACE(faults.empty() ? "manifest" : faults.begin()->second);
    StartServer(faults, c.stallSeconds, c.manifest);
    const InstallerRun run = RunInstaller(installerAll_);
    if (c.code == 0) {
      EXPECT_EQ(run.Code(), 0) << Events(run);
      EXPECT_EQ(run.Detail(), detail) << Events(run);
    } else {
      ExpectFailure(run, c.code, detail);
    }
    AfterFault(run);
    StartServer();
    Rerun();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Campaign, Stall,
    testing::Values(
        StallCase{"BothManifestAddresses", 1, {"--primary", "stall", "--fallback", "stall"}, false, 1, 2, "101:2,0,0"},
        StallCase{"PrimaryManifestOnly", 1, {"--primary", "stall"}, false, 1, 0, "304"},
        StallCase{"PackageMidBodyThenClosed", 2, {}, true, 2, 12, "202:12,{id},12030"},
        // Longer than the 30 s the transport waits for a byte: the installer gives up first.
        StallCase{"PackageMidBodyPastTheReceiveTimeout", 1, {}, true, 45, 12, "202:12,{id},12002"}),
    CaseName<StallCase>);

// ---------------------------------------------------------------------------------------
// 3. The disk full: a small tmpfs mounted over C:\Temp, where the download folder is, in
// the installer's own mount namespace (gone with it, so the next run finds the folder as
// the template left it).

struct DiskFullCase {
  const char* name;
  int injections;
  // Over the folder the manifest is saved in (the user's temporary folder's OrvoDownload),
  // filled up before the installer starts; else over C:\Temp, where the packages go.
  bool manifestFolder;
  // The tmpfs size for packages of these sizes and a stand-in program of `image` bytes.
  std::function<std::uint64_t(const std::map<int, std::uint64_t>& sizes, std::uint64_t image)> tmpfsBytes;
  int code;
  int detailEvent;  // 101 (the manifest), 202 (a download) or 302 (a package run)
};
void PrintTo(const DiskFullCase& c, std::ostream* os) { *os << c.name; }

class DiskFull : public FaultCampaign, public testing::WithParamInterface<DiskFullCase> {};

std::uint64_t TotalOf(const std::map<int, std::uint64_t>& sizes) {
  std::uint64_t total = 0;
  for (const auto& [id, size] : sizes) total += size;
  return total;
}

TEST_P(DiskFull, FailsWithItsCodeThenTheNextRunCompletes) {
  if (!CanMount()) GTEST_SKIP() << "mounts need root and unshare";
  const DiskFullCase& c = GetParam();
  tally_.kind = 2;
  StartServer();
  MakeTemplate();
  const std::uint64_t image = fs::file_size(ORVO_FAULT_STANDIN);
  for (int i = 0; i < c.injections; ++i) {
    if (i > 0) {
      // New sizes for each injection, so the drive fills in another package each time.
      for (auto& [id, size] : sizes_) size = rng_.Between(1 * kMiB, 4 * kMiB);
      StartServer();
    }
    const std::uint64_t bytes = (c.tmpfsBytes(sizes_, image) + 4095) / 4096 * 4096;
    SCOPED_TRACE("tmpfs of " + std::to_string(bytes) + " bytes");
    NewMachine("full-" + std::to_string(i));
    fs::path over = machine_ / "drive_c" / "Temp";
    std::string mount = "mount -t tmpfs -o size=" + std::to_string(bytes) + " tmpfs \"$D\"";
    if (c.manifestFolder) {
      for (const auto& user : fs::directory_iterator(machine_ / "drive_c" / "users")) {
        if (fs::is_directory(user.path() / "Temp" / "OrvoDownload")) over = user.path() / "Temp" / "OrvoDownload";
      }
      mount += " && head -c " + std::to_string(bytes) + " /dev/zero >\"$D/filler\"";
    }
    fs::create_directories(over);
    const InstallerRun run = RunInstaller(installerAll_, InMountNamespace(mount, over));
    EXPECT_EQ(run.Code(), c.code) << Events(run);
    const Event detail = ParseEvent(run.Detail());
    EXPECT_EQ(detail.id, c.detailEvent) << Events(run);
    if (c.detailEvent == 202) {
      // ERROR_DISK_FULL, in the first package that does not fit.
      EXPECT_EQ(detail.v7, 112) << Events(run);
      std::uint64_t before = 0;
      for (const auto& row : standins::ComponentTable()) {
        if (row.id == detail.v6) break;
        before += sizes_[row.id];
      }
      EXPECT_LE(before, bytes) << Events(run);
      EXPECT_GT(before + sizes_[static_cast<int>(detail.v6)] + 64 * kKiB, bytes) << Events(run);
    }
    AfterFault(run);
    Rerun();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Campaign, DiskFull,
    testing::Values(
        DiskFullCase{"DuringADownload", 3, false, [](const auto&, std::uint64_t) { return 4 * kMiB; }, 18, 202},
        // Every package fits (pages rounded up, the package's small call record), the
        // installer the first package unpacks beside it does not.
        DiskFullCase{"WhileAPackageUnpacks", 1, false,
                     [](const auto& sizes, std::uint64_t image) { return TotalOf(sizes) + 48 * kKiB + image / 2; },
                     14, 302},
        // The manifest's write errors are ignored (as the installer always did): what was
        // saved of it does not parse.
        DiskFullCase{"WhileTheManifestIsSaved", 1, true, [](const auto&, std::uint64_t) { return 4 * kKiB; }, 3, 101}),
    CaseName<DiskFullCase>);

// ---------------------------------------------------------------------------------------
// 4. The download folder made read-only: a read-only bind mount in the installer's own
// mount namespace (file modes would not stop root).

struct ReadOnlyCase {
  const char* name;
  int injections;
  // The folder made read-only: the download folder itself, the folder of a component a cut
  // download left a partial package in, or that of a component whose package is there whole.
  enum Which { kWholeFolder, kFolderWithAPartialPackage, kFolderOfAVerifiedPackage } which;
  int code;
  int detailEvent;  // 0: no event of its own
};
void PrintTo(const ReadOnlyCase& c, std::ostream* os) { *os << c.name; }

class ReadOnlyFolder : public FaultCampaign, public testing::WithParamInterface<ReadOnlyCase> {};

TEST_P(ReadOnlyFolder, FailsWithItsCodeThenTheNextRunCompletes) {
  if (!CanMount()) GTEST_SKIP() << "mounts need root and unshare";
  const ReadOnlyCase& c = GetParam();
  tally_.kind = 3;
  StartServer();
  MakeTemplate();
  for (int i = 0; i < c.injections; ++i) {
    NewMachine("readonly-" + std::to_string(i));
    fs::path folder = machine_ / kDownloadFolder;
    int id = 0;
    if (c.which == ReadOnlyCase::kFolderWithAPartialPackage) {
      // A cut download leaves its partial package behind, which now cannot be replaced.
      id = rng_.Pick(kDownloadedLater);
      StartServer({{id, "download=cut,cutAt=" + std::to_string(rng_.Between(1, sizes_[id] - 1))}});
      const InstallerRun cut = RunInstaller(installerAll_);
      ASSERT_EQ(cut.Code(), 12) << Events(cut);
      StartServer();
      folder /= std::string(Row(id).folder);
    } else if (c.which == ReadOnlyCase::kFolderOfAVerifiedPackage) {
      id = rng_.Pick(kInstalledBefore);
      folder /= std::string(Row(id).folder);
    }
    SCOPED_TRACE("read-only " + folder.string());
    const InstallerRun run = RunInstaller(
        installerAll_, InMountNamespace("mount --bind \"$D\" \"$D\" && mount -o remount,bind,ro \"$D\"", folder));
    EXPECT_EQ(run.Code(), c.code) << Events(run);
    if (c.detailEvent != 0) {
      const Event detail = ParseEvent(run.Detail());
      EXPECT_EQ(detail.id, c.detailEvent) << Events(run);
      if (id != 0) {
        EXPECT_EQ(detail.v6, id) << Events(run);
      }
    }
    AfterFault(run);
    Rerun();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Campaign, ReadOnlyFolder,
    testing::Values(ReadOnlyCase{"WholeDownloadFolder", 1, ReadOnlyCase::kWholeFolder, 1, 0},
                    ReadOnlyCase{"FolderWithAPartialPackage", 2, ReadOnlyCase::kFolderWithAPartialPackage, 18, 202},
                    ReadOnlyCase{"FolderOfAVerifiedPackage", 1, ReadOnlyCase::kFolderOfAVerifiedPackage, 19, 302}),
    CaseName<ReadOnlyCase>);

// ---------------------------------------------------------------------------------------
// 5. The registry store held by another program: BEGIN IMMEDIATE on machine.db from before
// the installer starts, or from the moment a package (drawn) has begun to unpack its
// installer, until the installer has ended: longer than the store waits (10 s) for every
// write that meets it.

struct LockCase {
  const char* name;
  int injections;
  bool atStart;         // else once a package has begun to unpack
  std::set<int> codes;  // what the run may end with, by the write that met the lock first
};
void PrintTo(const LockCase& c, std::ostream* os) { *os << c.name; }

class StoreLocked : public FaultCampaign, public testing::WithParamInterface<LockCase> {};

TEST_P(StoreLocked, EndsWithItsCodeThenTheNextRunCompletes) {
  const LockCase& c = GetParam();
  tally_.kind = 4;
  StartServer();
  MakeTemplate();
  for (int i = 0; i < c.injections; ++i) {
    const int id = rng_.Pick(kDownloadedLater);
    SCOPED_TRACE(c.atStart ? "locked from the start" : "locked once package " + std::to_string(id) + " unpacks");
    NewMachine("locked-" + std::to_string(i));
    std::unique_ptr<GroupChild> holder;
    auto hold = [&] {
      holder = std::make_unique<GroupChild>(
          std::vector<std::string>{ORVO_STORE_HOLDER_EXE, (machine_ / "registry" / "machine.db").string(), "3600"},
          machine_ / "holder.log");
      for (int wait = 0; wait < 3000 && ReadHostFile(machine_ / "holder.log").find("locked") == std::string::npos;
           ++wait) {
        if (holder->Wait(10ms)) break;
      }
      ASSERT_THAT(ReadHostFile(machine_ / "holder.log"), testing::HasSubstr("locked"));
    };
    if (c.atStart) hold();
    // The package writes its installer there; the installer writes the registry next.
    const fs::path unpacked = machine_ / kDownloadFolder / std::string(Row(id).folder) / "Setup" / "Pakrun.exe";
    InstallerRun run = RunInstaller(installerAll_, {}, [&](GroupChild& installer, InstallerRun&) {
      if (c.atStart) return;
      while (!fs::exists(unpacked)) {
        if (installer.Wait(1ms)) return;
      }
      hold();
    });
    if (!holder) {
      run.missed = true;  // it had finished: nothing was injected
    } else {
      holder->Kill(true);
      ASSERT_TRUE(run.Code()) << Events(run);
      EXPECT_THAT(c.codes, testing::Contains(*run.Code())) << Events(run);
    }
    AfterFault(run);
    Rerun();
  }
}

INSTANTIATE_TEST_SUITE_P(Campaign, StoreLocked,
                         testing::Values(LockCase{"FromTheStart", 1, true, {17}},
                                         LockCase{"OnceAPackageUnpacks", 2, false, {0, 16, 17}}),
                         CaseName<LockCase>);

// ---------------------------------------------------------------------------------------
// 6. SIGKILL at random points of an installation, then the installer started again.

struct KillCase {
  const char* name;
  int killPoints;
  bool wholeGroup;  // the installer with the programs it started, or the installer alone
};
void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }

class Killed : public FaultCampaign, public testing::WithParamInterface<KillCase> {};

TEST_P(Killed, TheNextRunCompletes) {
  const KillCase& c = GetParam();
  tally_.kind = 5;
  StartServer();
  MakeTemplate();
  // The last fifth of a run is mostly its exit: points there would often come too late.
  const auto span = MeasureWholeRun() * 4 / 5;
  for (int i = 0; i < c.killPoints; ++i) {
    // A run that ends before its kill point (runs vary) is run again with a new point, at
    // most twice.
    InstallerRun run;
    for (int attempt = 0; attempt < 3 && !run.killed; ++attempt) {
      const auto at = std::chrono::milliseconds(rng_.Between(0, static_cast<std::uint64_t>(span.count())));
      SCOPED_TRACE("killed after " + std::to_string(at.count()) + " ms");
      NewMachine("kill-" + std::to_string(i) + "-" + std::to_string(attempt));
      run = RunInstaller(installerAll_, {}, [&](GroupChild& installer, InstallerRun& r) {
        if (installer.Wait(at)) return;
        installer.Kill(c.wholeGroup);
        r.killed = true;
      });
    }
    run.missed = !run.killed;
    if (run.killed) run.killedWhile = KilledWhile();
    AfterFault(run, false);
    Rerun();
  }
}

INSTANTIATE_TEST_SUITE_P(Campaign, Killed,
                         testing::Values(KillCase{"InstallerAndItsPrograms", 4, true},
                                         KillCase{"InstallerAlone", 2, false}),
                         CaseName<KillCase>);

}  // namespace
}  // namespace orvo::test
