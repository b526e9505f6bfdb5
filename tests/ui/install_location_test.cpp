// The install-location choice over the build's skin: the picker scripted through its seam
// (or a stand-in desktop helper run as a real child process), the error dialogs really
// shown on the headless backend and answered with injected clicks.
#include "ui/install_location.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "config/global_config.h"
#include "platform/folder_picker.h"
#include "platform/prefix.h"
#include "platform/text.h"
#include "tests/support/log_reader.h"
#include "tests/ui/ui_test_support.h"
#include "ui/message_box.h"
#include "ui/skin_package.h"
#include "uiengine/message_loop.h"
#include "uiengine/layout_loader.h"

namespace orvo::test {
namespace {

namespace fs = std::filesystem;
using uiengine::Color;
using uiengine::HeadlessBackend;
using uiengine::NativeWindow;
using uiengine::Point;
using uiengine::Rect;
using uiengine::Resources;
using uiengine::WindowEvents;

// The install path each test starts from; a test compares installPath with it to show that a
// choice left the setting untouched.
constexpr wchar_t kDefaultPath[] = L"C:\\Program Files\\Nimbara\\";
// The flags every picker call is expected to carry; the desktop tests pass the same value straight
// to PickFolder.
constexpr unsigned kPickerFlags = 0x43;

// The main window, built from the skin's layout of this name; it owns the error dialogs, and the
// tests read its enabled state and screen rect.
class MainLayout : public uiengine::Window {
 public:
  std::string LayoutName() const override { return "orvodownloader.xml"; }
};

// The ANSI code page is the locale's character set; LC_ALL outranks LC_CTYPE and LANG.
void UseLocale(SavedEnvironment& env, const char* locale) { env.Set("LC_ALL", locale); }

// Works out where the OK button of a one-button message box lies without showing one. It loads
// messagebox.xml, hides no_btn, lays the root out at the document's own size from the origin, and
// reads yes_btn's position, so the rect is in the dialog's own coordinates. If the resource or the
// layout is missing, it returns an empty Rect, which SetUp's width check rejects.
Rect YesButtonOfOkDialog() {
  auto xml = Resources::Read("messagebox.xml");
  if (!xml) return {};
  auto doc = uiengine::LoadLayout(std::string_view(reinterpret_cast<const char*>(xml->data()), xml->size()));
  if (!doc) return {};
  // no_btn is hidden before the root is positioned, so the positions read below are those of a
  // layout with only the yes button visible.
  uiengine::VisitControls(*doc->root, [](uiengine::Control& c) {
    if (c.GetName() == "no_btn") c.SetVisible(false);
    return true;
  });
  doc->root->SetPos({0, 0, doc->size.width, doc->size.height});
  Rect yes;
  uiengine::VisitControls(*doc->root, [&](uiengine::Control& c) {
    if (c.GetName() == "yes_btn") yes = c.GetPos();
    return true;
  });
  return yes;
}

// A presented frame, pixel by pixel.
using Frame = std::vector<Color>;

// Copies the presented frame row by row, so a W×H window yields W*H colours and pixel (x, y) sits
// at index y*W+x. For a 200×100 window that is 20000 entries, with (3, 2) at index 403. A pixel
// the backend cannot report becomes a default Color, so two frames of equal size can still be
// compared with ==.
Frame ReadFrame(const NativeWindow* window) {
  Frame frame;
  const Rect r = window->ScreenRect();
  for (int y = 0; y < r.Height(); ++y) {
    for (int x = 0; x < r.Width(); ++x) frame.push_back(HeadlessBackend::FramePixel(window, {x, y}).value_or(Color{}));
  }
  return frame;
}

// What one error dialog showed while it was up.
struct DialogSeen {
  Frame frame;
  Rect screen;
  // True only if both the layout and its native window report themselves enabled, read while the
  // dialog was up.
  bool mainEnabled = false;
};

// One BrowseInstallPath run.
struct BrowseRun {
  // One entry per picker call, in call order; the titles and flags below line up with it index by
  // index.
  std::vector<platform::PickerOwner> owners;
  std::vector<std::wstring> titles;
  std::vector<unsigned> flags;
  // In the order the dialogs were answered, so index i is the i-th refusal of the run.
  std::vector<DialogSeen> dialogs;
  std::vector<std::wstring> shown;  // the edit box setter's calls
  bool stuck = false;               // a dialog stayed open after its OK click
};

// Each test gets a shown main window from the built skin, a UTF-8 locale, the default install path
// and the OK button's rect.
class InstallLocationTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    std::string error;
    ASSERT_TRUE(LoadSkinPackage(BuiltSkin(), L"en", &error)) << error;
    main_ = std::make_unique<MainLayout>();
    ASSERT_TRUE(main_->Create(nullptr, L"main")) << main_->LastError();
    main_->ShowWindow(true);
    // Resets the locale so that each test starts under UTF-8; a case that needs another character
    // set sets its own.
    UseLocale(env_, "C.UTF-8");
    config_.SetInstallPath(kDefaultPath);
    yesButton_ = YesButtonOfOkDialog();
    // A zero width means the layout or yes_btn was not found; the clicks aimed at its centre would
    // then miss the button.
    ASSERT_GT(yesButton_.Width(), 0);
  }
  void TearDown() override {
    // The seam is cleared before the window goes, so a later test does not reach a picker function
    // left over from this one.
    platform::SetFolderPickerForTesting(nullptr);
    main_.reset();
    UiTest::TearDown();
  }

  // Maps a Windows-form path onto the host filesystem through the prefix. When it cannot, it
  // records a test failure and returns an empty path.
  fs::path Host(const std::wstring& windowsPath) {
    auto host = platform::ResolvePath(windowsPath);
    EXPECT_TRUE(host) << platform::WideToUtf8(windowsPath);
    return host.value_or(fs::path());
  }
  void MakeFolder(const std::wstring& windowsPath) { fs::create_directories(Host(windowsPath)); }

  // Runs the choice with the picker answering `answers` in turn (a cancel once they run
  // out). Each error dialog is recorded once it is painted, saved under the test output, and
  // its OK button clicked.
  BrowseRun Browse(const std::vector<std::optional<std::wstring>>& answers, const std::string& recordAs) {
    BrowseRun run;
    std::size_t next = 0;
    // The picker runs on a thread of its own; the dialogs on this one.
    const uiengine::TaskPoster windowThread = uiengine::MessageLoop::Current().Poster();
    platform::SetFolderPickerForTesting(
        [&](platform::PickerOwner owner, const std::wstring& title, unsigned flags) -> std::optional<std::wstring> {
          run.owners.push_back(owner);
          run.titles.push_back(title);
          run.flags.push_back(flags);
          // Posted before the answer is returned, so the answerer is already queued when a refusal
          // opens its modal loop.
          AnswerDialogWhenShown(windowThread, run, recordAs);
          if (next >= answers.size()) return std::nullopt;
          return answers[next++];
        });
    browsing_ = true;
    // Blocks until the choice ends. The setter lambda records each path the edit box would be
    // given.
    BrowseInstallPath(main_.get(), config_, [&](const std::wstring& path) { run.shown.push_back(path); });
    browsing_ = false;
    Pump();  // answerers posted for a pick that showed no dialog find none
    // Cleared before returning, since the picker lambda refers to locals of this call.
    platform::SetFolderPickerForTesting(nullptr);
    return run;
  }

  // Posted from the picker: waits, turn by turn, for the dialog that follows a refused pick
  // and answers it inside its modal loop; gives up when the choice ends with none.
  void AnswerDialogWhenShown(const uiengine::TaskPoster& windowThread, BrowseRun& run, const std::string& recordAs) {
    // On each turn of the loop, the task looks for the dialog. If there is none while the choice
    // is still running, it posts itself again; this yields one turn at a time until the refusal
    // appears inside its modal loop.
    windowThread.Post([this, windowThread, &run, recordAs] {
      NativeWindow* dialog = FindDialog();
      if (!dialog) {
        if (browsing_) AnswerDialogWhenShown(windowThread, run, recordAs);
        return;
      }
      // The dialog's state is taken before the click, since after the click it may already be
      // gone.
      HeadlessBackend::Inject(dialog, [this, &run, dialog, recordAs](WindowEvents& e) {
        DialogSeen seen;
        seen.frame = ReadFrame(dialog);
        seen.screen = dialog->ScreenRect();
        seen.mainEnabled = main_->IsEnabled() && HeadlessBackend::IsEnabled(main_->Native());
        fs::create_directories(OutputDir() / "install_location");
        HeadlessBackend::SaveLastFrame(
            dialog, OutputDir() / "install_location" / (recordAs + "_" + std::to_string(run.dialogs.size()) + ".png"));
        run.dialogs.push_back(std::move(seen));
        // Aims at the centre of the OK button: a button at {100,150,180,174} is clicked at
        // (140,162).
        const Point at{(yesButton_.left + yesButton_.right) / 2, (yesButton_.top + yesButton_.bottom) / 2};
        // The pointer moves onto the button before the press, as a real click would.
        e.OnMouseMove(at);
        e.OnMouseDown(at, uiengine::MouseButton::Left);
        e.OnMouseUp(at, uiengine::MouseButton::Left);
        // A further injection after the click. If it is delivered, the dialog outlived its OK
        // click, so stuck is set and a close request ends the dialog rather than leaving its modal
        // loop waiting.
        HeadlessBackend::Inject(dialog, [&run](WindowEvents& late) {
          run.stuck = true;
          late.OnCloseRequest();
        });
      });
    });
  }

  // Returns the first window titled MessageBox, or nullptr when no error dialog is open.
  NativeWindow* FindDialog() {
    for (NativeWindow* window : Backend().Windows()) {
      if (HeadlessBackend::Title(window) == L"MessageBox") return window;
    }
    return nullptr;
  }

  // The frame of an error dialog with this content, as the dialog draws it.
  Frame ExpectedDialog(const std::wstring& contentId) {
    auto it = expected_.find(contentId);
    if (it != expected_.end()) return it->second;
    CMessageBox box;
    EXPECT_TRUE(box.Prepare(nullptr, Resources::Lookup(contentId), Resources::Lookup(L"error_wnd_title"),
                            Resources::Lookup(L"text_ok"), L""))
        << box.LastError();
    box.ShowWindow(true);
    Pump();
    // Stores and returns the frame in one step; the box is destroyed on return.
    return expected_[contentId] = ReadFrame(box.Native());
  }

  SavedEnvironment env_;
  // Set only while BrowseInstallPath runs; answerers that find no dialog stop posting themselves
  // once it is false.
  bool browsing_ = false;
  std::unique_ptr<MainLayout> main_;
  GlobalConfig config_ = GlobalConfig::MakeDefaultsForTesting();
  Rect yesButton_;
  std::map<std::wstring, Frame> expected_;
};

TEST_F(InstallLocationTest, ChosenFolderCheckedCompletedAndStored) {
  const std::wstring longName(250, L'a');   // C:\ + 250 + \Nimbara\ = 262 units
  const std::wstring fullName(248, L'b');   // C:\ + 248 + \Nimbara\ = 260 units
  const std::wstring chinese = L"\u6e38\u620f";  // "游戏"
  // These folders exist before any pick, while C:\Missing and drive Q: are never created, which
  // gives the refusal cases.
  for (const std::wstring& folder :
       {std::wstring(L"C:\\Games"), std::wstring(L"C:\\") + chinese, L"C:\\" + longName, L"C:\\" + fullName}) {
    MakeFolder(folder);
  }
  // A file rather than a folder: the path exists but must still be refused.
  std::ofstream(Host(L"C:\\readme.txt")) << "not a folder";
  const fs::path drive = ScratchDir() / "drive_d";
  fs::create_directories(drive / "Tools" / "NIMBARA");
  fs::create_directories(drive / "my-nimbara-copy");
  fs::create_directories(drive / "\u016EIMBARA");  // "ŮIMBARA": U+016E's low 8 bits are 'n'
  platform::MapDrive(L'D', drive);

  const wchar_t* kPath = L"error_invalid_path";
  const wchar_t* kCharacter = L"error_invalid_character";
  const std::nullopt_t kCancel = std::nullopt;
  struct Case {
    const char* name;
    const char* locale;
    std::vector<std::optional<std::wstring>> answers;
    std::vector<const wchar_t*> dialogs;  // content ids, in order
    std::optional<std::wstring> stored;   // nullopt: installPath untouched
  };
  const Case cases[] = {
      {"folder_gets_product_folder", "C.UTF-8", {L"C:\\Games"}, {}, L"C:\\Games\\Nimbara\\"},
      {"trailing_backslash_not_doubled", "C.UTF-8", {L"C:\\Games\\"}, {}, L"C:\\Games\\Nimbara\\"},
      {"drive_root", "C.UTF-8", {L"C:\\"}, {}, L"C:\\Nimbara\\"},
      {"product_name_upper_case_kept", "C.UTF-8", {L"D:\\Tools\\NIMBARA"}, {}, L"D:\\Tools\\NIMBARA"},
      {"product_name_inside_a_name_kept", "C.UTF-8", {L"D:\\my-nimbara-copy"}, {}, L"D:\\my-nimbara-copy"},
      {"product_name_by_low_8_bits_kept", "C.UTF-8", {L"D:\\\u016EIMBARA"}, {}, L"D:\\\u016EIMBARA"},
      {"cancelled", "C.UTF-8", {kCancel}, {}, std::nullopt},
      {"missing_folder_then_cancel", "C.UTF-8", {L"C:\\Missing", kCancel}, {kPath}, std::nullopt},
      {"missing_folder_then_a_good_one", "C.UTF-8", {L"C:\\Missing", L"C:\\Games"}, {kPath}, L"C:\\Games\\Nimbara\\"},
      {"file_not_folder", "C.UTF-8", {L"C:\\readme.txt", kCancel}, {kPath}, std::nullopt},
      {"drive_missing", "C.UTF-8", {L"Q:\\Games", kCancel}, {kPath}, std::nullopt},
      {"too_long_with_product_folder", "C.UTF-8", {L"C:\\" + longName, kCancel}, {kPath}, std::nullopt},
      {"exactly_260_fits", "C.UTF-8", {L"C:\\" + fullName}, {}, L"C:\\" + fullName + L"\\Nimbara\\"},
      {"chinese_under_gbk_refused", "zh_CN.GBK", {L"C:\\" + chinese, kCancel}, {kCharacter}, std::nullopt},
      {"chinese_under_big5_refused_twice", "zh_TW.BIG5", {L"C:\\" + chinese, L"C:\\" + chinese, kCancel},
       {kCharacter, kCharacter}, std::nullopt},
      {"chinese_under_gbk_then_ascii", "zh_CN.GBK", {L"C:\\" + chinese, L"C:\\Games"}, {kCharacter},
       L"C:\\Games\\Nimbara\\"},
      {"chinese_under_utf8_accepted", "zh_CN.UTF-8", {L"C:\\" + chinese}, {}, L"C:\\" + chinese + L"\\Nimbara\\"},
      {"chinese_under_latin1_accepted", "en_US.ISO-8859-1", {L"C:\\" + chinese}, {},
       L"C:\\" + chinese + L"\\Nimbara\\"},
      {"missing_then_chinese_under_gbk_then_cancel", "zh_CN.GBK", {L"C:\\Missing", L"C:\\" + chinese, kCancel},
       {kPath, kCharacter}, std::nullopt},
  };
  const Rect workArea = HeadlessBackend::kWorkArea;
  ASSERT_NE(ExpectedDialog(kPath), ExpectedDialog(kCharacter));  // the comparison tells them apart
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The locale is set before the run, so the character check reads this case's character set.
    // The path is reset, so an untouched setting equals kDefaultPath.
    UseLocale(env_, c.locale);
    config_.SetInstallPath(kDefaultPath);
    const BrowseRun run = Browse(c.answers, c.name);

    const std::size_t picks = c.answers.size();
    // Every answer is expected to be consumed, so the picker ran exactly once per answer, each
    // time with the same title, owner and flags.
    EXPECT_EQ(run.titles, std::vector<std::wstring>(picks, L"Select installation directory"));
    EXPECT_EQ(run.owners, std::vector<platform::PickerOwner>(picks, platform::PickerOwner::ActiveWindow));
    EXPECT_EQ(run.flags, std::vector<unsigned>(picks, kPickerFlags));

    // An ASSERT, so that the indexing below stays in range.
    ASSERT_EQ(run.dialogs.size(), c.dialogs.size());
    for (std::size_t i = 0; i < c.dialogs.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "dialog " << i);
      EXPECT_TRUE(run.dialogs[i].frame == ExpectedDialog(c.dialogs[i]))
          << "the dialog did not show " << platform::WideToUtf8(c.dialogs[i]) << " (its frame is in test-output/ui)";
      EXPECT_FALSE(run.dialogs[i].mainEnabled);  // owned: nothing can be started under it
      const Rect owner = main_->Native()->ScreenRect();
      // The dialog is centred over its owner and then kept inside the work area. With an owner at
      // left 100 and width 800 and a dialog 400 wide, centred is 300; in a work area from 0 to
      // 1024 the clamp range is 0 to 624, so 300 stands.
      const int centred = owner.left + (owner.Width() - run.dialogs[i].screen.Width()) / 2;
      EXPECT_EQ(run.dialogs[i].screen.left,
                std::clamp(centred, workArea.left, workArea.right - run.dialogs[i].screen.Width()));
    }
    // No dialog needed the fallback close, and none is left open after the run.
    EXPECT_FALSE(run.stuck);
    EXPECT_EQ(FindDialog(), nullptr);

    EXPECT_EQ(config_.installPath, c.stored.value_or(kDefaultPath));
    // The setter is called once with the stored path on success and not at all otherwise.
    EXPECT_EQ(run.shown, c.stored ? std::vector<std::wstring>{*c.stored} : std::vector<std::wstring>{});
  }
}

TEST_F(InstallLocationTest, AChoiceMadeAfterTheInstallationStartedChangesNothing) {
  MakeFolder(L"C:\\Games");
  // After FixInstallPath a choice must not change the setting. Earlier log records are taken
  // first, so that only this browse's warnings are searched.
  config_.FixInstallPath();
  TakeLogRecords();
  const BrowseRun run = Browse({L"C:\\Games"}, "after_start");
  EXPECT_EQ(config_.installPath, kDefaultPath);
  EXPECT_TRUE(run.shown.empty());
  bool warned = false;
  for (const auto& record : TakeLogRecords()) {
    warned = warned || (record.level == "Warn" && record.message.find("installation has started") != std::string::npos);
  }
  EXPECT_TRUE(warned);
}

// The end begins (the window closes) while a refusal is shown: the message goes with its
// owner and the picker does not open again.
TEST_F(InstallLocationTest, ClosingTheWindowUnderARefusalEndsTheChoice) {
  const uiengine::TaskPoster windowThread = uiengine::MessageLoop::Current().Poster();
  int picks = 0;
  // Turn by turn until the refusal shows; then the end.
  std::function<void()> closeUnderTheDialog = [&] {
    if (FindDialog() == nullptr) {
      windowThread.Post(closeUnderTheDialog);
      return;
    }
    main_->Close(1);
  };
  // Every pick answers the missing folder, so without the close the refusals would go on. A count
  // of one shows that the close ended the choice and the picker did not open again.
  platform::SetFolderPickerForTesting([&](platform::PickerOwner, const std::wstring&, unsigned) {
    if (++picks == 1) windowThread.Post(closeUnderTheDialog);
    return std::optional<std::wstring>(L"C:\\Missing");
  });
  BrowseInstallPath(main_.get(), config_, nullptr);
  EXPECT_EQ(picks, 1);
  EXPECT_TRUE(main_->IsClosed());
  EXPECT_EQ(FindDialog(), nullptr);
  EXPECT_EQ(config_.installPath, kDefaultPath);
}

// For each locale, lists bytes that IsDbcsLeadByte must report as lead bytes and bytes it must
// not. The locale is changed between cases, so the answer must follow the environment at call
// time. Locales with an empty lead list report no lead bytes for those bytes.
TEST_F(InstallLocationTest, LeadBytesFollowTheLocaleCharacterSet) {
  struct Case {
    const char* locale;
    std::vector<unsigned char> lead;
    std::vector<unsigned char> notLead;
  };
  const Case cases[] = {
      {"zh_CN.GBK", {0x81, 0xB0, 0xFE}, {0x41, 0x5C, 0x80, 0xFF}},
      {"zh_TW.BIG5", {0x81, 0xA4, 0xFE}, {0x41, 0x80, 0xFF}},
      {"ja_JP.SJIS", {0x81, 0x9F, 0xE0, 0xFC}, {0x41, 0x80, 0xA0, 0xB6, 0xDF, 0xFD}},  // A0-DF: half-width kana
      {"ko_KR.euckr", {0xA1, 0xB0, 0xFE}, {0x41, 0x81, 0xA0, 0xFF}},
      {"zh_CN.UTF-8", {}, {0x41, 0x81, 0xC3, 0xE6, 0xFE}},
      {"en_US.ISO-8859-1", {}, {0x41, 0x81, 0xC0, 0xFE}},
      {"C", {}, {0x41, 0x81, 0xFE}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    UseLocale(env_, c.locale);
    // int(byte) makes a failure print the number rather than a raw character.
    for (unsigned char byte : c.lead) EXPECT_TRUE(platform::IsDbcsLeadByte(byte)) << int(byte);
    for (unsigned char byte : c.notLead) EXPECT_FALSE(platform::IsDbcsLeadByte(byte)) << int(byte);
  }
}

// The picker of the desktop: stand-in "zenity" and "kdialog" programs (shell scripts, run
// as child processes found on PATH) that record their arguments and answer as told.
class DesktopPickerTest : public InstallLocationTest {
 protected:
  void SetUp() override {
    InstallLocationTest::SetUp();
    bin_ = ScratchDir() / "bin";
    fs::create_directories(bin_);
    // With PATH holding only bin_, a helper runs only if this fixture wrote it.
    env_.Set("PATH", bin_.c_str());  // nothing but the stand-ins
    env_.Set("DISPLAY", ":77");
    // Unset so that the display check here depends on DISPLAY alone, which the no_display case
    // clears.
    env_.Set("WAYLAND_DISPLAY", nullptr);
  }

  // Writes a sh script that puts each argument on its own line in <name>.args, prints the answer
  // line to stdout, writes noise to stderr and exits with the given code; owner_all makes it
  // executable. A zenity run with the expected arguments leaves exactly zenityArgs in zenity.args.
  void StandIn(const std::string& name, const std::string& answer, int exitCode) {
    const fs::path script = bin_ / name;
    std::ofstream(script) << "#!/bin/sh\n"
                          << "printf '%s\\n' \"$@\" > '" << (bin_ / (name + ".args")).string() << "'\n"
                          << "printf '%s\\n' '" << answer << "'\n"
                          << "echo 'a warning on stderr' >&2\n"
                          << "exit " << exitCode << "\n";
    fs::permissions(script, fs::perms::owner_all);
  }
  // "(not run)" when no args file exists, which each case ensures by removing the helpers' files
  // first.
  std::string ArgsOf(const std::string& name) {
    const fs::path file = bin_ / (name + ".args");
    return fs::exists(file) ? ReadHostFile(file) : std::string("(not run)");
  }

  fs::path bin_;
};

TEST_F(DesktopPickerTest, HelperAnswersInWindowsForm) {
  MakeFolder(L"C:\\Games");
  const fs::path outside = bin_.parent_path() / "host folder";  // no drive but Z: holds it
  fs::create_directories(outside);
  // The canonical host path with a Z: prefix, its slashes turned into backslashes below: for
  // example, /tmp/s/host folder becomes Z:\tmp\s\host folder.
  std::wstring outsideWindows = L"Z:" + platform::Utf8ToWide(fs::canonical(outside).string());
  for (auto& c : outsideWindows) {
    if (c == L'/') c = L'\\';
  }
  const std::string zenityArgs = "--file-selection\n--directory\n--title=Select installation directory\n";
  const std::string kdialogArgs = "--title\nSelect installation directory\n--getexistingdirectory\n";

  struct Helper {
    std::string name;
    std::string answer;
    int exitCode;
  };
  struct Case {
    const char* name;
    std::vector<Helper> helpers;
    bool display;
    std::optional<std::wstring> picked;
    std::string zenityRan;  // its arguments, or "(not run)"
    std::string kdialogRan;
    const char* warning;  // a part of why no folder could be had, or nullptr for a choice or a cancel
  };
  const std::string prefixGames = Host(L"C:\\Games").string();
  // The exit codes choose the path taken. In these cases, zenity exiting 1 is a cancel and kdialog
  // is not tried; exiting 255 moves on to kdialog. A relative answer, no helper or no display
  // gives Unavailable with a reason.
  const Case cases[] = {
      {"zenity_prefix_folder", {{"zenity", prefixGames, 0}}, true, L"C:\\Games", zenityArgs, "(not run)", nullptr},
      {"zenity_host_folder_through_z", {{"zenity", outside.string(), 0}}, true, outsideWindows, zenityArgs,
       "(not run)", nullptr},
      {"zenity_cancelled", {{"zenity", "", 1}, {"kdialog", prefixGames, 0}}, true, std::nullopt, zenityArgs,
       "(not run)", nullptr},
      {"zenity_broken_kdialog_answers", {{"zenity", "", 255}, {"kdialog", prefixGames, 0}}, true, L"C:\\Games",
       zenityArgs, kdialogArgs, nullptr},
      {"kdialog_only", {{"kdialog", prefixGames, 0}}, true, L"C:\\Games", "(not run)", kdialogArgs, nullptr},
      {"relative_answer", {{"zenity", "Games", 0}}, true, std::nullopt, zenityArgs, "(not run)", "no absolute path"},
      {"no_helper", {}, true, std::nullopt, "(not run)", "(not run)", "Neither zenity nor kdialog"},
      {"no_display", {{"zenity", prefixGames, 0}}, false, std::nullopt, "(not run)", "(not run)",
       "No display session"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous case's helpers and argument records, so ArgsOf reflects this case alone.
    for (const char* name : {"zenity", "kdialog", "zenity.args", "kdialog.args"}) fs::remove(bin_ / name);
    for (const Helper& helper : c.helpers) StandIn(helper.name, helper.answer, helper.exitCode);
    env_.Set("DISPLAY", c.display ? ":77" : nullptr);

    const platform::FolderChoice choice =
        platform::PickFolder(platform::PickerOwner::ActiveWindow, L"Select installation directory", kPickerFlags);
    const bool chosen = choice.outcome == platform::FolderChoice::Outcome::Chosen;
    EXPECT_EQ(chosen ? std::optional<std::wstring>(choice.path) : std::nullopt, c.picked);
    EXPECT_EQ(ArgsOf("zenity"), c.zenityRan);
    EXPECT_EQ(ArgsOf("kdialog"), c.kdialogRan);
    const std::string reason = platform::WideToUtf8(choice.reason);
    // Unavailable exactly when a warning is expected; a choice or a cancel carries no such
    // outcome.
    EXPECT_EQ(choice.outcome == platform::FolderChoice::Outcome::Unavailable, c.warning != nullptr) << reason;
    if (c.warning) {
      EXPECT_NE(reason.find(c.warning), std::string::npos) << reason;
    }
    // Only cases that chose nothing go on to the window check.
    if (chosen) continue;

    // The same pick from the window: no folder, and the reason, if any, its warning.
    TakeLogRecords();
    // The same environment, through the window. The setting stays at the default, and each Warn
    // record from the Window module must be the exact reason; a cancel logs no such warning.
    BrowseInstallPath(main_.get(), config_, nullptr);
    EXPECT_EQ(config_.installPath, kDefaultPath);
    bool warned = false;
    for (const auto& record : TakeLogRecords()) {
      if (record.level == "Warn" && record.module == "Window") {
        warned = warned || (c.warning && record.message == reason);
        EXPECT_NE(c.warning, nullptr) << record.message;
      }
    }
    EXPECT_EQ(warned, c.warning != nullptr);
  }
}

// A desktop picker that never answers: meanwhile the window's loop runs (its posted work,
// its painting) but the window takes no input, and closing the window ends the helper.
TEST_F(DesktopPickerTest, TheWindowRunsWhileThePickerIsUpAndItsCloseEndsThePicker) {
  MakeFolder(L"C:\\Games");
  const fs::path pidFile = bin_ / "zenity.pid";
  {
    std::ofstream script(bin_ / "zenity");
    // exec keeps the shell's pid, so the pid written to the file is that of the sleeping process.
    script << "#!/bin/sh\necho $$ > '" << pidFile.string() << "'\nexec /bin/sleep 20\n";
  }
  fs::permissions(bin_ / "zenity", fs::perms::owner_all);
  // Once the helper runs: a click on the window, then the end.
  bool enabledMeanwhile = true;
  // Waits until the pid file has content, not merely exists, before reading the window's state and
  // closing it.
  std::function<void()> whenPickerUp = [&] {
    if (!fs::exists(pidFile) || fs::file_size(pidFile) == 0) {
      uiengine::MessageLoop::Current().Post(whenPickerUp);
      return;
    }
    // Either the layout or its native window reporting enabled counts as taking input.
    enabledMeanwhile = main_->IsEnabled() || HeadlessBackend::IsEnabled(main_->Native());
    main_->Close(1);
  };
  uiengine::MessageLoop::Current().Post(whenPickerUp);
  BrowseInstallPath(main_.get(), config_, nullptr);

  EXPECT_FALSE(enabledMeanwhile);
  EXPECT_EQ(config_.installPath, kDefaultPath);
  ASSERT_TRUE(fs::exists(pidFile));
  const pid_t helper = std::stoi(ReadHostFile(pidFile));
  // kill with signal 0 only checks for the process; a non-zero result means no such process
  // remains.
  EXPECT_NE(::kill(helper, 0), 0) << "the helper outlived the window";
}

TEST_F(DesktopPickerTest, ZenityChoiceStoredWithProductFolder) {
  MakeFolder(L"C:\\Games");
  // The helper answers with the host form of C:\Games; the stored path is the Windows form with
  // the product folder appended.
  StandIn("zenity", Host(L"C:\\Games").string(), 0);
  std::vector<std::wstring> shown;
  BrowseInstallPath(main_.get(), config_, [&](const std::wstring& path) { shown.push_back(path); });
  EXPECT_EQ(config_.installPath, L"C:\\Games\\Nimbara\\");
  EXPECT_EQ(shown, std::vector<std::wstring>{L"C:\\Games\\Nimbara\\"});
  EXPECT_EQ(ArgsOf("zenity"), "--file-selection\n--directory\n--title=Select installation directory\n");
}

}  // namespace
}  // namespace orvo::test
