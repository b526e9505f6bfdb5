// UTF-8 on every host: what broken input decodes to, and what text that is no Unicode
// encodes to. Built for Linux and for Windows (UTF-16 wide strings).
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/hex.h"
#include "platform/text.h"
#include "platform/utf8.h"

namespace {

using platform::Utf8ToWide;
using platform::WideToUtf8;

// U+FFFD, the replacement character; {&R, 1} uses it as a one-element expected string.
constexpr char32_t R = 0xFFFD;

// Code points as this host's wide string.
std::wstring Wide(std::u32string_view codes) {
  // Expected values are written once, as code points. On a host with a 2-byte wchar_t, ToUtf16
  // splits each code point into UTF-16 units, so U+1F600 becomes two. On a host with a 4-byte
  // wchar_t, each code point is one element.
  std::wstring out;
  for (char32_t code : codes) {
    // if constexpr discards, at compile time, the branch that does not fit this host's wchar_t.
    if constexpr (sizeof(wchar_t) == 2) {
      platform::utf8::ToUtf16(code, [&out](char16_t unit) { out.push_back(static_cast<wchar_t>(unit)); });
    } else {
      out.push_back(static_cast<wchar_t>(code));
    }
  }
  return out;
}

struct DecodeCase {
  // bytes is the input and codes the code points its decoding must give; what labels failure
  // messages.
  const char* what;
  std::string_view bytes;
  std::u32string_view codes;
};

// One U+FFFD for each byte that begins no well-formed sequence; the next byte is read afresh.
const DecodeCase kDecodeCases[] = {
    {"empty", "", U""},
    {"ascii", "Az~", U"Az~"},
    {"nul kept", std::string_view("a\0b", 3), std::u32string_view(U"a\0b", 3)},
    {"two bytes", "\xC2\x80\xC3\xA9\xDF\xBF", U"\u0080\u00E9\u07FF"},
    {"three bytes", "\xE0\xA0\x80\xE4\xB8\xAD\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF", U"\u0800\u4E2D\uD7FF\uE000\uFFFF"},
    {"four bytes", "\xF0\x90\x80\x80\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF", U"\U00010000\U0001F600\U0010FFFF"},
    // Cut short.
    {"two-byte lead alone", "\xC3", {&R, 1}},
    {"three-byte lead and one", "\xE6\xB8", U"\uFFFD\uFFFD"},
    {"three-byte cut before ascii", "\xE6\xB8" "A", U"\uFFFD\uFFFDA"},
    {"four-byte cut", "\xF0\x9F\x98", U"\uFFFD\uFFFD\uFFFD"},
    {"four-byte cut before valid", "\xF0\x9F\x98\xC3\xA9", U"\uFFFD\uFFFD\uFFFD\u00E9"},
    {"lead before lead", "\xC3\xC3\xA9", U"\uFFFD\u00E9"},
    {"three-byte lead before a character", "\xE6\xE6\xB8\xB8", U"\uFFFD\u6E38"},
    // Overlong forms.
    {"overlong nul", "\xC0\x80", U"\uFFFD\uFFFD"},
    {"overlong C1", "\xC1\xBF", U"\uFFFD\uFFFD"},
    {"overlong slash", "\xE0\x80\xAF", U"\uFFFD\uFFFD\uFFFD"},
    {"overlong three bytes", "\xE0\x9F\xBF", U"\uFFFD\uFFFD\uFFFD"},
    {"overlong four bytes", "\xF0\x8F\xBF\xBF", U"\uFFFD\uFFFD\uFFFD\uFFFD"},
    // Surrogates.
    {"high surrogate", "\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},
    {"low surrogate", "\xED\xBF\xBF", U"\uFFFD\uFFFD\uFFFD"},
    {"surrogate pair spelled out", "\xED\xA0\xBD\xED\xB8\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
    // Past U+10FFFF.
    {"just past the last", "\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"F5 lead", "\xF5\x80\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"F7 lead", "\xF7\xBF\xBF\xBF", U"\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"five bytes", "\xF8\x88\x80\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"six bytes", "\xFC\x84\x80\x80\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
    // Stray bytes.
    {"continuation alone", "\x80", {&R, 1}},
    {"continuations between letters", "A\x80\xBF" "B", U"A\uFFFD\uFFFDB"},
    {"continuation after a character", "\xC3\xA9\xA9", U"\u00E9\uFFFD"},
    {"FE and FF", "a\xFE\xFF" "b", U"a\uFFFD\uFFFDb"},
};

// One U+FFFD is produced for each byte that starts no well-formed sequence, and decoding starts
// afresh at the next byte. E6 E6 B8 B8 thus gives U+FFFD then U+6E38, since the first E6 is
// followed by another lead byte. E0 80 AF gives three replacements, since 80 cannot follow E0 and
// each continuation byte then stands alone.
TEST(Utf8, BrokenInputBecomesOneReplacementPerByte) {
  for (const DecodeCase& c : kDecodeCases) {
    // Upper-case hex, separated by spaces, used only in the failure message.
    const std::string bytes = platform::HexEncode(c.bytes, platform::HexCase::kUpper, " ");
    EXPECT_EQ(Utf8ToWide(c.bytes), Wide(c.codes)) << c.what << ": " << bytes;
    // Input counts as valid exactly when its expected decoding holds no U+FFFD, so "empty" and
    // "nul kept" must be valid.
    EXPECT_EQ(platform::IsValidUtf8(c.bytes), c.codes.find(R) == std::u32string_view::npos) << c.what << ": " << bytes;
  }
}

TEST(Utf8, ValidTextRoundTrips) {
  for (const DecodeCase& c : kDecodeCases) {
    // Broken input is skipped because its replacements no longer say which bytes they stood for.
    if (!platform::IsValidUtf8(c.bytes)) continue;
    EXPECT_EQ(WideToUtf8(Utf8ToWide(c.bytes)), c.bytes) << c.what;
  }
}

TEST(Utf8, TextThatIsNoUnicodeEncodesAsReplacement) {
  struct Case {
    const char* what;
    std::wstring text;
    std::string_view bytes;
  };
  // The UTF-8 bytes of U+FFFD.
  const std::string_view kReplacement = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"lone high surrogate", {L'a', static_cast<wchar_t>(0xD800), L'b'}, "a\xEF\xBF\xBD" "b"},
      {"lone low surrogate", {static_cast<wchar_t>(0xDC00)}, kReplacement},
      {"low before high", {static_cast<wchar_t>(0xDC00), static_cast<wchar_t>(0xD800)}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"high at the end", {L'x', static_cast<wchar_t>(0xDBFF)}, "x\xEF\xBF\xBD"},
      {"nul kept", std::wstring(L"\0x", 2), std::string_view("\0x", 2)},
      {"a character", Wide(U"\U0001F600"), "\xF0\x9F\x98\x80"},
  };
  // Each unpaired surrogate becomes one U+FFFD. An embedded NUL is kept because the wstring
  // carries its own length.
  for (const Case& c : cases) EXPECT_EQ(WideToUtf8(c.text), c.bytes) << c.what;
  if constexpr (sizeof(wchar_t) == 2) {
    // A pair is one character where wide strings are UTF-16.
    EXPECT_EQ(WideToUtf8(std::wstring{static_cast<wchar_t>(0xD83D), static_cast<wchar_t>(0xDE00)}), "\xF0\x9F\x98\x80");
  } else {
    // Where they are UTF-32, surrogates and values past U+10FFFF are never characters.
    EXPECT_EQ(WideToUtf8(std::wstring{static_cast<wchar_t>(0xD83D), static_cast<wchar_t>(0xDE00)}), "\xEF\xBF\xBD\xEF\xBF\xBD");
    // 0x110000 is one past U+10FFFF, the last code point.
    EXPECT_EQ(WideToUtf8(std::wstring{static_cast<wchar_t>(0x110000)}), kReplacement);
    // -1 converted to a 4-byte wchar_t is no code point either, whether wchar_t is signed or not.
    EXPECT_EQ(WideToUtf8(std::wstring{static_cast<wchar_t>(-1)}), kReplacement);
  }
}

}  // namespace
