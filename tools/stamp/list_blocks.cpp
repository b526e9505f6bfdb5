#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "config/payload.h"
#include "platform/hex.h"
#include "platform/utf8.h"
#include "tools/stamp/block_walk.h"
#include "tools/stamp/commands.h"
#include "tools/stamp/host_file.h"

namespace stamp {
namespace {

// The installer's verdict on a block whose digest matches: whether it reads it at all and
// whether it can apply it.
struct Verdict {
  bool accepted = false;  // read by the installer (it stops at the first block that is not)
  std::string text;
};

Verdict JsonVerdict(const FoundBlock& block) {
  if (!block.accepted()) return {false, "not valid JSON"};
  const nlohmann::json& document = block.document;
  if (!document.is_object()) {
    return {true, std::string("JSON ") + document.type_name() + ", not an object: the installer applies nothing from it"};
  }
  if (const std::string problem = config::ExternDocumentProblem(document); !problem.empty()) {
    return {true, "JSON object, but " + problem + ": the installer stops applying blocks there"};
  }
  return {true, "JSON object"};
}

// The text comes from the file and may hold anything: control characters (a terminal would
// act on escape sequences), bytes that are not UTF-8, and characters that reorder the text
// around them. Those are shown as \xNN (one per byte); line breaks and tabs stay.
std::string Printable(const std::string& text) {
  std::string out;
  auto escape = [&](std::size_t from, std::size_t count) {
    for (std::size_t i = from; i < from + count; ++i) {
      out += "\\x";
      platform::AppendHex(out, static_cast<unsigned char>(text[i]));
    }
  };
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      if ((lead < 0x20 && lead != '\n' && lead != '\t') || lead == 0x7F) {
        escape(i, 1);
      } else {
        out += static_cast<char>(lead);
      }
      ++i;
      continue;
    }
    const platform::utf8::Sequence sequence = platform::utf8::DecodeFirst(std::string_view(text).substr(i));
    if (sequence.length == 0) {
      escape(i, 1);
      ++i;
      continue;
    }
    const char32_t code = sequence.code;
    const bool hidden = code <= 0x9F || (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
    if (hidden) {
      escape(i, sequence.length);
    } else {
      out.append(text, i, sequence.length);
    }
    i += sequence.length;
  }
  return out;
}

void PrintIndented(const std::string& text, std::ostream& out) {
  const std::size_t end = text.find_last_not_of("\r\n") + 1;  // npos + 1 == 0: nothing but line ends
  const std::string shown = Printable(text.substr(0, end));
  out << "  ";
  for (const char c : shown) {
    out << c;
    if (c == '\n') out << "  ";
  }
  out << '\n';
}

}  // namespace

void ListBlocks(const std::string& executable, std::ostream& out) {
  const HostFile file = HostFile::OpenForReading(executable);
  const BlockWalk walk = WalkBlocks(file, WalkMode::AsInstaller);
  std::vector<Verdict> verdicts;
  std::size_t accepted = 0;
  for (const FoundBlock& block : walk.blocks) {
    verdicts.push_back(block.digestMatches ? JsonVerdict(block) : Verdict{});
    if (verdicts.back().accepted) ++accepted;
  }
  const std::size_t rejected = walk.blocks.size() - accepted;
  const std::string name = Printable(executable);
  if (accepted == 0) {
    out << name << ": no configuration blocks the installer accepts";
  } else {
    out << name << ": " << accepted << " block(s) the installer accepts, in file order; it applies "
        << "them in this order, so later blocks win";
  }
  if (rejected != 0) out << "; " << rejected << " rejected block(s) shown as well";
  out << '\n';
  int number = 0;
  for (std::size_t i = 0; i < walk.blocks.size(); ++i) {
    const FoundBlock& block = walk.blocks[i];
    out << "block " << ++number << ": offset " << block.offset << ", length " << block.length << ", digest ";
    if (block.digestMatches) {
      out << "ok, " << verdicts[i].text << (verdicts[i].accepted ? "" : ", rejected") << '\n';
    } else {
      out << "MISMATCH (header " << Printable(block.headerDigest) << ", data " << block.dataDigest
          << (block.terminatorZero ? "" : ", digest text not terminated by a 0 byte") << "), rejected\n";
    }
    PrintIndented(block.text, out);
    if (block.textTruncated) out << "  ... (cut short after " << kShownTextLimit << " bytes)\n";
  }
  out << "search ends: " << walk.endReason << '\n';
}

}  // namespace stamp
