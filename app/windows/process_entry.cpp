// The executable's entry point, ahead of the C run-time's: the DLL search is restricted to
// System32 before any static constructor runs and before any delay-loaded DLL is loaded.
#include "platform/win32/system_library.h"

// mingw-w64's entry for a GUI program: starts the C run-time, then calls main.
extern "C" int WinMainCRTStartup();

// The system may enter with a stack aligned to 4 bytes only.
extern "C" __attribute__((force_align_arg_pointer)) int OrvoProcessEntry() {
  platform::RestrictDllSearch();
  return WinMainCRTStartup();
}
