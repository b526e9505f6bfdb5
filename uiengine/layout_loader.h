#pragma once
// Reads a layout (see README.md) into a window description and a control tree. Attributes
// are applied by name: a control's style first, then its own. An attribute a control does
// not know is ignored; a value it cannot read, an unknown element, an undeclared font or
// style, or a malformed document refuses the whole layout with a reason.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "uiengine/control.h"
#include "uiengine/geometry.h"
#include "uiengine/painter.h"

namespace uiengine {

struct LayoutDocument {
  Size size;
  std::optional<Rect> caption;
  Color bkColor;
  Color borderColor;
  int borderSize = 0;
  std::map<int, FontSpec> fonts;
  int defaultFont = -1;  // the font of controls without one: `default="true"`, else the first
  std::shared_ptr<Control> root;
};

// Makes the control for an element name the engine does not know; nullptr refuses it.
using ControlFactory = std::function<std::shared_ptr<Control>(std::string_view kind)>;

// nullopt with `error` set when the layout cannot be used.
std::optional<LayoutDocument> LoadLayout(std::string_view xml, std::string* error = nullptr,
                                         const ControlFactory& custom = nullptr);

}  // namespace uiengine
