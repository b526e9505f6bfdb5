#include "platform/win32/windows_api.h"
#include "platform/win32/system_library.h"

#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/registry_value.h"

// Every call forwards to ADVAPI32's wide function (RegGetValue is made from them, see
// platform/registry_value.h). The installer is a 32-bit program that always works in the
// 32-bit view of the registry, so KEY_WOW64_32KEY is added to every access mask (and the
// 64-bit view flag dropped). The platform's key values are the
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

// The whole data of a value, however large; it may change between the size query and the
// read, so the read repeats until the data fits.
LONG ReadWholeValue(HKEY key, const wchar_t* name, StoredRegistryValue* value) {
  constexpr ::DWORD kLimit = 64u << 20;
  ::DWORD want = 256;
  for (;;) {
    value->data.resize(want);
    ::DWORD got = want;
    ::DWORD type = REG_NONE;
    const ::LONG status =
        ::RegQueryValueExW(Native(key), name, nullptr, &type, reinterpret_cast<BYTE*>(value->data.data()), &got);
    if (status == ERROR_SUCCESS) {
      value->data.resize(got);
      value->type = static_cast<DWORD>(type);
      return 0;
    }
    if (status != ERROR_MORE_DATA) return Status(status);
    if (want >= kLimit) return static_cast<LONG>(win::kErrorNotEnoughMemory);
    want = got > want ? got : want * 2;
  }
}

LONG ExpandEnvironment(const std::wstring& text, std::wstring* expanded) {
  std::wstring out(text.size() + 64, L'\0');
  for (;;) {
    const ::DWORD length = ::ExpandEnvironmentStringsW(text.c_str(), out.data(), static_cast<::DWORD>(out.size()));
    if (length == 0) return static_cast<LONG>(::GetLastError());
    if (length <= out.size()) {
      out.resize(length - 1);  // the terminator counted
      *expanded = std::move(out);
      return 0;
    }
    out.resize(length);
  }
}

constexpr RegistryValueHost kValueHost{ReadWholeValue, ExpandEnvironment};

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

LONG RegGetValue(HKEY key, const wchar_t* subKey, const wchar_t* value, DWORD flags, DWORD* type,
                 void* data, DWORD* size) {
  return GetRegistryValue(kValueHost, key, subKey, value, flags, type, data, size);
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
