#include <cstddef>
#include <string>
#include <string_view>

#include "component/component_log.h"
#include "component/manifest.h"
#include "component/pipeline.h"
#include "config/global_config.h"
#include "platform/text.h"

// "ChannelRange" is matched by hand with the leftmost-match semantics of the ECMAScript
// patterns "([0-9]+)-([0-9]+)" and "([0-9]+)": one linear pass each, whatever the text. A
// regex engine that recurses per character would overflow the stack on long digit runs.

namespace {

constexpr const char* kModule = "Component";
constexpr const char* kFile = "component";
constexpr const char* kFunction = "CMainWnd::ParseChannelComponent";

bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

std::size_t DigitRunEnd(std::wstring_view text, std::size_t at) {
  while (at < text.size() && IsDigit(text[at])) ++at;
  return at;
}

struct RangeMatch {
  std::size_t begin, end;  // the whole match
  std::wstring low, high;
};

// The next range match at or after `from`. A digit run can only start a match at its first
// digit: starting later reaches the same end, so the same hyphen or none.
std::optional<RangeMatch> NextRange(std::wstring_view text, std::size_t from) {
  std::size_t at = from;
  while (at < text.size()) {
    if (!IsDigit(text[at])) {
      ++at;
      continue;
    }
    const std::size_t lowEnd = DigitRunEnd(text, at);
    if (lowEnd + 1 < text.size() && text[lowEnd] == L'-' && IsDigit(text[lowEnd + 1])) {
      const std::size_t highEnd = DigitRunEnd(text, lowEnd + 1);
      return RangeMatch{at, highEnd, std::wstring(text.substr(at, lowEnd - at)),
                        std::wstring(text.substr(lowEnd + 1, highEnd - lowEnd - 1))};
    }
    at = lowEnd;
  }
  return std::nullopt;
}

}  // namespace

bool ComponentPipeline::ParseChannelComponent(const XmlNode& otherConfig) {
  for (const XmlNode& set : otherConfig.Children()) {
    if (!platform::EqualsNoCase(set.Name(), L"ChannelComponents")) continue;
    const std::wstring text = set.Attribute(L"ChannelRange");
    std::wstring rest;  // the text with every range match removed
    std::size_t kept = 0;
    // Applying a set again gives the same map: a set that names the supply id several times
    // is read once (and logged once per match, as if applied each time). Every number is
    // still converted, so a bad one raises as before.
    std::size_t named = 0;
    for (auto match = NextRange(text, 0); match; match = NextRange(text, match->end)) {
      const std::uint64_t low = ToUnsigned64(match->low);
      const std::uint64_t high = ToUnsigned64(match->high);
      const std::uint64_t supplyid = config_.supplyid;
      if (low <= supplyid && supplyid <= high) ++named;
      rest.append(text, kept, match->begin - kept);
      kept = match->end;
    }
    rest.append(text, kept);
    for (std::size_t at = 0; at < rest.size();) {
      if (!IsDigit(rest[at])) {
        ++at;
        continue;
      }
      const std::size_t end = DigitRunEnd(rest, at);
      if (ToUnsigned64(rest.substr(at, end - at)) == config_.supplyid) ++named;
      at = end;
    }
    if (named > 0) ApplyChannelSet(set, named);
  }
  return true;
}

void ComponentPipeline::ApplyChannelSet(const XmlNode& channelComponents, std::size_t times) {
  std::map<std::int32_t, ComponentInfo> components;
  const std::vector<XmlNode> children = channelComponents.Children();
  for (const XmlNode& child : children) {
    if (platform::EqualsNoCase(child.Name(), L"Item")) components.insert(ReadItem(child));
  }
  channelComponents_ = std::move(components);
  for (std::size_t i = 0; i < times; ++i) {
    COMPONENT_LOG(kLogInfo, kModule, kFile, kFunction)
        << "get channel: " << config_.supplyid << " " << children.size() << " components.";
  }
}
