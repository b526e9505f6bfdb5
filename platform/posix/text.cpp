/*
 * Converts between wide strings and byte text: the locale's character set through iconv, and
 * UTF-16LE by hand. Decode and Encode skip iconv for pure ASCII; otherwise they take a descriptor
 * from a per-thread cache, grow the output on E2BIG and put U+FFFD for a byte that cannot be
 * decoded or '?' for a character that cannot be encoded. AnsiCharset reads the locale variables on
 * every call, and IsDbcsLeadByte picks its lead-byte ranges from that answer. The UTF-16 pair
 * joins surrogate pairs and keeps unpaired units, so UTF-16 data survives a round trip.
 */
#include "platform/text.h"

#include <iconv.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <utility>

namespace platform {

namespace {

// wchar_t is UTF-32 here; iconv calls it WCHAR_T.
constexpr const char* kWide = "WCHAR_T";

struct IconvCloser {
  void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};
using IconvPtr = std::unique_ptr<void, IconvCloser>;

// iconv_open is costly; every thread keeps its descriptors.
iconv_t Descriptor(const std::string& to, const std::string& from) {
  // Keyed by (to, from). A descriptor carries conversion state, so each thread has its own and the
  // cache needs no lock.
  thread_local std::map<std::pair<std::string, std::string>, IconvPtr> cache;
  auto key = std::make_pair(to, from);
  auto it = cache.find(key);
  if (it == cache.end()) {
    iconv_t cd = iconv_open(to.c_str(), from.c_str());
    // A character set iconv does not know is taken as Latin-1, which maps every byte.
    if (cd == reinterpret_cast<iconv_t>(-1)) {
      // The fallback keeps the direction: Latin-1 stands in on whichever side is not the wide one.
      cd = to == kWide ? iconv_open(kWide, "ISO-8859-1") : iconv_open("ISO-8859-1", kWide);
    }
    it = cache.emplace(std::move(key), IconvPtr(cd)).first;
  }
  // Null buffers reset the descriptor to its initial state, so whatever an earlier call left does
  // not carry into this one.
  iconv(static_cast<iconv_t>(it->second.get()), nullptr, nullptr, nullptr, nullptr);
  return static_cast<iconv_t>(it->second.get());
}

bool IsAscii(std::string_view text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

bool IsAscii(std::wstring_view text) {
  for (wchar_t c : text) {
    if (static_cast<std::uint32_t>(c) >= 0x80) return false;
  }
  return true;
}

std::wstring Decode(std::string_view bytes, const std::string& charset) {
  if (IsAscii(bytes)) return std::wstring(bytes.begin(), bytes.end());
  iconv_t cd = Descriptor(kWide, charset);
  std::wstring out;
  // This gives one wide character per input byte as a first guess; E2BIG grows it when that is too
  // small.
  out.resize(bytes.size());
  char* in = const_cast<char*>(bytes.data());
  std::size_t inLeft = bytes.size();
  std::size_t done = 0;
  while (inLeft > 0) {
    char* outPtr = reinterpret_cast<char*>(out.data() + done);
    std::size_t outLeft = (out.size() - done) * sizeof(wchar_t);
    std::size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    // iconv moved outPtr, so the count is recomputed from what is left: with out.size() 10 and
    // outLeft 12 bytes (3 wide characters), done is 7.
    done = out.size() - outLeft / sizeof(wchar_t);
    if (rc != static_cast<std::size_t>(-1)) break;
    if (errno == E2BIG) {
      // The +4 keeps each growth step at least four characters.
      out.resize(out.size() * 2 + 4);
    } else {  // EILSEQ or EINVAL: an undecodable byte or a cut sequence
      // Skips one byte, writes U+FFFD and resets the state. A sequence cut at the end of the input
      // gives EINVAL, and each of its bytes in turn becomes one U+FFFD.
      if (done == out.size()) out.resize(out.size() + 4);
      out[done++] = L'\xFFFD';
      ++in;
      --inLeft;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  out.resize(done);
  return out;
}

std::string Encode(std::wstring_view text, const std::string& charset) {
  if (IsAscii(text)) return std::string(text.begin(), text.end());
  iconv_t cd = Descriptor(charset, kWide);
  std::string out;
  // Four bytes per character covers UTF-8's longest sequence.
  out.resize(text.size() * 4 + 4);
  char* in = reinterpret_cast<char*>(const_cast<wchar_t*>(text.data()));
  std::size_t inLeft = text.size() * sizeof(wchar_t);
  std::size_t done = 0;
  while (inLeft > 0) {
    char* outPtr = out.data() + done;
    std::size_t outLeft = out.size() - done;
    std::size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    done = out.size() - outLeft;
    if (rc != static_cast<std::size_t>(-1)) break;
    if (errno == E2BIG) {
      out.resize(out.size() * 2);
    } else {  // a character the target cannot hold
      // Skips one whole wchar_t (four bytes of input), writes '?' and resets the state.
      if (done == out.size()) out.resize(out.size() + 4);
      out[done++] = '?';
      in += sizeof(wchar_t);
      inLeft -= sizeof(wchar_t);
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  out.resize(done);
  return out;
}

// "de_DE.UTF-8@euro" gives "UTF-8", "en_US.utf8" gives "UTF-8", "C" or "" gives ASCII, and a name
// with no dot such as "en_US" gives "UTF-8".
std::string CharsetFromLocaleName(std::string_view name) {
  auto dot = name.find('.');
  if (dot == std::string_view::npos) {
    if (name.empty() || name == "C" || name == "POSIX") return "ANSI_X3.4-1968";
    return "UTF-8";
  }
  auto charset = name.substr(dot + 1);
  charset = charset.substr(0, charset.find('@'));
  std::string result(charset);
  // glibc spells UTF-8 locales "utf8"; iconv wants "UTF-8".
  if (result == "utf8" || result == "UTF8") result = "UTF-8";
  return result;
}

}  // namespace

// The first variable that is set and not empty wins, in POSIX precedence order.
std::string AnsiCharset() {
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return CharsetFromLocaleName(value);
  }
  return CharsetFromLocaleName("C");
}

// The name is folded before matching: "euc-kr" becomes "EUCKR" and "Shift_JIS" becomes "SHIFTJIS".
// UTF-8 and single-byte sets fall through to false.
bool IsDbcsLeadByte(unsigned char byte) {
  // iconv and glibc spell one set several ways ("EUC-KR", "euckr", "BIG5-HKSCS").
  std::string name;
  for (char c : AnsiCharset()) {
    if (c == '-' || c == '_') continue;
    name.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  }
  auto in = [byte](unsigned lo, unsigned hi) { return byte >= lo && byte <= hi; };
  if (name == "GBK" || name == "CP936" || name == "GB18030" || name == "BIG5" || name == "BIG5HKSCS" ||
      name == "CP950" || name == "CP949" || name == "UHC") {
    return in(0x81, 0xFE);
  }
  if (name == "SJIS" || name == "SHIFTJIS" || name == "CP932" || name == "WINDOWS31J" || name == "MSKANJI") {
    return in(0x81, 0x9F) || in(0xE0, 0xFC);
  }
  if (name == "GB2312" || name == "EUCCN" || name == "EUCKR") return in(0xA1, 0xFE);
  if (name == "EUCJP") return byte == 0x8E || byte == 0x8F || in(0xA1, 0xFE);
  if (name == "EUCTW") return byte == 0x8E || in(0xA1, 0xFE);
  return false;
}

std::wstring AnsiToWide(std::string_view text) {
  if (IsAscii(text)) return std::wstring(text.begin(), text.end());
  return Decode(text, AnsiCharset());
}

std::string WideToAnsi(std::wstring_view text) {
  if (IsAscii(text)) return std::string(text.begin(), text.end());
  return Encode(text, AnsiCharset());
}

// Surrogate code units that do not form a pair are kept as they are in the wide string, so
// any UTF-16 data round-trips unchanged.
std::string WideToUtf16Le(std::wstring_view text) {
  // U+1F600 gives 0xF600 after the subtraction, so the high unit is 0xD800+0x3D=0xD83D and the low
  // unit is 0xDC00+0x200=0xDE00.
  std::string out;
  out.reserve(text.size() * 2);
  auto put = [&out](std::uint32_t unit) {
    out.push_back(static_cast<char>(unit & 0xFF));
    out.push_back(static_cast<char>(unit >> 8));
  };
  for (wchar_t c : text) {
    auto cp = static_cast<std::uint32_t>(c);
    if (cp > 0x10FFFF) cp = 0xFFFD;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      put(0xD800 + (cp >> 10));
      put(0xDC00 + (cp & 0x3FF));
    } else {
      put(cp);
    }
  }
  return out;
}

// An odd final byte is dropped. D83D followed by DE00 joins to 0x10000+(0x3D<<10)+0x200=0x1F600; a
// high surrogate with no low one after it is pushed as it stands.
std::wstring Utf16LeToWide(std::string_view bytes) {
  std::wstring out;
  out.reserve(bytes.size() / 2);
  auto unit = [&bytes](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[2 * i])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[2 * i + 1])) << 8;
  };
  const std::size_t units = bytes.size() / 2;
  for (std::size_t i = 0; i < units; ++i) {
    std::uint32_t u = unit(i);
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < units) {
      std::uint32_t low = unit(i + 1);
      if (low >= 0xDC00 && low < 0xE000) {
        out.push_back(static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00)));
        ++i;
        continue;
      }
    }
    out.push_back(static_cast<wchar_t>(u));
  }
  return out;
}

}  // namespace platform
