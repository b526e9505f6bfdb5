#pragma once
// The text table: locale texts by id, filled from a locale file
//   <Locale><Text id="wnd_install" value="Install"/>...</Locale>
// Element and attribute names are matched without regard to case; an entry without both
// attributes is ignored; a later entry with the same id replaces the earlier one.
//
// Threads: filled before the windows exist, then only read, on the window thread.
#include <map>
#include <string>
#include <string_view>

namespace uiengine {

class TextTable {
 public:
  // Replaces the table with the entries of `xml` (UTF-8). False, with the table left empty,
  // when the text is not well-formed XML or its root element is not Locale.
  bool Load(std::string_view xml);
  void Clear() { texts_.clear(); }
  // The text of `id`; the id itself when the table lacks it; "" for an empty id.
  std::wstring Lookup(std::wstring_view id) const;
  std::size_t Size() const { return texts_.size(); }

 private:
  std::map<std::wstring, std::wstring, std::less<>> texts_;
};

}  // namespace uiengine
