#include "tests/support/test_prefix.h"

#include <cstdlib>
#include <random>

#include "log/logger.h"
#include "platform/prefix.h"
#include "platform/clock.h"
#include "platform/fs.h"

namespace fs = std::filesystem;

namespace orvo::test {

void SetEnvironment(const std::string& name, const std::string& value) {
#ifdef _WIN32
  ::_putenv_s(name.c_str(), value.c_str());
#else
  ::setenv(name.c_str(), value.c_str(), 1);
#endif
}

namespace {

void UnsetEnvironment(const std::string& name) {
#ifdef _WIN32
  ::_putenv_s(name.c_str(), "");
#else
  ::unsetenv(name.c_str());
#endif
}

}  // namespace

SavedEnvironment::SavedEnvironment(const std::vector<std::string>& names) {
  for (const std::string& name : names) Save(name);
}

SavedEnvironment::~SavedEnvironment() {
  for (const auto& [name, value] : saved_) {
    if (value) {
      SetEnvironment(name, *value);
    } else {
      UnsetEnvironment(name);
    }
  }
}

void SavedEnvironment::Save(const std::string& name) {
  if (saved_.count(name)) return;
  const char* value = std::getenv(name.c_str());
  saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
}

void SavedEnvironment::Set(const std::string& name, const char* value) {
  Save(name);
  if (value) {
    SetEnvironment(name, value);
  } else {
    UnsetEnvironment(name);
  }
}

TestPrefix::TestPrefix() {
  std::random_device random;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info != nullptr ? std::string(info->test_suite_name()) + "." + info->name()
                                     : std::string("case");
  for (auto& c : name) {
    if (c == '/') c = '_';
  }
  // The first temporary folder: on Windows each case moves TMP below it.
  static const fs::path temp = fs::temp_directory_path();
  root_ = temp / "orvo-tests" /
          (name + "-" + std::to_string(platform::CurrentProcessId()) + "-" + std::to_string(random()));
  fs::create_directories(root_);
  platform::UsePrefix(root_);
  SetEnvironment("ORVO_PREFIX", root_.string());  // for child processes
#ifdef _WIN32
  // No prefix on Windows: the case's own temporary folder keeps its log and downloads apart.
  SetEnvironment("TMP", root_.string());
  SetEnvironment("TEMP", root_.string());
#endif
  // The next log line starts a log of this case, in this prefix.
  Logger::StartAnew();
}

TestPrefix::~TestPrefix() {
  if (::testing::Test::HasFailure()) return;  // kept for a look
#ifdef _WIN32
  // mingw's directory iterator can step on one entry forever; the platform's own walk cannot.
  std::vector<std::wstring> failed;
  platform::DeleteTree(root_.wstring(), failed, false);
#else
  std::error_code ec;
  // Read-only files and folders must not stop the clean-up. A failed step leaves the
  // iterator where it was: stop there rather than loop.
  for (auto it = fs::recursive_directory_iterator(root_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code entryError;
    if (!it->is_symlink(entryError)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, entryError);
    }
  }
  fs::remove_all(root_, ec);
#endif
}

fs::path TestPrefix::Host(const std::wstring& windowsPath) const {
  auto host = platform::ResolvePath(windowsPath);
  return host ? *host : fs::path();
}

}  // namespace orvo::test
