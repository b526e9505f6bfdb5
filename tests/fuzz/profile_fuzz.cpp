// The machine-id profile file, which anything on the machine may have written: a section
// and key to ask for, a buffer size, then the profile's bytes.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "report/private_profile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string section = input.ConsumeRandomLengthString(64);
  const std::string key = input.ConsumeRandomLengthString(64);
  const std::size_t bufferSize = input.ConsumeIntegralInRange<std::size_t>(0, 300);
  const KDMacID::PrivateProfile profile(input.ConsumeRemainingBytesAsString());

  const std::string value = profile.GetString(section, key, "fallback", bufferSize);
  if (bufferSize == 0 ? !value.empty() : value.size() >= bufferSize) __builtin_trap();
  if (value.find('\0') != std::string::npos) __builtin_trap();
  (void)profile.GetInt(section, key, -7);
  return 0;
}
