/*
 * Parses a locale document with pugixml into a map from wide id to wide text, and answers lookups
 * from it, falling back to the id itself.
 */
#include "uiengine/text_table.h"

#include <pugixml.hpp>

#include "platform/ascii.h"

namespace uiengine {

// Element and attribute names are matched with ASCII letter case ignored.
bool TextTable::Load(std::string_view xml) {
  // Cleared before parsing, so every failed load leaves an empty table.
  texts_.clear();
  pugi::xml_document doc;
  if (!doc.load_buffer(xml.data(), xml.size())) return false;
  const pugi::xml_node root = doc.document_element();
  if (!platform::EqualsNoCase(root.name(), "locale")) return false;
  for (const pugi::xml_node text : root.children()) {
    // Comments, text and other elements among the root's children are skipped.
    if (text.type() != pugi::node_element || !platform::EqualsNoCase(text.name(), "text")) continue;
    pugi::xml_attribute id;
    pugi::xml_attribute value;
    for (const pugi::xml_attribute attribute : text.attributes()) {
      // The first attribute of each name wins: with id="a" and ID="b" the id is "a".
      if (!id && platform::EqualsNoCase(attribute.name(), "id")) id = attribute;
      if (!value && platform::EqualsNoCase(attribute.name(), "value")) value = attribute;
    }
    if (!id || !value) continue;
    // as_wide drops bytes that are not UTF-8 rather than failing.
    texts_.insert_or_assign(pugi::as_wide(id.value()), pugi::as_wide(value.value()));
  }
  return true;
}

std::wstring TextTable::Lookup(std::wstring_view id) const {
  if (id.empty()) return {};
  const auto it = texts_.find(id);
  // A missing id comes back as itself, so untranslated ids still show.
  return it == texts_.end() ? std::wstring(id) : it->second;
}

}  // namespace uiengine
