// The configuration blocks at the end of the installer's own file: read back to front and
// applied to the configuration. The first byte chooses the input's form: odd, the rest is
// the file as it is (headers, lengths and digests all fuzzed); even, the rest is a list of
// JSON texts separated by 0x1E, each stamped as a real block behind a few bytes of program,
// so that the documents get past the digest check.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "config/extern_data.h"
#include "config/global_config.h"
#include "config/payload.h"
#include "tests/fuzz/fuzz_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool raw = (data[0] & 1) != 0;
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::wstring path;
  if (raw) {
    path = orvo::fuzz::WriteInPrefix(L"installer.exe", data + 1, size - 1);
  } else {
    std::string file = "MZ\x90";
    for (std::size_t begin = 0;;) {
      const std::size_t end = rest.find('\x1e', begin);
      file += config::BuildExternBlock(rest.substr(begin, end - begin));
      if (end == std::string_view::npos) break;
      begin = end + 1;
    }
    path = orvo::fuzz::WriteInPrefix(L"installer.exe", reinterpret_cast<const std::uint8_t*>(file.data()),
                                     file.size());
  }

  bool sizeKnown = false;
  const auto documents = config::ReadExternDocuments(path, &sizeKnown);
  if (!sizeKnown) __builtin_trap();  // the file was just written
  for (const auto& document : documents) (void)config::ExternDocumentProblem(document);
  GlobalConfig settings = GlobalConfig::MakeDefaultsForTesting();
  config::ApplyExternDocuments(documents, settings);
  return 0;
}
