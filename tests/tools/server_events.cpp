/*
 * Turns the event log the server prints into short strings the tests compare. Each call runs the
 * server's events command on the database, skips the lines an earlier call already returned by way
 * of the shared counter `*seen`, and parses the space-separated key=value words of each remaining
 * line.
 */
#include "tests/tools/server_events.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "tests/tools/child.h"

namespace orvo::test {

std::vector<std::string> ServerEvents(const std::string& distserver, const std::filesystem::path& db,
                                      const std::filesystem::path& scratch, int* seen) {
  ChildRun run = RunChild({distserver, "events", "--db", db.string()}, scratch);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  std::vector<std::string> events;
  std::istringstream lines(run.out);
  int index = 0;
  for (std::string line; std::getline(lines, line); ++index) {
    // Skipped lines still advance index, so `*seen` ends as the total line count: with `*seen` 3
    // and five lines, two events come back and `*seen` becomes 5.
    if (index < *seen) continue;
    std::map<std::string, std::string> fields;
    std::istringstream words(line);
    for (std::string word; words >> word;) {
      const auto eq = word.find('=');
      if (eq != std::string::npos) fields[word.substr(0, eq)] = word.substr(eq + 1);
    }
    EXPECT_EQ(fields["sign"], "ok") << line;
    if (fields.count("click")) {
      events.push_back("click:" + fields["click"]);
      continue;
    }
    std::string event = fields["event"];
    // A field missing from the line reads as an empty string, which differs from "0", so it also
    // adds the suffix.
    if (fields["ireserve5"] != "0" || fields["ireserve6"] != "0" || fields["ireserve7"] != "0") {
      event += ":" + fields["ireserve5"] + "," + fields["ireserve6"] + "," + fields["ireserve7"];
    }
    events.push_back(event);
  }
  *seen = index;
  return events;
}

}  // namespace orvo::test
