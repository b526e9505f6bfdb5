#pragma once
// The reports orvo-distserver received, as the tests compare them.
#include <filesystem>
#include <string>
#include <vector>

namespace orvo::test {

// The reports in the server's database `db` from index `*seen` on, each "id", "id:v5,v6,v7"
// when a value is not 0, or "click:n"; `*seen` becomes the number read. A report without a
// valid signature fails the test.
std::vector<std::string> ServerEvents(const std::string& distserver, const std::filesystem::path& db,
                                      const std::filesystem::path& scratch, int* seen);

}  // namespace orvo::test
