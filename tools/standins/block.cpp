#include "tools/standins/block.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>

namespace standins {

namespace fs = std::filesystem;

namespace {

// Returns true only when all size bytes arrived; a short read leaves the stream failed, which
// ReadImage has to clear before it reads again.
bool ReadAt(std::ifstream& in, std::uint64_t offset, std::size_t size, std::string* out) {
  out->assign(size, '\0');
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(out->data(), static_cast<std::streamsize>(size));
  return in.gcount() == static_cast<std::streamsize>(size);
}

// The JSON text and where it starts; nullopt when there is no valid trailer.
std::optional<std::pair<std::string, std::uint64_t>> FindBlock(std::ifstream& in, std::uint64_t fileSize,
                                                               std::string* error) {
  std::string trailer;
  // Bytes 0-15 of the trailer hold the digits and bytes 16-31 the magic; the size test comes first
  // so that fileSize - kTrailerSize cannot wrap below zero.
  if (fileSize < kTrailerSize || !ReadAt(in, fileSize - kTrailerSize, kTrailerSize, &trailer) ||
      trailer.compare(16, 16, kTrailerMagic) != 0) {
    *error = "no behaviour block";
    return std::nullopt;
  }
  std::uint64_t length = 0;
  // Sixteen digits stay below 10^16, so the sum cannot overflow 64 bits; "0000000000000042" gives
  // 42.
  for (std::size_t i = 0; i < 16; ++i) {
    if (trailer[i] < '0' || trailer[i] > '9') {
      *error = "behaviour block trailer is damaged";
      return std::nullopt;
    }
    length = length * 10 + static_cast<std::uint64_t>(trailer[i] - '0');
  }
  // The second test keeps start from wrapping: with fileSize 100, a length of 68 gives start 0 and
  // a length of 69 is refused.
  if (length > kMaxBlockSize || length > fileSize - kTrailerSize) {
    *error = "behaviour block length is out of range";
    return std::nullopt;
  }
  const std::uint64_t start = fileSize - kTrailerSize - length;
  std::string text;
  if (!ReadAt(in, start, static_cast<std::size_t>(length), &text)) {
    *error = "behaviour block cannot be read";
    return std::nullopt;
  }
  return std::make_pair(std::move(text), start);
}

}  // namespace

std::optional<nlohmann::json> ReadBlock(const fs::path& file, std::string* error) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  std::ifstream in(file, std::ios::binary);
  if (ec || !in) {
    *error = "cannot open " + file.string();
    return std::nullopt;
  }
  auto block = FindBlock(in, size, error);
  if (!block) return std::nullopt;
  auto json = nlohmann::json::parse(block->first, nullptr, false);
  if (json.is_discarded() || !json.is_object()) {
    *error = "behaviour block is not a JSON object";
    return std::nullopt;
  }
  return json;
}

std::optional<std::string> ReadImage(const fs::path& file, std::string* error) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  std::ifstream in(file, std::ios::binary);
  if (ec || !in) {
    *error = "cannot open " + file.string();
    return std::nullopt;
  }
  std::uint64_t imageSize = size;
  std::string ignored;
  if (auto block = FindBlock(in, size, &ignored)) {
    auto json = nlohmann::json::parse(block->first, nullptr, false);
    // Only an unsigned integer no larger than the block's start is used: for a 1000-byte file
    // whose block starts at 918, imageSize 900 yields the first 900 bytes, while a negative or
    // larger value falls back to the whole file.
    if (json.is_object() && json.contains("imageSize") && json["imageSize"].is_number_unsigned() &&
        json["imageSize"].get<std::uint64_t>() <= block->second) {
      imageSize = json["imageSize"].get<std::uint64_t>();
    }
  }
  in.clear();
  std::string image;
  if (!ReadAt(in, 0, static_cast<std::size_t>(imageSize), &image)) {
    *error = "cannot read " + file.string();
    return std::nullopt;
  }
  return image;
}

std::string MakeBlock(nlohmann::json behaviour, std::uint64_t imageSize) {
  behaviour["imageSize"] = imageSize;
  std::string text = behaviour.dump();
  char digits[17];
  // Zero-padded to 16 digits, with room for snprintf's terminating NUL, which append leaves out;
  // 42 bytes of JSON give "0000000000000042".
  std::snprintf(digits, sizeof digits, "%016llu", static_cast<unsigned long long>(text.size()));
  text.append(digits, 16);
  text.append(kTrailerMagic, 16);
  return text;
}

bool WriteStandin(const fs::path& out, const std::string& image, const nlohmann::json& behaviour, std::string* error) {
  {
    std::ofstream file(out, std::ios::binary | std::ios::trunc);
    const std::string block = MakeBlock(behaviour, image.size());
    file.write(image.data(), static_cast<std::streamsize>(image.size()));
    file.write(block.data(), static_cast<std::streamsize>(block.size()));
    // A failed open leaves the stream failed, so this one check catches that as well as any failed
    // write.
    if (!file.flush()) {
      *error = "cannot write " + out.string();
      return false;
    }
  }
  std::error_code ec;
  // With add, the existing permission bits stay and only the three execute bits are set.
  fs::permissions(out, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::add, ec);
  if (ec) {
    *error = "cannot mark " + out.string() + " executable: " + ec.message();
    return false;
  }
  return true;
}

}  // namespace standins
