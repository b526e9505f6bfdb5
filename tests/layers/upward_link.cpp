// A call into the component layer, declared by hand: only the link can refuse it.
#include <cstdint>
#include <string>

std::uint64_t ToUnsigned64(const std::wstring& text);

std::uint64_t OrvoLayerProbe() { return ToUnsigned64(L"1"); }
