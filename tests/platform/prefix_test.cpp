// The prefix a process takes from its environment: only a folder private to the running
// user, whatever the environment names; another user's folder or one others can write is
// refused, and a process without a prefix ends with one line saying why.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/prefix.h"
#include "tests/support/test_prefix.h"

namespace {

namespace fs = std::filesystem;

// This uid is used only when running as root, to make files belong to another user; the refusal
// messages name it.
constexpr uid_t kOtherUser = 65534;
// These are the variables the cases take a prefix from; all are cleared before each case, so only
// the one the case sets is seen.
const char* const kVariables[] = {"ORVO_PREFIX", "XDG_DATA_HOME", "HOME"};

// Makes path and any missing parents, then gives path alone the exact mode and owner; chmod does
// not apply the umask, so 0777 really stays writable by group and others.
void Folder(const fs::path& path, mode_t mode, uid_t owner = ::geteuid()) {
  fs::create_directories(path);
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
  ASSERT_EQ(::lchown(path.c_str(), owner, owner), 0) << path;
}

// lchown changes the link itself and not its target, so a link can belong to another user while
// the folder it points to stays the test's.
void Link(const fs::path& at, const fs::path& target, uid_t owner = ::geteuid()) {
  fs::create_directory_symlink(target, at);
  ASSERT_EQ(::lchown(at.c_str(), owner, owner), 0) << at;
}

class PrefixChoiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp makes a fresh folder; canonical resolves any link in the temporary path, so the
    // expected paths compare equal to the chosen one.
    std::string pattern = (fs::temp_directory_path() / "orvo-prefix-choice-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    base_ = fs::canonical(pattern);
    for (const char* name : kVariables) env_.Set(name, nullptr);
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code form keeps cleanup from throwing when a case has left files the test cannot
    // remove.
    fs::remove_all(base_, ec);
  }

  fs::path base_;
  orvo::test::SavedEnvironment env_;
};

TEST_F(PrefixChoiceTest, OnlyAFolderPrivateToThisUserIsTaken) {
  struct Case {
    const char* name;
    bool asRoot;                                   // needs another user's files
    std::function<void(const fs::path&)> arrange;  // in the case's own folder
    const char* variable;                          // set to the case's folder / `value`
    const char* value;
    const char* chosen;   // below the case's folder; nullptr: refused
    const char* refusal;  // part of the reason
  };
  const Case cases[] = {
      {"missing folders are made", false, nullptr, "ORVO_PREFIX", "a/b", "a/b", nullptr},
      {"an existing private folder", false, [](const fs::path& at) { Folder(at / "p", 0700); }, "ORVO_PREFIX", "p",
       "p", nullptr},
      {"a prefix others can write", false, [](const fs::path& at) { Folder(at / "p", 0777); }, "ORVO_PREFIX", "p",
       nullptr, "can be written by other users (mode 0777)"},
      {"a prefix its group can write", false, [](const fs::path& at) { Folder(at / "p", 0775); }, "ORVO_PREFIX", "p",
       nullptr, "can be written by other users (mode 0775)"},
      {"a sticky prefix others can write", false, [](const fs::path& at) { Folder(at / "p", 01777); }, "ORVO_PREFIX",
       "p", nullptr, "can be written by other users (mode 1777)"},
      {"a folder above others can write", false, [](const fs::path& at) { Folder(at / "shared", 0777); },
       "ORVO_PREFIX", "shared/p", nullptr, "shared\" can be written by other users"},
      {"a sticky folder above", false, [](const fs::path& at) { Folder(at / "tmp", 01777); }, "ORVO_PREFIX",
       "tmp/p", "tmp/p", nullptr},
      {"a link of this user's", false,
       [](const fs::path& at) {
         Folder(at / "real", 0755);
         Link(at / "link", at / "real");
       },
       "ORVO_PREFIX", "link", "real", nullptr},
      {"a path through \"..\"", false, [](const fs::path& at) { Folder(at / "p" / "q", 0755); }, "ORVO_PREFIX",
       "p/q/..", "p", nullptr},
      {"XDG_DATA_HOME", false, nullptr, "XDG_DATA_HOME", "data", "data/orvo-prefix", nullptr},
      {"XDG_DATA_HOME others can write", false, [](const fs::path& at) { Folder(at / "data", 0777); },
       "XDG_DATA_HOME", "data", nullptr, "data\" can be written by other users"},
      {"HOME", false, [](const fs::path& at) { Folder(at / "home", 0700); }, "HOME", "home",
       "home/.local/share/orvo-prefix", nullptr},
      {"a HOME that does not exist", false, nullptr, "HOME", "gone", nullptr, "gone\" does not exist"},
      {"another user's prefix", true, [](const fs::path& at) { Folder(at / "p", 0755, kOtherUser); }, "ORVO_PREFIX",
       "p", nullptr, "belongs to another user (uid 65534)"},
      {"another user's prefix in a sticky folder", true,
       [](const fs::path& at) {
         Folder(at / "tmp", 01777);
         Folder(at / "tmp" / ".local", 0700, kOtherUser);
       },
       "HOME", "tmp", nullptr, ".local\" belongs to another user (uid 65534)"},
      {"a folder above of another user's", true,
       [](const fs::path& at) {
         Folder(at / "theirs", 0755, kOtherUser);
         Folder(at / "theirs" / "p", 0755);
       },
       "ORVO_PREFIX", "theirs/p", nullptr, "theirs\" belongs to another user (uid 65534)"},
      {"another user's link in a sticky folder", true,
       [](const fs::path& at) {
         Folder(at / "tmp", 01777);
         Folder(at / "mine", 0755);
         Link(at / "tmp" / "link", at / "mine", kOtherUser);
       },
       "ORVO_PREFIX", "tmp/link", nullptr, "link\" is a link another user could have made"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.asRoot && ::geteuid() != 0) continue;  // acting as another user needs root
    // Each case gets its own folder named by its index, for example base_/3 for the fourth case,
    // so no case sees another case's files.
    const fs::path at = base_ / std::to_string(&c - cases);
    // The case folder is 0755 and owned by the test, so any refusal comes from what arrange made
    // below it.
    Folder(at, 0755);
    if (c.arrange) c.arrange(at);
    // The variables are cleared again because the previous case set one of them.
    for (const char* name : kVariables) env_.Set(name, nullptr);
    env_.Set(c.variable, (at / c.value).c_str());

    std::string why;
    const auto chosen = platform::FindPrefixRoot(&why);
    // A chosen root must equal the expected path below the case folder, must exist, must belong to
    // the effective user, and must have neither the group nor the other write bit (022).
    if (c.chosen != nullptr) {
      ASSERT_TRUE(chosen.has_value()) << why;
      EXPECT_EQ(*chosen, at / c.chosen);
      struct stat st {};
      ASSERT_EQ(::lstat(chosen->c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, ::geteuid());
      EXPECT_EQ(st.st_mode & 022, 0u);
    } else {
      // On refusal, why only has to contain the case's part of the reason, because the full text
      // also names paths below the case folder.
      EXPECT_FALSE(chosen.has_value()) << *chosen;
      EXPECT_NE(why.find(c.refusal), std::string::npos) << why;
    }
  }
}

// Without HOME (a service's environment) the account's home is the one: as root in a mount
// namespace of its own with a scratch file system over that home, so the real one stays
// untouched; as an account whose home does not exist, there is no prefix (and no shared
// folder in its place).
TEST_F(PrefixChoiceTest, WithoutHomeTheAccountsHomeOrNone) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
  struct Case {
    const char* name;
    uid_t uid;
  };
  // Root gets a scratch tmpfs over its home; the other account only switches to its uid, so its
  // real home decides the result.
  for (const Case& c : {Case{"root", 0}, Case{"an account without its home", kOtherUser}}) {
    SCOPED_TRACE(c.name);
    const passwd* account = ::getpwuid(c.uid);
    ASSERT_NE(account, nullptr);
    const std::string home = account->pw_dir;
    int channel[2];
    ASSERT_EQ(::pipe(channel), 0);
    // The child does the unsharing, mounting and uid change, so none of it touches the test
    // process; it reports back through the pipe.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(channel[0]);
      // A private mount namespace with / made private recursively keeps the tmpfs from showing
      // outside it, and mode=0700 makes the scratch home private to root; for any other uid the
      // group ids are set before the user ids, since after the user change the process could no
      // longer set them.
      if (c.uid == 0) {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", home.c_str(), "tmpfs", 0, "mode=0700") != 0) {
          ::_exit(77);
        }
      } else if (::setresgid(c.uid, c.uid, c.uid) != 0 || ::setresuid(c.uid, c.uid, c.uid) != 0) {
        ::_exit(78);
      }
      std::string why;
      const auto chosen = platform::FindPrefixRoot(&why);
      // The answer is one line: chosen and the path, or refused and the reason.
      const std::string answer = chosen ? "chosen " + chosen->string() : "refused " + why;
      const bool written = ::write(channel[1], answer.data(), answer.size()) == static_cast<ssize_t>(answer.size());
      ::_exit(written ? 0 : 1);
    }
    ::close(channel[1]);
    std::string answer;
    char buffer[512];
    // Reads until end of file, which comes only because the parent closed its own write end above
    // and the child's end closes when it exits.
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
    ::close(channel[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    // Exit 77 means the mount namespace or tmpfs could not be set up, so the test is skipped
    // rather than failed.
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace here";
    ASSERT_EQ(WEXITSTATUS(status), 0);
    if (c.uid == 0) {
      EXPECT_EQ(answer, "chosen " + (fs::path(home) / ".local/share/orvo-prefix").string());
    } else if (!fs::is_directory(home)) {
      EXPECT_EQ(answer, "refused no prefix folder: the home folder \"" + home + "\" does not exist");
    } else {
      EXPECT_TRUE(answer.starts_with("refused ")) << answer << ": another user may not write " << home;
    }
  }
}

TEST_F(PrefixChoiceTest, WithoutAPrefixTheProgramEndsWithALineSayingWhy) {
  // A 0777 prefix is refused; PrefixRoot then ends the process with kNoPrefixExitCode and one
  // stderr line naming the program, the folder and the reason.
  Folder(base_ / "open", 0777);
  env_.Set("ORVO_PREFIX", (base_ / "open").c_str());
  EXPECT_EXIT(platform::PrefixRoot(), ::testing::ExitedWithCode(platform::kNoPrefixExitCode),
              "prefix_tests: the prefix folder \"[^\"]*/open\" is refused: \"[^\"]*/open\" can be written by other "
              "users \\(mode 0777\\); the program ends\\.\n");
}

}  // namespace
