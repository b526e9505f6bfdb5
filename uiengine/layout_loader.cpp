/*
 * Reads layout XML into a LayoutDocument: window attributes, declared fonts, named styles and
 * exactly one tree of controls. Loader walks the root <Window> element's children in document
 * order, so a <Font> or <Style> must come before any control that uses it. Controls are built
 * recursively and every attribute goes through the control's SetAttribute. The first failure
 * records a message naming the element and stops the load. LoadLayout returns the document only
 * when the whole load succeeded, and otherwise hands back the message.
 */
#include "uiengine/layout_loader.h"

#include <utility>
#include <vector>

#include <pugixml.hpp>

namespace uiengine {
namespace {

// Joins the parts of a message. (GCC 12 warns falsely about "literal" + std::string.)
template <class... Parts>
std::string Message(const Parts&... parts) {
  std::string text;
  (text.append(parts), ...);
  return text;
}


using Attributes = std::vector<std::pair<std::string, std::string>>;

class Loader {
 public:
  Loader(LayoutDocument& doc, const ControlFactory& custom) : doc_(doc), custom_(custom) {}

  bool Load(std::string_view xml) {
    pugi::xml_document xmlDoc;
    // The buffer is parsed as UTF-8 whatever it declares; on failure pugixml supplies the byte
    // offset and a description.
    auto parsed = xmlDoc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!parsed) return Fail(std::string("not well-formed XML at byte ") + std::to_string(parsed.offset) + ": " +
                             parsed.description());
    pugi::xml_node window = xmlDoc.document_element();
    // document_element is the first element at top level, and its name must be exactly "Window".
    if (std::string_view(window.name()) != "Window") return Fail("the root element is not <Window>");
    if (!ReadWindow(window)) return false;
    for (pugi::xml_node node : window.children()) {
      if (node.type() != pugi::node_element) continue;
      std::string_view kind = node.name();
      if (kind == "Font") {
        if (!ReadFont(node)) return false;
      } else if (kind == "Style") {
        if (!ReadStyle(node)) return false;
      } else {
        // Any element other than Font or Style is taken as the single root control, so a second
        // such element is refused.
        if (doc_.root) return Fail("more than one root control (<" + std::string(kind) + ">)");
        doc_.root = Build(node);
        if (!doc_.root) return false;
      }
    }
    if (!doc_.root) return Fail("the window has no control");
    return true;
  }

  std::string error;

 private:
  bool Fail(std::string reason) {
    error = std::move(reason);
    return false;
  }

  bool ReadWindow(pugi::xml_node window) {
    auto size = ParseSize(window.attribute("size").as_string());
    // A missing size reads as "" and fails to parse; "0,600" fails on the positive-side rule.
    if (!size || size->width <= 0 || size->height <= 0) return Fail("the window has no valid size=\"w,h\"");
    // The window's frame is one 32-bit picture of this size: larger than any screen is refused
    // rather than allocated.
    if (size->width > kMaxWindowSide || size->height > kMaxWindowSide) {
      return Fail("the window is larger than " + std::to_string(kMaxWindowSide) + " pixels a side");
    }
    doc_.size = *size;
    // Attributes not handled below, size included, are ignored rather than refused.
    for (pugi::xml_attribute a : window.attributes()) {
      std::string_view name = a.name();
      std::string_view value = a.value();
      bool ok = true;
      if (name == "caption") {
        doc_.caption = ParseRect(value);
        ok = doc_.caption.has_value();
      } else if (name == "bkcolor" || name == "bordercolor") {
        auto color = ParseColor(value);
        ok = color.has_value();
        if (ok) (name == "bkcolor" ? doc_.bkColor : doc_.borderColor) = *color;
      } else if (name == "bordersize") {
        auto width = ParseInt(value);
        ok = width && *width >= 0;
        if (ok) doc_.borderSize = *width;
      }
      if (!ok) return Fail("<Window>: bad " + std::string(name) + "=\"" + std::string(value) + "\"");
    }
    return true;
  }

  bool ReadFont(pugi::xml_node node) {
    auto id = ParseInt(node.attribute("id").as_string());
    if (!id || *id < 0) return Fail("<Font> without a valid id");
    FontSpec font;
    if (auto name = node.attribute("name")) font.family = name.as_string();
    if (auto size = node.attribute("size")) {
      auto pixels = ParseInt(size.as_string());
      if (!pixels || *pixels <= 0) return Fail("<Font id=\"" + std::to_string(*id) + "\">: bad size");
      font.pixelSize = *pixels;
    }
    for (auto [attr, field] : {std::pair{"bold", &font.bold}, std::pair{"underline", &font.underline}}) {
      if (auto a = node.attribute(attr)) {
        auto value = ParseBool(a.as_string());
        if (!value) return Fail("<Font id=\"" + std::to_string(*id) + "\">: bad " + attr);
        *field = *value;
      }
    }
    // The first font is the default until a font with default="true" appears, and only the first
    // of those counts: fonts 1, 2 (default), 3 (default) leave defaultFont at 2. A default value
    // other than "true" or "false" counts as false.
    bool isDefault = ParseBool(node.attribute("default").as_string()).value_or(false);
    if (doc_.defaultFont < 0 || (isDefault && !defaultDeclared_)) doc_.defaultFont = *id;
    defaultDeclared_ = defaultDeclared_ || isDefault;
    // A repeated id replaces the earlier font's spec.
    doc_.fonts[*id] = font;
    return true;
  }

  bool ReadStyle(pugi::xml_node node) {
    std::string name = node.attribute("name").as_string();
    if (name.empty()) return Fail("<Style> without a name");
    Attributes attributes;
    for (pugi::xml_attribute a : node.attributes()) {
      // The style's own name is not copied, so it is never applied to controls.
      if (std::string_view(a.name()) != "name") attributes.emplace_back(a.name(), a.value());
    }
    // A later style with the same name replaces the earlier one.
    styles_[name] = std::move(attributes);
    return true;
  }

  bool Apply(Control& control, std::string_view name, std::string_view value) {
    // Unknown attributes pass; only Invalid stops the load.
    if (control.SetAttribute(name, value) == AttributeResult::Invalid) {
      return Fail(Message("<", control.Kind(), " name=\"", control.GetName(), "\">: bad ", name, "=\"", value, "\""));
    }
    // Checked after SetAttribute, against the font id the control now holds.
    if (name == "font" && !doc_.fonts.contains(control.FontId())) {
      return Fail(Message("<", control.Kind(), " name=\"", control.GetName(), "\">: font ", value, " is not declared"));
    }
    return true;
  }

  std::shared_ptr<Control> Build(pugi::xml_node node) {
    std::string_view kind = node.name();
    // Built-in kinds come first; the custom factory is asked only for names that CreateControl
    // does not know.
    auto control = CreateControl(kind);
    if (!control && custom_) control = custom_(kind);
    if (!control) {
      Fail(Message("unknown element <", kind, ">"));
      return nullptr;
    }
    // The name first, so that a failure names the control.
    control->SetName(node.attribute("name").as_string());
    // The style's attributes are applied first, so the element's own attribute with the same name
    // is set after them.
    if (auto style = node.attribute("style")) {
      auto it = styles_.find(style.as_string());
      if (it == styles_.end()) {
        Fail(Message("<", kind, " name=\"", control->GetName(), "\">: style \"", style.as_string(), "\" is not declared"));
        return nullptr;
      }
      for (auto& [name, value] : it->second) {
        if (!Apply(*control, name, value)) return nullptr;
      }
    }
    for (pugi::xml_attribute a : node.attributes()) {
      if (std::string_view(a.name()) == "style") continue;
      if (!Apply(*control, a.name(), a.value())) return nullptr;
    }
    // Only a Container may hold child elements; text and comment nodes between them are skipped.
    auto* container = dynamic_cast<Container*>(control.get());
    for (pugi::xml_node child : node.children()) {
      if (child.type() != pugi::node_element) continue;
      if (!container) {
        Fail(Message("<", kind, " name=\"", control->GetName(), "\"> cannot hold <", child.name(), ">"));
        return nullptr;
      }
      auto built = Build(child);
      // A failing child aborts the whole tree; the inner Build has already recorded the message.
      if (!built) return nullptr;
      container->Add(std::move(built));
    }
    return control;
  }

  LayoutDocument& doc_;
  const ControlFactory& custom_;
  // std::less<> allows find with the attribute's const char* without building a std::string.
  std::map<std::string, Attributes, std::less<>> styles_;
  bool defaultDeclared_ = false;
};

}  // namespace

// error is written only on failure, and only when a pointer is given.
std::optional<LayoutDocument> LoadLayout(std::string_view xml, std::string* error, const ControlFactory& custom) {
  LayoutDocument doc;
  Loader loader(doc, custom);
  if (!loader.Load(xml)) {
    if (error) *error = loader.error;
    return std::nullopt;
  }
  return doc;
}

}  // namespace uiengine
