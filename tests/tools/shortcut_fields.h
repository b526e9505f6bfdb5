#pragma once
// A desktop shortcut (.lnk) as Debian's lnkinfo (liblnk-utils) reads it.
#include <filesystem>
#include <ostream>
#include <string>

namespace orvo::test {

struct LinkFields {
  std::string target, arguments, description, icon;
  bool operator==(const LinkFields&) const = default;
};
std::ostream& operator<<(std::ostream& out, const LinkFields& f);

// The fields of the shortcut at `link` (a host path), read by the program `lnkinfo` (a text
// the shortcut does not set reads empty); a missing lnkinfo or a failed run fails the case.
LinkFields ReadShortcut(const std::string& lnkinfo, const std::filesystem::path& link,
                        const std::filesystem::path& scratch);

}  // namespace orvo::test
