#include "tools/stamp/block_walk.h"

#include <algorithm>
#include <array>
#include <istream>
#include <nlohmann/json.hpp>
#include <streambuf>

#include "config/extern_data.h"
#include "config/payload.h"
#include "platform/md5.h"

namespace stamp {
namespace {

// Digest over all L bytes and the text up to the first NUL, in bounded chunks so that a
// large L costs no more memory than a small one.
void ReadData(const HostFile& file, const config::ExternHeader& header, FoundBlock& block) {
  platform::Md5 md5;
  std::array<char, 64 * 1024> chunk{};
  bool textEnded = false;
  for (std::uint32_t done = 0; done < block.length;) {
    const auto size = static_cast<std::uint32_t>(std::min<std::size_t>(chunk.size(), block.length - done));
    file.ReadAt(block.offset + done, chunk.data(), size);
    md5.Update(chunk.data(), size);
    for (std::uint32_t i = 0; i < size && !textEnded; ++i) {
      if (chunk[i] == '\0') {
        textEnded = true;
        break;
      }
      ++block.textLength;
      if (block.text.size() < kShownTextLimit) {
        block.text.push_back(chunk[i]);
      } else {
        block.textTruncated = true;
      }
    }
    done += size;
  }
  block.dataDigest = platform::HexDigest(md5.Final());
  block.digestMatches = config::DigestMatches(header, block.dataDigest);
}

// A stretch of the file as a stream, read in chunks as the parser asks for it.
class FileRange : public std::streambuf {
 public:
  FileRange(const HostFile& file, std::uint64_t offset, std::uint64_t length)
      : file_(file), next_(offset), end_(offset + length) {}

 private:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (next_ == end_) return traits_type::eof();
    const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(chunk_.size(), end_ - next_));
    file_.ReadAt(next_, chunk_.data(), size);
    next_ += size;
    setg(chunk_.data(), chunk_.data(), chunk_.data() + size);
    return traits_type::to_int_type(*gptr());
  }

  const HostFile& file_;
  std::uint64_t next_;
  std::uint64_t end_;
  std::array<char, 64 * 1024> chunk_{};
};

// Whether a key of a top-level object is one the installer reads: every known key refuses
// null, so only a known key makes {key: null} a problem.
bool IsKnownKey(const std::string& key) {
  return !config::ExternDocumentProblem(nlohmann::json::object({{key, nullptr}})).empty();
}

// Parses the block's text with the installer's parser and rules (the text up to the first
// NUL, strict: nothing may follow the value), keeping only what decides the installer's
// verdict: the type of the value and, in an object, the known keys with their values,
// strings emptied and nested containers left empty (only their type matters to it).
void ParseAsInstaller(const HostFile& file, FoundBlock& block) {
  FileRange range(file, block.offset, block.textLength);
  std::istream in(&range);
  bool topIsObject = false;
  const nlohmann::json::parser_callback_t keep = [&](int depth, nlohmann::json::parse_event_t event,
                                                     nlohmann::json& parsed) {
    using Event = nlohmann::json::parse_event_t;
    if (event == Event::key) return depth == 1 && topIsObject && IsKnownKey(parsed.get_ref<const std::string&>());
    if (depth == 0 && event == Event::object_start) topIsObject = true;
    if (parsed.is_string()) parsed = std::string();
    return depth == 0 || (depth == 1 && topIsObject);
  };
  block.document = nlohmann::json::parse(in, keep, /*allow_exceptions=*/false);
  block.isJson = !block.document.is_discarded();
}

std::string At(std::uint64_t offset) { return "offset " + std::to_string(offset); }

}  // namespace

BlockWalk WalkBlocks(const HostFile& file, WalkMode mode) {
  BlockWalk walk;
  std::uint64_t position = file.Size();
  for (;;) {
    walk.endOffset = position;
    if (position < config::kExternHeaderSize) {
      walk.endReason = "no room for a block header in the " + std::to_string(position) + " bytes before " +
                       At(position);
      break;
    }
    const std::uint64_t headerAt = position - config::kExternHeaderSize;
    std::array<std::uint8_t, config::kExternHeaderSize> bytes{};
    file.ReadAt(headerAt, bytes.data(), bytes.size());
    const config::ExternHeader header = config::ParseExternHeader(bytes);
    if (header.magic != config::kExternMagic || header.length == 0) {
      walk.endReason = "no block header at " + At(headerAt);
      break;
    }
    if (header.length > headerAt) {
      walk.endReason = "the header at " + At(headerAt) + " claims " + std::to_string(header.length) +
                       " data bytes, more than the " + std::to_string(headerAt) + " bytes in front of it";
      break;
    }
    FoundBlock block;
    block.offset = headerAt - header.length;
    block.length = header.length;
    block.headerDigest = header.digest;
    block.terminatorZero = header.terminator == 0;
    ReadData(file, header, block);
    const bool digestMatches = block.digestMatches;
    bool isJson = true;
    if (mode == WalkMode::AsInstaller && digestMatches) {
      ParseAsInstaller(file, block);
      isJson = block.isJson;
    }
    walk.blocks.push_back(std::move(block));
    position = walk.blocks.back().offset;
    if (mode == WalkMode::AsInstaller && !digestMatches) {
      walk.endOffset = position;
      walk.endReason = "the block at " + At(position) +
                       " does not match its digest; the installer ignores it and everything before it";
      break;
    }
    if (!isJson) {
      walk.endOffset = position;
      walk.endReason = "the block at " + At(position) +
                       " is not valid JSON; the installer stops there and reads nothing before it";
      break;
    }
  }
  std::reverse(walk.blocks.begin(), walk.blocks.end());
  return walk;
}

}  // namespace stamp
