/*
 * Reads a shortcut's target, arguments, description and icon by running lnkinfo on it and scanning
 * the text report for four labels.
 */
#include "tests/tools/shortcut_fields.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "tests/tools/child.h"

namespace orvo::test {

// Quotes every field, so a failed equality check in a test shows which field differs.
std::ostream& operator<<(std::ostream& out, const LinkFields& f) {
  return out << "{target \"" << f.target << "\", arguments \"" << f.arguments << "\", description \""
             << f.description << "\", icon \"" << f.icon << "\"}";
}

LinkFields ReadShortcut(const std::string& lnkinfo, const std::filesystem::path& link,
                        const std::filesystem::path& scratch) {
  LinkFields fields;
  // Without the program the case fails and all four fields are returned empty.
  if (lnkinfo.empty() || !std::filesystem::exists(lnkinfo)) {
    ADD_FAILURE() << "lnkinfo not found: install the Debian package liblnk-utils";
    return fields;
  }
  const auto run = RunChild({lnkinfo, link.string()}, scratch);
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  // Pointers to members let one loop fill whichever of the four labels appear; a label absent from
  // the report leaves its field empty.
  const std::map<std::string, std::string LinkFields::*> keys = {{"Local path", &LinkFields::target},
                                                                 {"Command line arguments", &LinkFields::arguments},
                                                                 {"Description", &LinkFields::description},
                                                                 {"Icon location", &LinkFields::icon}};
  // "\tKey\t\t\t: value" lines.
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    const auto colon = line.find(": ");
    if (line.empty() || line[0] != '\t' || colon == std::string::npos) continue;
    // The key runs from after the leading tab to the first tab or colon: "\tLocal path\t\t: C:\x"
    // gives key "Local path" and value "C:\x".
    const std::string key = line.substr(1, line.find_first_of("\t:", 1) - 1);
    // A label that appears twice keeps its last value.
    if (auto it = keys.find(key); it != keys.end()) fields.*(it->second) = line.substr(colon + 2);
  }
  return fields;
}

}  // namespace orvo::test
