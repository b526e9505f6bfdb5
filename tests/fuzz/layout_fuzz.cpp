// A window layout: read into controls, then laid out as the window does before painting.
// Elements named "Custom" stand for the installer's own controls.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "uiengine/control.h"
#include "uiengine/layout_loader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string error;
  auto document = uiengine::LoadLayout(
      std::string_view(reinterpret_cast<const char*>(data), size), &error,
      [](std::string_view kind) -> std::shared_ptr<uiengine::Control> {
        if (kind == "Custom") return std::make_shared<uiengine::Control>();
        return nullptr;
      });
  if (!document) {
    if (error.empty()) __builtin_trap();  // a refusal always gives its reason
    return 0;
  }
  if (!document->root) __builtin_trap();
  const uiengine::Rect& pad = document->root->Padding();
  document->root->SetPos(uiengine::Rect{pad.left, pad.top, document->size.width - pad.right,
                                        document->size.height - pad.bottom});
  return 0;
}
