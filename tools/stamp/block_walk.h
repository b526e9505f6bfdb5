#pragma once
// Finding the extern data blocks at the end of a file the way the installer does: the
// header in the last 40 bytes, its L data bytes in front of it, the previous block's header
// in front of those, and so on. Only positioned reads; the file is never read as a whole.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tools/stamp/host_file.h"

namespace stamp {

struct FoundBlock {
  std::uint64_t offset = 0;  // of the data; the header follows the L data bytes
  std::uint32_t length = 0;  // L
  std::string headerDigest;
  std::string dataDigest;  // lowercase
  bool terminatorZero = false;
  // The digests agree and the digest text is terminated: what the installer accepts.
  bool digestMatches = false;
  std::uint32_t textLength = 0;  // the data up to its first NUL: what the installer parses
  std::string text;  // the first kShownTextLimit bytes of that text, for display
  bool textTruncated = false;
  // Walking AsInstaller, for a block whose digest matches: whether the installer's parser
  // takes the whole text (no matter how long), and if so the document reduced to what
  // decides how the installer treats it: its type and, for an object, the keys the
  // installer knows (a nested array or object emptied). Reading the text costs memory for
  // its longest string only.
  bool isJson = false;
  nlohmann::json document;
  // Read by the installer: the digest matches and the text is JSON.
  bool accepted() const { return digestMatches && isJson; }
};

inline constexpr std::size_t kShownTextLimit = 1 << 20;

enum class WalkMode {
  // Ends where the installer ends: at a digest mismatch or a text that is not JSON, after
  // reporting that block. Parses every text whose digest matches.
  AsInstaller,
  // Follows the headers only, to learn which trailing bytes are blocks at all.
  Structure,
};

struct BlockWalk {
  std::vector<FoundBlock> blocks;  // file order: the block nearest the end last
  std::uint64_t endOffset = 0;     // where the walk stopped (the start of the earliest block)
  std::string endReason;           // why nothing before endOffset counts, in words
};

BlockWalk WalkBlocks(const HostFile& file, WalkMode mode);

}  // namespace stamp
