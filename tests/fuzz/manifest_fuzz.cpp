// The component manifest as downloaded, then the channel's choice of variants and the
// need-install list. The first four bytes (little-endian) are the channel's supply id, the
// rest is the manifest file. A bad number raises std::invalid_argument or std::out_of_range,
// which the installation job turns into a failure: that is an outcome, anything else is not.
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "component/component_info.h"
#include "component/manifest.h"
#include "component/pipeline.h"
#include "config/global_config.h"
#include "tests/fuzz/fuzz_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  static GlobalConfig settings = [] {
    GlobalConfig c = GlobalConfig::MakeDefaultsForTesting();
    for (const KnownComponent& component : KnownComponents()) c.*component.enabled = true;
    return c;
  }();
  settings.supplyid = static_cast<std::uint32_t>(data[0] | data[1] << 8 | data[2] << 16) |
                      static_cast<std::uint32_t>(data[3]) << 24;
  const std::wstring path = orvo::fuzz::WriteInPrefix(L"component.xml", data + 4, size - 4);

  ComponentPipeline pipeline(settings);
  try {
    if (pipeline.ParseComponentXml(path)) pipeline.GetNeedInstallComponentItems();
  } catch (const std::logic_error&) {
  }
  return 0;
}
