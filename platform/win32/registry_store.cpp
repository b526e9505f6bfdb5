#include "platform/win32/windows_api.h"
#include "platform/win32/system_library.h"

#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry.h"

// Every call forwards to ADVAPI32's wide function (RegGetValue is made from them, see there). The installer is a 32-bit program that
// always works in the 32-bit view of the registry, so KEY_WOW64_32KEY is added to every
// access mask (and the 64-bit view flag dropped). The platform's key values are the
// system's: the predefined keys have the same numbers, and any other key is a handle the
// system gave out, so handles convert by reinterpret_cast.

namespace platform {

namespace {

::HKEY Native(HKEY key) { return reinterpret_cast<::HKEY>(key); }
HKEY FromNative(::HKEY key) { return reinterpret_cast<HKEY>(key); }

::REGSAM View32(REGSAM access) {
  return static_cast<::REGSAM>((access & ~KEY_WOW64_64KEY) | KEY_WOW64_32KEY);
}

LONG Status(::LONG status) { return static_cast<LONG>(status); }

// The system functions refuse a null subkey name where the platform's take it as "this key".
const wchar_t* SubKeyName(const wchar_t* subKey) { return subKey != nullptr ? subKey : L""; }

// An optional DWORD out-parameter: platform::DWORD and the system's DWORD have the same
// size but are distinct types, so values pass through a local of the system's type.
class DwordOut {
 public:
  explicit DwordOut(DWORD* target) : target_(target), value_(target != nullptr ? *target : 0) {}
  ::DWORD* get() { return target_ != nullptr ? &value_ : nullptr; }
  void Store() {
    if (target_ != nullptr) *target_ = static_cast<DWORD>(value_);
  }

 private:
  DWORD* target_;
  ::DWORD value_;
};

// Owner of a key this file opened for its own use.
class OwnedKey {
 public:
  explicit OwnedKey(::HKEY key) : key_(key) {}
  ~OwnedKey() { ::RegCloseKey(key_); }
  OwnedKey(const OwnedKey&) = delete;
  OwnedKey& operator=(const OwnedKey&) = delete;

 private:
  ::HKEY key_;
};

// The whole data of a value, however large; it may change between the size query and the
// read, so the read repeats until the data fits.
LONG ReadWholeValue(::HKEY key, const wchar_t* name, ::DWORD* type, std::vector<BYTE>* bytes) {
  constexpr ::DWORD kLimit = 64u << 20;
  ::DWORD want = 256;
  for (;;) {
    bytes->resize(want);
    ::DWORD got = want;
    const ::LONG status = ::RegQueryValueExW(key, name, nullptr, type, bytes->data(), &got);
    if (status == ERROR_SUCCESS) {
      bytes->resize(got);
      return 0;
    }
    if (status != ERROR_MORE_DATA) return Status(status);
    if (want >= kLimit) return static_cast<LONG>(win::kErrorNotEnoughMemory);
    want = got > want ? got : want * 2;
  }
}

// A whole number of UTF-16 units ending with a NUL unit.
void Terminate(std::vector<BYTE>* bytes) {
  if (bytes->size() % 2 != 0) bytes->pop_back();
  const std::size_t n = bytes->size();
  if (n < 2 || (*bytes)[n - 2] != 0 || (*bytes)[n - 1] != 0) bytes->insert(bytes->end(), 2, 0);
}

// ExpandEnvironmentStringsW of the string (up to its first NUL), terminated.
LONG Expand(std::vector<BYTE>* bytes) {
  Terminate(bytes);
  std::wstring source(bytes->size() / 2, L'\0');
  std::memcpy(source.data(), bytes->data(), source.size() * 2);
  std::wstring expanded(source.size() + 64, L'\0');
  for (;;) {
    const ::DWORD length = ::ExpandEnvironmentStringsW(source.c_str(), expanded.data(),
                                                       static_cast<::DWORD>(expanded.size()));
    if (length == 0) return static_cast<LONG>(::GetLastError());
    if (length <= expanded.size()) {
      bytes->resize(std::size_t{length} * 2);  // the terminator included
      std::memcpy(bytes->data(), expanded.data(), bytes->size());
      return 0;
    }
    expanded.resize(length);
  }
}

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

using SystemDeleteKeyEx = ::LONG(WINAPI*)(::HKEY, const wchar_t*, ::REGSAM, ::DWORD);

// RegDeleteKeyExW is not in every ADVAPI32 (Windows XP lacks it): found at run time, so the
// program still starts there.
SystemDeleteKeyEx FindDeleteKeyEx() {
  static const SystemDeleteKeyEx proc = [] {
    HMODULE advapi = ::GetModuleHandleW(L"advapi32.dll");
    if (advapi == nullptr) advapi = LoadSystemLibrary(L"advapi32.dll");
    return advapi != nullptr
               ? reinterpret_cast<SystemDeleteKeyEx>(
                     reinterpret_cast<void (*)()>(::GetProcAddress(advapi, "RegDeleteKeyExW")))
               : nullptr;
  }();
  return proc;
}

}  // namespace

bool IsPredefinedKey(HKEY key) {
  for (HKEY predefined : {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS,
                          HKEY_PERFORMANCE_DATA, HKEY_CURRENT_CONFIG, HKEY_DYN_DATA,
                          HKEY_CURRENT_USER_LOCAL_SETTINGS, HKEY_PERFORMANCE_TEXT,
                          HKEY_PERFORMANCE_NLSTEXT}) {
    if (key == predefined) return true;
  }
  return false;
}

LONG RegOpenKeyEx(HKEY key, const wchar_t* subKey, DWORD options, REGSAM access, HKEY* result) {
  if (result == nullptr) return static_cast<LONG>(win::kErrorInvalidParameter);
  ::HKEY opened = nullptr;
  const ::LONG status = ::RegOpenKeyExW(Native(key), subKey, static_cast<::DWORD>(options), View32(access), &opened);
  *result = status == ERROR_SUCCESS ? FromNative(opened) : nullptr;
  return Status(status);
}

LONG RegCreateKeyEx(HKEY key, const wchar_t* subKey, DWORD options, REGSAM access, HKEY* result,
                    DWORD* disposition) {
  if (result == nullptr) return static_cast<LONG>(win::kErrorInvalidParameter);
  ::HKEY created = nullptr;
  ::DWORD how = 0;
  const ::LONG status = ::RegCreateKeyExW(Native(key), SubKeyName(subKey), 0, nullptr, static_cast<::DWORD>(options),
                                          View32(access), nullptr, &created, &how);
  if (status != ERROR_SUCCESS) return Status(status);
  *result = FromNative(created);
  if (disposition != nullptr) *disposition = static_cast<DWORD>(how);
  return 0;
}

LONG RegCloseKey(HKEY key) { return Status(::RegCloseKey(Native(key))); }

LONG RegQueryValueEx(HKEY key, const wchar_t* name, DWORD* type, BYTE* data, DWORD* size) {
  DwordOut typeOut(type);
  DwordOut sizeOut(size);
  const ::LONG status = ::RegQueryValueExW(Native(key), name, nullptr, typeOut.get(), data, sizeOut.get());
  typeOut.Store();
  sizeOut.Store();
  return Status(status);
}

// NT counts a terminator the caller left out of a string's size when one follows the data
// in memory. The bytes are to be stored exactly as given, so such data is passed as a copy
// followed by a unit that is not NUL.
LONG RegSetValueEx(HKEY key, const wchar_t* name, DWORD type, const BYTE* data, DWORD size) {
  const bool text = type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
  if (!text || data == nullptr || size == 0) {
    return Status(::RegSetValueExW(Native(key), name, 0, static_cast<::DWORD>(type), data, static_cast<::DWORD>(size)));
  }
  std::vector<BYTE> copy(data, data + size);
  copy.insert(copy.end(), 2 + size % 2, 0xFF);
  return Status(
      ::RegSetValueExW(Native(key), name, 0, static_cast<::DWORD>(type), copy.data(), static_cast<::DWORD>(size)));
}

// RegGetValueW of Wine (and of older Windows) hands back a string stored without its
// terminator as it is, where the contract promises the terminator: RegGetValue is made here
// from the calls below it, with RegGetValueW's checks, restrictions and expansion.
LONG RegGetValue(HKEY key, const wchar_t* subKey, const wchar_t* value, DWORD flags, DWORD* type,
                 void* data, DWORD* size) {
  if (data != nullptr && size == nullptr) return static_cast<LONG>(win::kErrorInvalidParameter);
  // Expansion comes before the type check, so REG_EXPAND_SZ alone needs RRF_NOEXPAND.
  if ((flags & RRF_RT_REG_EXPAND_SZ) != 0 && (flags & RRF_NOEXPAND) == 0 && (flags & RRF_RT_ANY) != RRF_RT_ANY) {
    return static_cast<LONG>(win::kErrorInvalidParameter);
  }
  if ((flags & RRF_WOW64_MASK) == RRF_WOW64_MASK) return static_cast<LONG>(win::kErrorInvalidParameter);
  const DWORD capacity = data != nullptr ? *size : 0;
  const auto zeroOnFailure = [&](LONG status) {
    if (status != 0 && data != nullptr && (flags & RRF_ZEROONFAILURE) != 0) std::memset(data, 0, capacity);
    return status;
  };

  std::optional<OwnedKey> opened;
  ::HKEY source = Native(key);
  if (subKey != nullptr && *subKey != L'\0') {
    ::HKEY sub = nullptr;
    const ::LONG status = ::RegOpenKeyExW(source, subKey, 0, View32(KEY_QUERY_VALUE), &sub);
    if (status != ERROR_SUCCESS) return zeroOnFailure(Status(status));
    opened.emplace(sub);
    source = sub;
  }
  ::DWORD storedType = REG_NONE;
  std::vector<BYTE> bytes;
  if (const LONG status = ReadWholeValue(source, value, &storedType, &bytes)) return zeroOnFailure(status);

  DWORD resultType = static_cast<DWORD>(storedType);
  const bool isText = storedType == REG_SZ || storedType == REG_EXPAND_SZ || storedType == REG_MULTI_SZ;
  if (storedType == REG_EXPAND_SZ && (flags & RRF_NOEXPAND) == 0) {
    if (const LONG status = Expand(&bytes)) return zeroOnFailure(status);
    resultType = REG_SZ;
  } else if (isText) {
    Terminate(&bytes);
  }
  const auto needed = static_cast<DWORD>(bytes.size());

  LONG status = 0;
  if ((flags & RestrictionMask(resultType)) == 0) {
    status = static_cast<LONG>(win::kErrorUnsupportedType);
  } else if (resultType == REG_BINARY && (((flags & RRF_RT_ANY) == RRF_RT_DWORD && needed != 4) ||
                                          ((flags & RRF_RT_ANY) == RRF_RT_QWORD && needed != 8))) {
    status = static_cast<LONG>(win::kErrorDatatypeMismatch);
  } else if (data != nullptr) {
    if (capacity < needed) {
      status = static_cast<LONG>(win::kErrorMoreData);
    } else if (needed != 0) {
      std::memcpy(data, bytes.data(), needed);
    }
  }
  if (type != nullptr) *type = resultType;
  if (size != nullptr) *size = needed;
  return zeroOnFailure(status);
}

LONG RegEnumKeyEx(HKEY key, DWORD index, wchar_t* name, DWORD* nameLength) {
  DwordOut lengthOut(nameLength);
  const ::LONG status = ::RegEnumKeyExW(Native(key), static_cast<::DWORD>(index), name, lengthOut.get(),
                                        nullptr, nullptr, nullptr, nullptr);
  lengthOut.Store();
  return Status(status);
}

LONG RegEnumValue(HKEY key, DWORD index, wchar_t* name, DWORD* nameLength, DWORD* type, BYTE* data,
                  DWORD* size) {
  DwordOut lengthOut(nameLength);
  DwordOut typeOut(type);
  DwordOut sizeOut(size);
  const ::LONG status = ::RegEnumValueW(Native(key), static_cast<::DWORD>(index), name, lengthOut.get(),
                                        nullptr, typeOut.get(), data, sizeOut.get());
  lengthOut.Store();
  typeOut.Store();
  sizeOut.Store();
  return Status(status);
}

LONG RegDeleteKeyEx(HKEY key, const wchar_t* subKey, REGSAM view, DWORD reserved) {
  SystemDeleteKeyEx deleteKeyEx = FindDeleteKeyEx();
  // Without RegDeleteKeyExW there is no 64-bit view to miss: RegDeleteKeyW is the same call.
  if (deleteKeyEx == nullptr) return RegDeleteKey(key, subKey);
  return Status(deleteKeyEx(Native(key), SubKeyName(subKey), View32(view), static_cast<::DWORD>(reserved)));
}

// A 32-bit process is redirected to the 32-bit view by the system itself.
LONG RegDeleteKey(HKEY key, const wchar_t* subKey) {
  return Status(::RegDeleteKeyW(Native(key), SubKeyName(subKey)));
}

LONG RegDeleteValue(HKEY key, const wchar_t* name) { return Status(::RegDeleteValueW(Native(key), name)); }

RegDeleteKeyExProc LookupRegDeleteKeyEx() { return FindDeleteKeyEx() != nullptr ? &RegDeleteKeyEx : nullptr; }

}  // namespace platform
