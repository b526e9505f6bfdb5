// A locale file of the skin: the text table, then a lookup of an id it may hold.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "uiengine/text_table.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  uiengine::TextTable table;
  const bool loaded = table.Load(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!loaded && table.Size() != 0) __builtin_trap();  // a refused file leaves the table empty
  (void)table.Lookup(L"wnd_install");
  (void)table.Lookup(L"");
  return 0;
}
