/*
 * Implements a RegGetValue-style read on top of a host's two callbacks. It checks the flag
 * combination, opens the named subkey if there is one, and lets the host read the whole stored
 * value. It then shapes the data: REG_EXPAND_SZ is expanded to REG_SZ unless RRF_NOEXPAND is set,
 * and strings get a UTF-16 NUL if they lack one. Finally it checks the resulting type against the
 * RRF_RT_* restriction and copies into the caller's buffer. Once a value has been read and shaped,
 * type and size are reported even when the buffer is too small, so a caller can first query with a
 * null data pointer. One lambda applies RRF_ZEROONFAILURE to every failing exit.
 */
#include "platform/registry_value.h"

#include <cstring>
#include <cwchar>

#include "platform/text.h"

namespace platform {

namespace {

constexpr LONG Status(DWORD code) { return static_cast<LONG>(code); }

bool IsStringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// Whole UTF-16 units ending with a NUL unit.
std::string Terminated(std::string data) {
  // An odd trailing byte cannot form a UTF-16 unit, so it is dropped before the terminator test.
  if (data.size() % 2 != 0) data.pop_back();
  const std::size_t n = data.size();
  // A NUL unit is added only when the last whole unit is not already zero. For example, the 6
  // bytes "a\0b\0c\0" become 8, "a\0\0\0" stays 4, and empty data becomes "\0\0".
  if (n < 2 || data[n - 2] != 0 || data[n - 1] != 0) data.append(2, '\0');
  return data;
}

// The string up to its first NUL, expanded and terminated.
LONG Expanded(const RegistryValueHost& host, const std::string& data, std::string* result) {
  std::wstring text = Utf16LeToWide(Terminated(data));
  // Cuts the text at its first NUL, so anything after an embedded NUL is dropped and the host's
  // expand callback receives NUL-free text, as its contract requires.
  text.resize(std::wcslen(text.c_str()));
  std::wstring expanded;
  if (const LONG status = host.expand(text, &expanded)) return status;
  *result = WideToUtf16Le(expanded);
  // The terminating NUL unit is counted in the size later reported to the caller.
  result->append(2, '\0');
  return 0;
}

// An unlisted type maps to 0, which matches no flag bits and so always ends in the
// unsupported-type status.
DWORD RestrictionMask(DWORD type) {
  switch (type) {
    case REG_NONE: return RRF_RT_REG_NONE;
    case REG_SZ: return RRF_RT_REG_SZ;
    case REG_EXPAND_SZ: return RRF_RT_REG_EXPAND_SZ;
    case REG_MULTI_SZ: return RRF_RT_REG_MULTI_SZ;
    case REG_BINARY: return RRF_RT_REG_BINARY;
    case REG_DWORD: return RRF_RT_REG_DWORD;
    case REG_QWORD: return RRF_RT_REG_QWORD;
    default: return 0;
  }
}

}  // namespace

LONG GetRegistryValue(const RegistryValueHost& host, HKEY key, const wchar_t* subKey, const wchar_t* value,
                      DWORD flags, DWORD* type, void* data, DWORD* size) {
  if (data != nullptr && size == nullptr) return Status(win::kErrorInvalidParameter);
  // Expansion happens before the type check, so asking for REG_EXPAND_SZ only makes sense
  // together with RRF_NOEXPAND (or with any type).
  if ((flags & RRF_RT_REG_EXPAND_SZ) != 0 && (flags & RRF_NOEXPAND) == 0 &&
      (flags & RRF_RT_ANY) != RRF_RT_ANY) {
    return Status(win::kErrorInvalidParameter);
  }
  if ((flags & RRF_WOW64_MASK) == RRF_WOW64_MASK) return Status(win::kErrorInvalidParameter);
  // Captured before *size is overwritten near the end, so zeroing clears the caller's original
  // buffer length, not the needed size.
  const DWORD capacity = data != nullptr ? *size : 0;
  auto zeroOnFailure = [&](LONG status) {
    if (status != 0 && data != nullptr && (flags & RRF_ZEROONFAILURE) != 0) std::memset(data, 0, capacity);
    return status;
  };

  HKEY source = key;
  HKEY opened = nullptr;
  if (subKey != nullptr && *subKey != L'\0') {
    if (LONG status = RegOpenKeyEx(key, subKey, 0, KEY_QUERY_VALUE, &opened)) return zeroOnFailure(status);
    source = opened;
  }
  StoredRegistryValue stored;
  LONG status = host.read(source, value, &stored);
  // The subkey is closed before the status is checked, so a failed read still releases it.
  if (opened != nullptr) static_cast<void>(RegCloseKey(opened));
  if (status != 0) return zeroOnFailure(status);

  DWORD resultType = stored.type;
  std::string result;
  if (stored.type == REG_EXPAND_SZ && (flags & RRF_NOEXPAND) == 0) {
    // An expansion failure returns the host's status without reporting type or size.
    if (LONG expandStatus = Expanded(host, stored.data, &result)) return zeroOnFailure(expandStatus);
    resultType = REG_SZ;
  } else if (IsStringType(stored.type)) {
    result = Terminated(std::move(stored.data));
  } else {
    result = std::move(stored.data);
  }
  const auto needed = static_cast<DWORD>(result.size());

  if ((flags & RestrictionMask(resultType)) == 0) {
    status = Status(win::kErrorUnsupportedType);
  } else if (resultType == REG_BINARY &&
             (((flags & RRF_RT_ANY) == RRF_RT_DWORD && needed != 4) ||
              ((flags & RRF_RT_ANY) == RRF_RT_QWORD && needed != 8))) {
    // RRF_RT_DWORD and RRF_RT_QWORD also admit REG_BINARY, so binary data passes only with the
    // exact width. For example, 3 bytes under RRF_RT_DWORD give datatype mismatch.
    status = Status(win::kErrorDatatypeMismatch);
  } else if (data != nullptr) {
    // With a null data pointer this is a size query and the status stays 0. A short buffer gets
    // more-data status but still learns the needed size.
    if (capacity < needed) {
      status = Status(win::kErrorMoreData);
    } else if (needed != 0) {
      std::memcpy(data, result.data(), needed);
    }
  }
  if (type != nullptr) *type = resultType;
  if (size != nullptr) *size = needed;
  return zeroOnFailure(status);
}

}  // namespace platform
