#pragma once
// Whole host files, read and written by the tests. Header only: the engine's tests, which
// link no test support library, share it with the others.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::test {

// The bytes of a whole host file, as a std::string or a vector of bytes; empty when it
// cannot be read.
template <class Bytes = std::string>
Bytes ReadHostFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes `bytes` as the whole file, making the folders above it.
inline void WriteHostFile(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
inline void WriteHostFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  WriteHostFile(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace orvo::test
