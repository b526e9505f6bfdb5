// The manifest, its channel sets and detection, over fixture files in tests/data/component
// and the real registry store of a test prefix.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>
#include <regex>
#include <stdexcept>

#include "component/manifest.h"
#include "component/pipeline.h"
#include "config/global_config.h"
#include "platform/registry_key.h"
#include "platform/text.h"
#include "tests/support/build_paths.h"
#include "tests/support/log_reader.h"
#include "tests/support/test_prefix.h"

namespace fs = std::filesystem;
using namespace orvo::test;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

// Fixture manifests are read from the source tree. Each Manifest call copies one into the prefix
// before the pipeline parses it.
const fs::path kData = fs::path(ORVO_SOURCE_DIR) / "tests/data/component";

// Every case builds a fresh ComponentPipeline from config_, so no parsed maps or result code carry
// over from one case to the next.
class PipelineTest : public PrefixTest {
 protected:
  // Keys come out in the map's ascending order, so an expected list such as {1, 7} matches however
  // the Items are ordered in the file.
  std::vector<std::int32_t> Ids(const std::map<std::int32_t, ComponentInfo>& map) {
    std::vector<std::int32_t> ids;
    for (const auto& [id, info] : map) ids.push_back(id);
    return ids;
  }
  // A fixture copied into the prefix, as the download step leaves the manifest.
  std::wstring Manifest(const std::string& name) {
    // The returned path is the guest-side Windows path, and prefix_.Host maps it to the host file.
    // overwrite_existing lets the loop in ManifestCases reuse one folder for every case.
    const std::wstring path = L"C:\\manifest\\" + platform::Utf8ToWide(name);
    fs::create_directories(prefix_.Host(L"C:\\manifest"));
    fs::copy_file(kData / name, prefix_.Host(path), fs::copy_options::overwrite_existing);
    return path;
  }
  // Every call writes the same inline.xml and replaces the previous text, so each pipeline must
  // parse its manifest before the next call.
  std::wstring ManifestText(const std::string& xml) {
    const std::wstring path = L"C:\\manifest\\inline.xml";
    WriteHostFile(prefix_.Host(path), xml);
    return path;
  }
  // Tests change fields such as supplyid on this copy before constructing a pipeline from it.
  GlobalConfig config_ = GlobalConfig::MakeDefaultsForTesting();
};

// ---- manifest ----------------------------------------------------------------------------

TEST_F(PipelineTest, ManifestCases) {
  // When raises is set, it replaces the check on the return value, and the call must throw.
  // resultCode and ids are still checked afterwards, so a case that throws states what the map
  // held at the throw.
  struct Case {
    const char* file;
    bool parsed;
    int resultCode;
    const char* raises;  // what() of the conversion error, or nullptr
    std::vector<std::int32_t> ids;
    std::function<void(const ComponentPipeline&)> check;
  };
  // A raising case shows the conversion error escaping ParseComponentXml as a std::logic_error
  // with what() "stoull". The result code stays 0, and Items stored before the error remain.
  const Case cases[] = {
      {"two_items.xml", true, 0, nullptr, {1, 7}, [](const ComponentPipeline& p) {
         const ComponentInfo& a = p.AllComponents().at(7);
         EXPECT_EQ(a.version, L"5.1.0");
         EXPECT_EQ(a.name, L"Marvetta_setup.exe");
         EXPECT_EQ(a.localAddPath, L"Marvetta");
         EXPECT_TRUE(a.installInX86);
         EXPECT_FALSE(a.installInX64);
         EXPECT_EQ(a.writePathToRegKey, L"Software\\Vormak\\Plexmoor\\Marvetta");
         EXPECT_EQ(a.dlId, 900001u);
         EXPECT_EQ(a.hash, L"0CC175B9C0F1B6A831C399E269772661");
         EXPECT_EQ(a.fileSize, 1024u);
         EXPECT_EQ(a.url, L"https://content.orvo.example/pkg/marvetta.exe");
         EXPECT_EQ(a.downloadFolder, L"");
         const ComponentInfo& b = p.AllComponents().at(1);
         EXPECT_FALSE(b.installInX86);  // "true" and "yes" are not "1"
         EXPECT_FALSE(b.installInX64);
         EXPECT_EQ(b.fileSize, 18446744073709551615u);  // "-1" negated modulo 2^64
       }},
      {"empty_root.xml", true, 0, nullptr, {}, nullptr},
      {"duplicate_ids.xml", true, 0, nullptr, {7}, [](const ComponentPipeline& p) {
         // Of two Items with id 7, the first one read stays in the map. The later one does not
         // replace it.
         EXPECT_EQ(p.AllComponents().at(7).name, L"first");
       }},
      {"spellings.xml", true, 0, nullptr, {3}, [](const ComponentPipeline& p) {
         EXPECT_EQ(p.AllComponents().at(3).name, L"upper");
         // "Other" is read, "otherconfig" is not, "Items" is neither.
         ASSERT_EQ(p.ChannelComponents().size(), 1u);
         EXPECT_EQ(p.ChannelComponents().at(7).name, L"channel");
       }},
      {"id_with_letters.xml", true, 0, nullptr, {12}, nullptr},
      {"id_letters_only.xml", true, 0, "stoull", {1}, nullptr},  // what came before stays
      {"dlid_21_digits.xml", true, 0, "stoull", {}, nullptr},
      {"missing_filesize.xml", true, 0, "stoull", {}, nullptr},
      {"attribute_case.xml", true, 0, "stoull", {4}, [](const ComponentPipeline& p) {
         // Id 4 is in the map although the parse raised: its url had been read and its hash had
         // not.
         EXPECT_EQ(p.AllComponents().at(4).url, L"y");
         EXPECT_EQ(p.AllComponents().at(4).hash, L"");
       }},
      {"entities.xml", true, 0, nullptr, {7}, [](const ComponentPipeline& p) {
         // Entity references and non-ASCII characters in attributes are decoded into the
         // wide-string fields.
         EXPECT_EQ(p.AllComponents().at(7).name, L"a&b <c> \"d\" 'e' \u4e2d\u6587");
         EXPECT_EQ(p.AllComponents().at(7).url, L"https://x/?a=1&b=2");
       }},
      {"utf16_bom.xml", true, 0, nullptr, {10}, [](const ComponentPipeline& p) {
         // A UTF-16 file with a byte order mark decodes to the same wide text as the UTF-8 cases.
         EXPECT_EQ(p.AllComponents().at(10).name, L"\u4e2d\u6587.exe");
       }},
      {"utf8_bom.xml", true, 0, nullptr, {2}, [](const ComponentPipeline& p) {
         EXPECT_EQ(p.AllComponents().at(2).name, L"caf\u00e9.exe");
       }},
      {"not_xml.xml", false, 3, nullptr, {}, nullptr},
      {"empty_file.xml", false, 3, nullptr, {}, nullptr},
  };
  // Set once for all cases. spellings.xml needs a supplyid that its channel range accepts, and 150
  // is one.
  config_.supplyid = 150;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    ComponentPipeline pipeline(config_);
    const std::wstring path = Manifest(c.file);
    // When a case expects an error, returning normally from ParseComponentXml is itself a failure.
    // The catch then compares what() exactly.
    if (c.raises) {
      try {
        pipeline.ParseComponentXml(path);
        ADD_FAILURE() << "no error raised";
      } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), c.raises);
      }
    } else {
      EXPECT_EQ(pipeline.ParseComponentXml(path), c.parsed);
    }
    // Checked after both paths: 0 for files that parse or throw, and 3 for files that cannot be
    // loaded as XML.
    EXPECT_EQ(pipeline.ResultCode(), c.resultCode);
    EXPECT_EQ(Ids(pipeline.AllComponents()), c.ids);
    if (c.check) c.check(pipeline);
  }
}

// An empty path gives code 1 and its own log line. A missing file, a directory and an absent drive
// all give code 3. Each failing call writes one Error record, so record i lines up with case i.
TEST_F(PipelineTest, PathsThatGiveNoManifestFailWithTheirCodeAndLine) {
  const struct {
    std::wstring path;
    int resultCode;
    const char* line;
  } cases[] = {
      {L"", 1, "xml path is null!"},
      {L"C:\\manifest\\missing.xml", 3, "load component xml failed."},
      {L"C:\\", 3, "load component xml failed."},
      {L"Q:\\nodrive.xml", 3, "load component xml failed."},
  };
  for (const auto& c : cases) {
    ComponentPipeline pipeline(config_);
    EXPECT_FALSE(pipeline.ParseComponentXml(c.path));
    EXPECT_EQ(pipeline.ResultCode(), c.resultCode);
  }
  // The logger is stopped before reading, and the size check shows that no record other than the
  // four failures was written.
  auto records = StopLoggerAndReadRecords();
  ASSERT_EQ(records.size(), std::size(cases));
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].level, "Error");
    EXPECT_EQ(records[i].module, "Component");
    EXPECT_EQ(records[i].file, "component");
    EXPECT_EQ(records[i].function, "CMainWnd::ParseComponentXml");
    EXPECT_EQ(records[i].message, cases[i].line);
  }
}

// ---- channel sets ------------------------------------------------------------------------

std::string ChannelManifest(const std::string& sets) {
  // One top-level Item 7 named "top", plus the given sets under other/OtherConfig. Every Item
  // carries DL_ID and filesize, because a missing filesize raises.
  return "<r><Item id=\"7\" name=\"top\" DL_ID=\"0\" filesize=\"0\"/><other><OtherConfig>" + sets +
         "</OtherConfig></other></r>";
}
// A null range omits the ChannelRange attribute, while "" writes an empty one. The default body is
// a single Item 7 named "channel", so an applying set leaves exactly one channel entry.
std::string Set(const char* range, const std::string& items = "<Item id=\"7\" name=\"channel\" DL_ID=\"0\" filesize=\"0\"/>") {
  return std::string("<ChannelComponents") + (range ? std::string(" ChannelRange=\"") + range + "\"" : "") + ">" +
         items + "</ChannelComponents>";
}

// Traces for 150: in "1-2-150", "1-2" is taken as a pair and the rest "-150" matches as a lone
// number. In "149 - 151", the spaces break the pair, leaving 149 and 151 as unequal lone numbers.
// "200-100" never matches. "0150" reads as 150. "15" and "1500" show whole numbers are compared,
// not substrings.
TEST_F(PipelineTest, ChannelRangeCases) {
  struct Case {
    std::uint32_t supplyid;
    const char* range;
    bool applies;
  };
  const Case cases[] = {
      {150, "100-200", true},  {150, "150", true},    {150, "1-149,151-300", false},
      {150, "200-100", false}, {150, "100-150", true}, {150, "150-200", true},
      {150, "149 - 151", false}, {150, "1-2-150", true}, {150, "abc150def", true},
      {150, "0150", true},     {150, "", false},       {150, nullptr, false},
      {150, "15", false},      {150, "1500", false},   {150, "150-", true},
      {150, "-150", true},     {150, "12-3-150-151", true},
      {0, "0-0", true},        {0, nullptr, false},    {0, "0", true},
      {4294967295u, "4294967295", true}, {150, "\uFF11\uFF15\uFF10", false},  // full-width digits are not [0-9]
  };
  // A null range cannot be appended to a std::string, so it is labelled "(absent)".
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.range ? c.range : "(absent)") + " for " + std::to_string(c.supplyid));
    config_.supplyid = c.supplyid;
    ComponentPipeline pipeline(config_);
    // Parsing succeeds for every range, including empty and non-numeric ones. Only the channel
    // list differs.
    ASSERT_TRUE(pipeline.ParseComponentXml(ManifestText(ChannelManifest(Set(c.range)))));
    EXPECT_EQ(pipeline.ChannelComponents().size(), c.applies ? 1u : 0u);
  }
}

TEST_F(PipelineTest, LastSetThatAppliesWinsAndIsLoggedEachTime) {
  config_.supplyid = 150;
  ComponentPipeline pipeline(config_);
  const std::string manifest = ChannelManifest(
      Set("100-200", "<Item id=\"1\" name=\"a\" DL_ID=\"0\" filesize=\"0\"/><Item id=\"7\" name=\"first\" DL_ID=\"0\" filesize=\"0\"/>") +
      Set("1-10", "<Item id=\"9\" DL_ID=\"x\" filesize=\"0\"/>") +  // never read: it does not apply
      Set("150,140-160", "<Item id=\"7\" name=\"second\" DL_ID=\"0\" filesize=\"0\"/><note/>"));
  ASSERT_TRUE(pipeline.ParseComponentXml(ManifestText(manifest)));
  ASSERT_EQ(pipeline.ChannelComponents().size(), 1u);
  // The third set replaces the first rather than merging with it: Item 1 from the first set is
  // gone. The top-level map keeps its own record 7.
  EXPECT_EQ(pipeline.ChannelComponents().at(7).name, L"second");
  EXPECT_EQ(pipeline.AllComponents().at(7).name, L"top");

  // An applying set with no Items, coming last, clears the channel list that an earlier set had
  // filled.
  ComponentPipeline empty(config_);
  ASSERT_TRUE(empty.ParseComponentXml(ManifestText(ChannelManifest(Set("100-200") + Set("150", "")))));
  EXPECT_THAT(empty.ChannelComponents(), IsEmpty());

  // The first three lines come from the first pipeline (set one once, set three twice), and the
  // last two from the second.
  auto records = StopLoggerAndReadRecords();
  std::vector<std::string> lines;
  for (const auto& r : records) {
    EXPECT_EQ(r.module, "Component");
    lines.push_back(r.message);
  }
  // The range and the single number both match the third set: applied twice.
  EXPECT_THAT(lines, ElementsAre("get channel: 150 2 components.", "get channel: 150 2 components.",
                                 "get channel: 150 2 components.", "get channel: 150 1 components.",
                                 "get channel: 150 0 components."));
}

// The hand-written scan agrees with the ECMAScript patterns it replaces, on short random texts
// where a regex engine is safe to run.
TEST_F(PipelineTest, ChannelRangeScanAgreesWithTheRegexPatterns) {
  // Reference model: pairs are matched left to right and removed, and only then are lone numbers
  // matched in what remains. For "100-200" with supplyid 100, only the pair is tested.
  const std::wregex range(L"([0-9]+)-([0-9]+)");
  const std::wregex single(L"([0-9]+)");
  auto regexApplies = [&](const std::wstring& text, std::uint64_t supplyid) {
    bool applies = false;
    for (std::wsregex_iterator it(text.begin(), text.end(), range), end; it != end; ++it) {
      applies |= std::stoull((*it)[1].str()) <= supplyid && supplyid <= std::stoull((*it)[2].str());
    }
    const std::wstring rest = std::regex_replace(text, range, L"");
    for (std::wsregex_iterator it(rest.begin(), rest.end(), single), end; it != end; ++it) {
      applies |= std::stoull((*it)[1].str()) == supplyid;
    }
    return applies;
  };
  // A fixed seed draws the same texts on every run, so a disagreement reproduces.
  std::mt19937 random(20261211);
  // Repeated '1' and '-' make digits and dashes collide often. Lengths stay between 0 and 11,
  // which keeps the regex engine's work small.
  const std::wstring alphabet = L"0112-5-0,a ";
  // Every supplyid here can be spelled from the alphabet, so both outcomes occur in random text.
  const std::uint32_t supplyids[] = {0, 1, 2, 5, 12, 15, 150};
  for (int round = 0; round < 1500; ++round) {
    std::wstring text;
    for (int i = 0, n = static_cast<int>(random() % 12); i < n; ++i) text += alphabet[random() % alphabet.size()];
    config_.supplyid = supplyids[random() % std::size(supplyids)];
    ComponentPipeline pipeline(config_);
    ASSERT_TRUE(pipeline.ParseComponentXml(ManifestText(ChannelManifest(Set(platform::WideToUtf8(text).c_str())))));
    ASSERT_EQ(!pipeline.ChannelComponents().empty(), regexApplies(text, config_.supplyid))
        << "\"" << platform::WideToUtf8(text) << "\" for " << config_.supplyid;
  }
}

// Hostile ranges end in linear time: a digit run past 64 bits raises the conversion error,
// a million pairs that never match apply nothing.
TEST_F(PipelineTest, HugeChannelRangesEndWithoutACrash) {
  config_.supplyid = 150;
  {
    ComponentPipeline pipeline(config_);
    // A million digits exceed 64 bits, so the conversion throws std::out_of_range out of
    // ParseComponentXml instead of wrapping.
    const std::wstring path = ManifestText(ChannelManifest(Set(std::string(1000000, '7').c_str())));
    EXPECT_THROW(pipeline.ParseComponentXml(path), std::out_of_range);
  }
  {
    std::string pairs;
    // Every "1-2" pair excludes 150 and no lone number remains, so the parse succeeds with no
    // channel set.
    for (int i = 0; i < 1000000; ++i) pairs += "1-2,";
    ComponentPipeline pipeline(config_);
    EXPECT_TRUE(pipeline.ParseComponentXml(ManifestText(ChannelManifest(Set(pairs.c_str())))));
    EXPECT_THAT(pipeline.ChannelComponents(), IsEmpty());
  }
  {
    ComponentPipeline pipeline(config_);
    // Each side of the pair alone overflows 64 bits, so a pair raises just as a lone number does.
    const std::string range = std::string(500000, '1') + "-" + std::string(500000, '2');
    EXPECT_THROW(pipeline.ParseComponentXml(ManifestText(ChannelManifest(Set(range.c_str())))), std::out_of_range);
  }
}

// ---- detection ---------------------------------------------------------------------------

class DetectionTest : public PipelineTest {
 protected:
  // Creates the key under HKEY_LOCAL_MACHINE in the prefix, writes InstallPath, and writes Version
  // unless it is null. It then creates each file in the install folder. A backslash is added only
  // when the path lacks one.
  void Install(const wchar_t* key, const std::wstring& installPath, const std::vector<std::wstring>& files,
               const wchar_t* version = L"1.0") {
    RegistryKey reg;
    ASSERT_EQ(reg.Create(platform::HKEY_LOCAL_MACHINE, key), 0);
    EXPECT_EQ(0, reg.WriteString(L"InstallPath", installPath.c_str()));
    if (version) {
      EXPECT_EQ(0, reg.WriteString(L"Version", version));
    }
    std::wstring folder = installPath.ends_with(L'\\') ? installPath : installPath + L"\\";
    for (const auto& file : files) WriteHostFile(prefix_.Host(folder + file), "x");
  }
  // Stops the logger, so call it once, after all detection has run. Every record must come from
  // module MainWnd.
  std::vector<std::string> DetectionLog() {
    std::vector<std::string> lines;
    for (const auto& r : StopLoggerAndReadRecords()) {
      EXPECT_EQ(r.module, "MainWnd");
      lines.push_back(r.message);
    }
    return lines;
  }
};

TEST_F(DetectionTest, InstalledMeansKeyPathFilesAndVersion) {
  // With all six flags on, every component id is probed. LocalInfo is ordered by id, while the log
  // follows probe order 7, 1, 3, 8, 10, 2.
  config_.installMarket = true;
  config_.installUI = true;
  config_.installVDI = true;
  config_.installVDI71 = true;
  config_.installRootfs = true;
  config_.installHarrow = true;
  // 7: everything but Jorn.dll. 1: path with a trailing backslash. 3 and 8: the same file
  // names, each in its own folder; 8 has its Version as a DWORD. 10: path of 300 characters.
  // 2: path without a trailing backslash.
  Install(L"Software\\Vormak\\Plexmoor\\Marvetta", L"C:\\P\\Marvetta", {L"Marvetta.exe"});
  Install(L"Software\\Vormak\\Plexmoor\\UI", L"C:\\P\\UI\\", {L"tolk.exe", L"Quennel.exe"}, L"2.5");
  const std::vector<std::wstring> disks{L"ostrel_data_disk.vdi", L"ostrel_sdcard_disk.vdi", L"ostrel_system_disk.vdi"};
  Install(L"Software\\Vormak\\Plexmoor\\VDI_0", L"C:\\P\\VDI0", disks, L"3");
  // Version is left unwritten here, so the DWORD written below is the only Version value.
  // Component 8 is then reported as not installed.
  Install(L"Software\\Vormak\\Plexmoor\\VDI_100", L"C:\\P\\VDI100", disks, nullptr);
  {
    RegistryKey reg;
    ASSERT_EQ(reg.Open(platform::HKEY_LOCAL_MACHINE, L"Software\\Vormak\\Plexmoor\\VDI_100", platform::KEY_ALL_ACCESS), 0);
    EXPECT_EQ(0, reg.WriteDword(L"Version", 8));
  }
  // 3 + 297 = 300 characters.
  const std::wstring longPath = L"C:\\" + std::wstring(297, L'l');
  Install(L"Software\\Vormak\\Plexmoor\\Zeph_Rootfs", longPath, {});
  Install(L"Software\\AndroidHarrow", L"C:\\P\\Harrow", {L"Harrowvisor.exe", L"HarrowSVC.exe"}, L"9");

  ComponentPipeline pipeline(config_);
  pipeline.GetNeedInstallComponentLocalInfo();
  std::vector<std::pair<std::int32_t, bool>> found;
  for (const auto& [id, info] : pipeline.LocalInfo()) found.emplace_back(id, info.installed);
  EXPECT_THAT(found, ElementsAre(std::pair(1, true), std::pair(2, true), std::pair(3, true), std::pair(7, false),
                                 std::pair(8, false), std::pair(10, false)));
  EXPECT_EQ(pipeline.LocalInfo().at(1).installPath, L"C:\\P\\UI\\");
  EXPECT_EQ(pipeline.LocalInfo().at(1).version, L"2.5");
  // A component that is not installed keeps an empty installPath, although its key holds one.
  EXPECT_EQ(pipeline.LocalInfo().at(7).installPath, L"");
  // Only installed components get a second line with version and path.
  EXPECT_THAT(DetectionLog(), ElementsAre("get component id: 7 installed: false", "get component id: 1 installed: true",
                                          "version :2.5 path: C:\\P\\UI\\", "get component id: 3 installed: true",
                                          "version :3 path: C:\\P\\VDI0", "get component id: 8 installed: false",
                                          "get component id: 10 installed: false", "get component id: 2 installed: true",
                                          "version :9 path: C:\\P\\Harrow"));
}

TEST_F(DetectionTest, NeedInstallListPrefersTheChannelRecord) {
  config_.supplyid = 150;
  config_.installMarket = true;
  config_.installUI = true;
  config_.installRootfs = true;
  ComponentPipeline pipeline(config_);
  ASSERT_TRUE(pipeline.ParseComponentXml(ManifestText(
      "<r><Item id=\"7\" name=\"top7\" DL_ID=\"0\" filesize=\"0\"/><Item id=\"1\" name=\"top1\" DL_ID=\"0\" filesize=\"0\"/>"
      "<other><OtherConfig>" + Set("150", "<Item id=\"7\" name=\"channel7\" DL_ID=\"0\" filesize=\"0\"/>") +
      "</OtherConfig></other></r>")));
  // For each switched-on id, the list takes the channel record if there is one, else the top-level
  // record, else a default record.
  pipeline.GetNeedInstallComponentItems();
  std::vector<std::wstring> names;
  std::vector<std::int32_t> ids;
  for (const auto& info : pipeline.NeedInstall()) {
    names.push_back(info.name);
    ids.push_back(info.id);
  }
  // 10 has no Item anywhere: a default record, id 0, empty name, url and hash.
  EXPECT_THAT(names, ElementsAre(L"channel7", L"top1", L""));
  EXPECT_THAT(ids, ElementsAre(7, 1, 0));
  // Asking for id 10 inserted its default record into AllComponents itself.
  EXPECT_EQ(pipeline.AllComponents().count(10), 1u);

  // The defaults with installMarket off select no component, so both steps yield nothing.
  GlobalConfig off = GlobalConfig::MakeDefaultsForTesting();
  off.installMarket = false;
  ComponentPipeline none(off);
  none.GetNeedInstallComponentLocalInfo();
  none.GetNeedInstallComponentItems();
  EXPECT_THAT(none.LocalInfo(), IsEmpty());
  EXPECT_THAT(none.NeedInstall(), IsEmpty());
}

}  // namespace
