/*
 * Gives out the checkout and build folder paths. BuiltFile joins a relative name onto the build
 * folder once and caches the result in a map guarded by a mutex, so the pointer it returns stays
 * valid for the rest of the process.
 */
#include "tests/support/build_paths.h"

#include <map>
#include <mutex>
#include <string>

namespace orvo::test {

const char* SourceDir() { return ORVO_TEST_SOURCE_DIR; }
const char* BinaryDir() { return ORVO_TEST_BINARY_DIR; }

const char* BuiltFile(const char* relative) {
  static std::mutex mutex;
  static std::map<std::string, std::string> paths;  // nodes never move: c_str() stays valid
  std::lock_guard lock(mutex);
  // A repeated name finds the existing node and returns the same pointer as before.
  auto [it, added] = paths.try_emplace(relative);
  if (added) it->second = std::string(BinaryDir()) + "/" + relative;
  return it->second.c_str();
}

}  // namespace orvo::test
