/*
 * Derives the OS version from the kernel release string that uname reports.
 */
#include "platform/os_version.h"

#include <sys/utsname.h>

namespace platform {

OsVersion GetOsVersion() {
  struct utsname name {};
  // A failed uname yields a default OsVersion.
  if (::uname(&name) != 0) return {};
  return ParseKernelRelease(name.release);
}

}  // namespace platform
