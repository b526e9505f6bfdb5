#pragma once
// Where the file-based readers find the fuzz bytes: one folder per process under the
// temporary folder (TMPDIR; tools/fuzz.sh gives each run its own and removes it), an
// emulated machine in it for the readers that take Windows-form paths, and one input file
// that every execution rewrites.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "log/logger.h"
#include "platform/clock.h"
#include "platform/prefix.h"

namespace orvo::fuzz {

inline const std::filesystem::path& ScratchFolder() {
  static const std::filesystem::path folder = [] {
    auto path = std::filesystem::temp_directory_path() / ("orvo-fuzz-" + std::to_string(platform::CurrentProcessId()));
    std::filesystem::create_directories(path);
    return path;
  }();
  return folder;
}

// Replaces the host file's content with the bytes; aborts when it cannot, so a full disk is
// a loud failure rather than a run over stale input.
inline void WriteHostFile(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  out.close();
  if (!out) std::abort();
}

// The bytes as C:\fuzz\<name> of this process's emulated machine; returns that path.
// The log is stopped first: lines are still built, but not queued. Queued lines are freed
// later by the writer thread, so every execution would look like a possible leak to
// libFuzzer and cost a full leak scan.
inline std::wstring WriteInPrefix(const std::wstring& name, const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path folder = [] {
    const auto root = ScratchFolder() / "prefix";
    platform::UsePrefix(root);
    Logger::Instance().Stop();
    auto inputs = *platform::ResolvePath(L"C:\\fuzz");
    std::filesystem::create_directories(inputs);
    return inputs;
  }();
  WriteHostFile(folder / std::filesystem::path(name), data, size);
  return L"C:\\fuzz\\" + name;
}

}  // namespace orvo::fuzz
