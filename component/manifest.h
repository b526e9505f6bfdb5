#pragma once
// The component manifest: an XML document read whole into memory and parsed with pugixml
// (default options, encoding detected from the byte-order mark, UTF-8 without one). Lookups
// are answered from the parsed document: attributes and element names compare exactly, the
// first match wins, only element children count.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "component/component_info.h"

#include <pugixml.hpp>

class XmlNode {
 public:
  std::wstring Name() const;
  // The value of the attribute `name`; for a repeated attribute the last one. Absent: "".
  std::wstring Attribute(const wchar_t* name) const;
  std::optional<XmlNode> FirstChild(const wchar_t* name) const;
  std::vector<XmlNode> Children() const;

 private:
  friend class XmlDocument;
  explicit XmlNode(pugi::xml_node node) : node_(node) {}
  pugi::xml_node node_;  // of a document that outlives this view
};

class XmlDocument {
 public:
  // The whole file through the file object, parsed from memory. nullopt when the file cannot
  // be read, the text is not well-formed or there is no root element.
  static std::optional<XmlDocument> Load(const std::wstring& path);
  XmlDocument(XmlDocument&&) noexcept;
  XmlDocument& operator=(XmlDocument&&) noexcept;
  ~XmlDocument();
  XmlNode Root() const;

 private:
  XmlDocument();
  // The file's bytes, parsed in place: names and values point into them.
  std::unique_ptr<char[]> bytes_;
  std::unique_ptr<pugi::xml_document> document_;
};

// The unsigned decimal conversion of the manifest: leading white space, one optional sign
// (minus negates modulo 2^64), digits up to the first non-digit. No digit raises
// std::invalid_argument, a value past 64 bits std::out_of_range; what() is the conversion's
// own description.
std::uint64_t ToUnsigned64(const std::wstring& text);

// One "Item": its attributes read in the order "version", "id", "name", "localaddpath",
// "installInX86", "installInX64", "writePathToRegKey", "DL_ID", "hash", "filesize", "url",
// so the first failing number in that order decides what is raised.
std::pair<std::int32_t, ComponentInfo> ReadItem(const XmlNode& item);
