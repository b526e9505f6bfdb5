#pragma once
// RegGetValue over a host's own reading of whole values: the flag checks, the subkey, the
// terminated or expanded string, the type restriction and the copy to the caller, written
// once for both hosts. Windows does not use RegGetValueW itself: Wine's (and older
// Windows') hands back a string stored without its terminator as it is.
#include <string>

#include "platform/registry.h"

namespace platform {

struct StoredRegistryValue {
  DWORD type = REG_NONE;
  std::string data;  // exactly as stored
};

struct RegistryValueHost {
  // The type and whole data of the value `name` of `key`, through a handle that must allow
  // KEY_QUERY_VALUE.
  LONG (*read)(HKEY key, const wchar_t* name, StoredRegistryValue* value);
  // ExpandEnvironmentStrings of `text`, which holds no NUL.
  LONG (*expand)(const std::wstring& text, std::wstring* expanded);
};

// RegGetValue (platform/registry.h) with `host`'s reading and expansion.
LONG GetRegistryValue(const RegistryValueHost& host, HKEY key, const wchar_t* subKey, const wchar_t* value,
                      DWORD flags, DWORD* type, void* data, DWORD* size);

}  // namespace platform
