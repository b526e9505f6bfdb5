#pragma once
// The behaviour block of a stand-in program: the stand-in executable's own image, then
// optional padding, then a JSON object, then a fixed 32-byte trailer of 16 decimal digits
// (the JSON's length in bytes) and the magic "ORVO-STANDIN-V1\n". The JSON records the
// image's length ("imageSize") so the image can be copied out again without the rest.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace standins {

inline constexpr char kTrailerMagic[] = "ORVO-STANDIN-V1\n";
inline constexpr std::size_t kTrailerSize = 32;
inline constexpr std::uint64_t kMaxBlockSize = 1 << 20;

// The JSON block at the end of the file, nullopt when the file has none or it is not a JSON
// object (*error says why).
std::optional<nlohmann::json> ReadBlock(const std::filesystem::path& file, std::string* error);

// The bytes of a stand-in file that form the executable image: the whole file when it has
// no block, else its first "imageSize" bytes.
std::optional<std::string> ReadImage(const std::filesystem::path& file, std::string* error);

// The block as it is appended: JSON text (with "imageSize" set to imageSize) and trailer.
std::string MakeBlock(nlohmann::json behaviour, std::uint64_t imageSize);

// Writes image + block to `out` with execute permission. False with *error on failure.
bool WriteStandin(const std::filesystem::path& out, const std::string& image, const nlohmann::json& behaviour,
                  std::string* error);

}  // namespace standins
