#pragma once
// A zip archive held in memory: the skin package. Reads the central directory once; entries
// are stored (method 0) or deflated (method 8), with or without data descriptors, and are
// looked up by their exact forward-slash name. Anything damaged or hostile (offsets or sizes
// outside the buffer, an entry that inflates past its stated size or to a different CRC,
// encryption, another method, zip64) is refused with a reason, never read past.
//
// Threads: a const archive may be read from several threads at once.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace uiengine {

class ZipArchive {
 public:
  // The bytes are not copied: they must outlive the archive (a resource of the executable
  // does). nullopt with `error` set when the central directory cannot be read.
  static std::optional<ZipArchive> Open(std::span<const std::uint8_t> bytes, std::string* error = nullptr);

  bool Contains(std::string_view name) const;
  // The entry's bytes; nullopt with `error` set when it is absent or cannot be read whole.
  std::optional<std::vector<std::uint8_t>> Read(std::string_view name, std::string* error = nullptr) const;
  // Entry names in central-directory order.
  std::vector<std::string> Names() const;

 private:
  struct Entry {
    std::string name;
    std::uint16_t method = 0;
    std::uint16_t flags = 0;
    std::uint32_t crc = 0;
    std::uint32_t compressedSize = 0;
    std::uint32_t size = 0;
    std::uint32_t localHeaderOffset = 0;
  };
  std::span<const std::uint8_t> bytes_;
  std::vector<Entry> entries_;
  // Indices into entries_ sorted by name, one per name: the first of duplicates.
  std::vector<std::size_t> byName_;

  const Entry* Find(std::string_view name) const;
};

}  // namespace uiengine
