#pragma once
// Small attribute files of sysfs (or a test's copy of it): read whole, bounded in size.
#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// At most `limit` bytes of the file; nullopt when it cannot be opened or read.
std::optional<std::string> ReadSysfsBytes(const std::filesystem::path& path, std::size_t limit = 4096);
// The file's text without its trailing line break.
std::optional<std::string> ReadSysfsText(const std::filesystem::path& path);
// A decimal number on its own line; nullopt for anything else.
std::optional<unsigned long> ReadSysfsNumber(const std::filesystem::path& path);

}  // namespace platform
