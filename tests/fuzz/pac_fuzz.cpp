// A proxy auto-config script (they often come over plain HTTP) as the transport reads it.
// Every proxy of an answer is a non-empty, blank-free piece of the script; on scripts short
// enough for their recursion, the regular expressions the scanner replaced read the same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/pac_script.h"
#include "tests/net/pac_patterns.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view script(reinterpret_cast<const char*>(data), size);
  const auto answer = platform::ParsePacProxy(script);
  if (answer) {
    for (const auto& proxy : *answer) {
      if (proxy.empty() || proxy.find_first_of(" \t\n\v\f\r;") != std::string::npos ||
          script.find(proxy) == std::string_view::npos) {
        __builtin_trap();
      }
    }
  }
  if (size <= 256 && answer != orvo::test::ReadPacWithPatterns(std::string(script))) __builtin_trap();
  return 0;
}
