#pragma once
// Every test case gets a prefix of its own: a fresh emulated machine under the build's
// temporary folder, removed when the case ends.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/host_file.h"

namespace orvo::test {

class TestPrefix {
 public:
  TestPrefix();
  ~TestPrefix();
  TestPrefix(const TestPrefix&) = delete;
  TestPrefix& operator=(const TestPrefix&) = delete;

  const std::filesystem::path& root() const { return root_; }
  // Host path of a Windows-form path in this prefix.
  std::filesystem::path Host(const std::wstring& windowsPath) const;
  // Windows-form path of a file below drive C: (e.g. L"C:\\work\\a.txt").
  std::wstring C(const std::wstring& below) const { return L"C:\\" + below; }

 private:
  std::filesystem::path root_;
};

// A fixture that sets up a TestPrefix before each case.
class PrefixTest : public ::testing::Test {
 protected:
  TestPrefix prefix_;
};

// Sets a variable of this process's environment, which child processes inherit.
void SetEnvironment(const std::string& name, const std::string& value);

// Variables of this process's environment put back as they were (or removed again) when it
// goes: the cases of one process see none of each other's. Those named at construction are
// saved then; Set saves a variable the first time it changes it.
class SavedEnvironment {
 public:
  SavedEnvironment() = default;
  explicit SavedEnvironment(const std::vector<std::string>& names);
  ~SavedEnvironment();
  SavedEnvironment(const SavedEnvironment&) = delete;
  SavedEnvironment& operator=(const SavedEnvironment&) = delete;

  // nullptr removes the variable.
  void Set(const std::string& name, const char* value);

 private:
  void Save(const std::string& name);

  std::map<std::string, std::optional<std::string>> saved_;
};

// A named pipe. When it goes away, or on ReleaseReaders(), whoever is still waiting to open
// it for reading is let go with an empty pipe, so a case that would wait on it ends.
class Fifo {
 public:
  explicit Fifo(std::filesystem::path path);
  Fifo(const Fifo&) = delete;
  Fifo& operator=(const Fifo&) = delete;
  ~Fifo();
  bool made() const { return made_; }
  void ReleaseReaders();

 private:
  std::filesystem::path path_;
  bool made_ = false;
};

}  // namespace orvo::test
