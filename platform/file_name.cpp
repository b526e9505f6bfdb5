/*
 * Checks names that arrive from outside before they become part of a path. WhyNotARelativeFolder
 * splits a path at backslashes and hands each part to WhyNotAFileName. That function refuses a
 * name of dots only, then tests each character, then asks IsReservedDeviceName. The sentence for
 * the first rule broken is returned; nullopt means the name is allowed.
 */
#include "platform/file_name.h"

#include "platform/text.h"

namespace platform {

namespace {

// The base is the text before the first dot, with trailing blanks cut off: "Con .txt" becomes "Con
// ", then "con", which is reserved.
bool IsReservedDeviceName(std::wstring_view name) {
  // Windows maps these to devices whatever the extension, trailing spaces ignored.
  std::wstring_view base = name.substr(0, name.find(L'.'));
  while (!base.empty() && base.back() == L' ') base.remove_suffix(1);
  const std::wstring lower = AsciiLower(base);
  for (std::wstring_view device : {L"con", L"prn", L"aux", L"nul", L"conin$", L"conout$"}) {
    if (lower == device) return true;
  }
  // "com1.log" gives "com1", which has four letters and the digit 1, so it is refused; "com0" and
  // "com10" pass.
  if (lower.size() == 4 && (lower.starts_with(L"com") || lower.starts_with(L"lpt"))) {
    const wchar_t digit = lower[3];
    // The superscript digits count as well.
    return (digit >= L'1' && digit <= L'9') || digit == L'\u00B9' || digit == L'\u00B2' || digit == L'\u00B3';
  }
  return false;
}

}  // namespace

std::optional<std::wstring> WhyNotAFileName(std::wstring_view name) {
  if (name.empty()) return std::nullopt;
  // ".", ".." and "..." are all refused here; an empty name has already passed above.
  if (name.find_first_not_of(L'.') == std::wstring_view::npos) {
    return L"is made of dots only, which names a folder, not a file in it";
  }
  for (wchar_t c : name) {
    if (c == L'\\' || c == L'/') return L"holds a path separator";
    if (c == L':') return L"holds a colon, which names a drive or a stream";
    // This covers NUL, tab and the other characters below the blank.
    if (c < 0x20) return L"holds a control character";
    if (std::wstring_view(L"<>\"|?*").find(c) != std::wstring_view::npos) {
      return L"holds a character Windows does not allow in file names (<>\"|?*)";
    }
  }
  if (IsReservedDeviceName(name)) return L"is the name of a device";
  return std::nullopt;
}

std::optional<std::wstring> WhyNotARelativeFolder(std::wstring_view path) {
  if (path.empty()) return L"is empty";
  for (std::size_t start = 0;;) {
    const std::size_t end = path.find(L'\\', start);
    const std::wstring_view part = path.substr(start, end == std::wstring_view::npos ? path.npos : end - start);
    // "Engine\" gives the part after its backslash as empty, so the whole path is refused.
    if (part.empty()) return L"has an empty part (a leading, doubled or trailing backslash)";
    if (auto reason = WhyNotAFileName(part)) return *reason;
    // No backslash is left, so this was the last part and every part has passed.
    if (end == std::wstring_view::npos) return std::nullopt;
    start = end + 1;
  }
}

}  // namespace platform
