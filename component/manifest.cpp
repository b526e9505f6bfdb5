/*
 * Reads the component manifest. XmlDocument loads the whole file into a buffer it owns and has
 * pugixml parse it in place, and XmlNode wraps pugixml nodes with wide-string lookups.
 * ParseComponentXml walks the root element's direct element children. Each Item becomes a
 * ComponentInfo, built by ReadItem and keyed by its id in allComponents_, and each other element
 * hands its first OtherConfig child to ParseChannelComponent. Numbers are read with std::stoull,
 * so a missing or malformed number throws out of ParseComponentXml instead of returning false.
 */
#include "component/manifest.h"

#include <cwctype>
#include <stdexcept>

#include "component/component_log.h"
#include "component/pipeline.h"
#include "component/result_codes.h"
#include "platform/lumalib_file.h"
#include "platform/text.h"

namespace {

constexpr const char* kModule = "Component";
constexpr const char* kFile = "component";
constexpr const char* kFunction = "CMainWnd::ParseComponentXml";

// Element names are compared without case, so <item> and <ITEM> both count as Item.
bool NameIs(const XmlNode& node, const wchar_t* name) { return platform::EqualsNoCase(node.Name(), name); }

}  // namespace

// ---- XmlNode, XmlDocument ----------------------------------------------------------------

std::wstring XmlNode::Name() const { return platform::Utf8ToWide(node_.name()); }

// Attribute names, unlike element names, must match exactly. The loop keeps the last match, and a
// missing attribute gives the empty string.
std::wstring XmlNode::Attribute(const wchar_t* name) const {
  const std::string wanted = platform::WideToUtf8(name);
  const char* value = nullptr;
  for (pugi::xml_attribute attribute : node_.attributes()) {
    if (wanted == attribute.name()) value = attribute.value();
  }
  return value == nullptr ? std::wstring() : platform::Utf8ToWide(value);
}

std::optional<XmlNode> XmlNode::FirstChild(const wchar_t* name) const {
  pugi::xml_node child = node_.child(platform::WideToUtf8(name).c_str());
  if (!child) return std::nullopt;
  return XmlNode(child);
}

std::vector<XmlNode> XmlNode::Children() const {
  std::vector<XmlNode> children;
  // Only element nodes are returned; text, comments and processing instructions are skipped.
  for (pugi::xml_node child : node_.children()) {
    if (child.type() == pugi::node_element) children.push_back(XmlNode(child));
  }
  return children;
}

XmlDocument::XmlDocument() : document_(std::make_unique<pugi::xml_document>()) {}
XmlDocument::XmlDocument(XmlDocument&&) noexcept = default;
XmlDocument& XmlDocument::operator=(XmlDocument&&) noexcept = default;
XmlDocument::~XmlDocument() = default;

// The root is pugixml's document element, the first element child of the document.
XmlNode XmlDocument::Root() const { return XmlNode(document_->document_element()); }

std::optional<XmlDocument> XmlDocument::Load(const std::wstring& path) {
  lumalib::File file(path);
  if (!file.OpenRead()) return std::nullopt;
  const std::int64_t size = file.Size();
  // A negative size from Size() is treated as an error.
  if (size < 0) return std::nullopt;
  XmlDocument document;
  const auto length = static_cast<std::size_t>(size);
  // One byte more than the file is allocated, so a zero-length file still gets a buffer; the
  // parser is given only length bytes.
  document.bytes_ = std::make_unique<char[]>(length + 1);
  // An empty file is not read; parsing it then yields no root element, and the load fails below.
  if (size > 0 && file.Read(document.bytes_.get(), length) != size) return std::nullopt;
  // Names and values come out as UTF-8 whatever the file's encoding; the lookups widen them.
  // UTF-8 is parsed where it lies, with no copy; other encodings are converted first.
  pugi::xml_parse_result parsed = document.document_->load_buffer_inplace(
      document.bytes_.get(), length, pugi::parse_default, pugi::encoding_auto);
  // A parse error or a document without any element is a failed load, which ParseComponentXml logs
  // as an invalid manifest.
  if (!parsed || !document.document_->document_element()) return std::nullopt;
  return document;
}

// ---- conversions ------------------------------------------------------------------------

std::uint64_t ToUnsigned64(const std::wstring& text) {
  // std::stoull is the standard conversion; its what() is the description the driver logs.
  static_assert(sizeof(unsigned long long) == sizeof(std::uint64_t));
  // Reads base 10 and allows leading whitespace. An empty string throws std::invalid_argument, and
  // a value beyond 64 bits throws std::out_of_range. A leading minus is accepted and the value
  // wraps, so "-1" gives the largest uint64.
  return std::stoull(text, nullptr, 10);
}

std::pair<std::int32_t, ComponentInfo> ReadItem(const XmlNode& item) {
  ComponentInfo info;
  info.version = item.Attribute(L"version");
  // The id is read as 64 bits, cut to its low 32 and taken as signed: "7" gives 7, "4294967295"
  // gives -1 and "4294967296" gives 0.
  info.id = static_cast<std::int32_t>(static_cast<std::uint32_t>(ToUnsigned64(item.Attribute(L"id"))));
  info.name = item.Attribute(L"name");
  info.localAddPath = item.Attribute(L"localaddpath");
  // Only the exact text "1" sets these flags; "true" or "01" leave them false.
  info.installInX86 = item.Attribute(L"installInX86") == L"1";
  info.installInX64 = item.Attribute(L"installInX64") == L"1";
  info.writePathToRegKey = item.Attribute(L"writePathToRegKey");
  info.dlId = ToUnsigned64(item.Attribute(L"DL_ID"));
  info.hash = item.Attribute(L"hash");
  info.fileSize = ToUnsigned64(item.Attribute(L"filesize"));
  info.url = item.Attribute(L"url");
  const auto id = static_cast<std::int32_t>(static_cast<std::uint32_t>(ToUnsigned64(item.Attribute(L"id"))));
  return {id, std::move(info)};
}

// ---- the manifest ----------------------------------------------------------------------

bool ComponentPipeline::ParseComponentXml(const std::wstring& path) {
  // An empty path fails with the common result code before any file is touched.
  if (path.empty()) {
    COMPONENT_LOG(kLogError, kModule, kFile, kFunction) << "xml path is null!";
    resultCode_ = result_code::kCommon;
    return false;
  }
  auto document = XmlDocument::Load(path);
  if (!document) {
    COMPONENT_LOG(kLogError, kModule, kFile, kFunction) << "load component xml failed.";
    resultCode_ = result_code::kManifestInvalid;
    return false;
  }
  // Only the root's direct children are examined; elements with other names are ignored.
  for (const XmlNode& child : document->Root().Children()) {
    if (NameIs(child, L"Item")) {
      allComponents_.insert(ReadItem(child));  // the first Item of an id wins
    } else if (NameIs(child, L"other")) {
      // Only the first OtherConfig under each other element is parsed; an other without one is
      // skipped.
      if (auto otherConfig = child.FirstChild(L"OtherConfig")) ParseChannelComponent(*otherConfig);
    }
  }
  return true;
}
