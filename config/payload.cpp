/*
 * Finds the JSON configuration blocks appended to the running executable and copies their known
 * keys into GlobalConfig. ReadExternDocuments walks backwards from the file end: each block sits
 * in front of a fixed-size header carrying magic, length and an MD5 digest, and the search ends at
 * the first header or block that does not check out. ApplyExternDocuments runs every document in
 * file order through the kKnownKeys table, so a key in a later document overwrites the same key
 * from an earlier one. ExternDocumentProblem runs the same table against a scratch configuration
 * to name the value that would stop the apply.
 */
#include "config/payload.h"

#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <new>
#include <stdexcept>
#include <type_traits>

#include "config/extern_data.h"
#include "config/global_config.h"
#include "log/logger.h"
#include "platform/file.h"
#include "platform/md5.h"
#include "platform/module_path.h"
#include "platform/text.h"

namespace config {

namespace {

constexpr const char* kModule = "GConfig";
// What Windows reports for a file position before the start of the file.
constexpr platform::DWORD kErrorNegativeSeek = 131;

LogHex Address(const void* p) {
  return LogHex{static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p))};
}

// Floating-point values truncate toward zero; one that no integer of the field can hold
// is refused instead of converted with undefined behaviour.
template <class T>
T TruncateFloat(double value, const char* key) {
  // Example: 3.9 gives 3 and -2.5 gives -2. The first range is what std::int64_t holds. The second
  // lets an unsigned field take larger values up to what std::uint64_t holds, so 1e19 passes there
  // while 1e20 throws, naming the key.
  const double truncated = std::trunc(value);
  if (truncated >= -9223372036854775808.0 && truncated < 9223372036854775808.0) {
    return static_cast<T>(static_cast<std::int64_t>(truncated));
  }
  if (std::is_unsigned_v<T> && truncated >= 0 && truncated < 18446744073709551616.0) {
    return static_cast<T>(static_cast<std::uint64_t>(truncated));
  }
  throw std::out_of_range(std::string("number out of range for \"") + key + "\"");
}

// Numbers and, for every field but buildid, true/false. The JSON library's own conversion
// already makes that distinction: a 64-bit unsigned target refuses booleans.
template <class T>
void ReadNumber(const nlohmann::json& document, const char* key, T& field) {
  // An absent key leaves the field as it is, either the default or the value from an earlier
  // document.
  if (!document.contains(key)) return;
  const auto& value = document.at(key);
  // Integers and booleans go through the library's get<T>, which throws a type_error for strings,
  // null, arrays and objects. Either exception ends ApplyExternDocuments.
  field = value.is_number_float() ? TruncateFloat<T>(value.get<double>(), key) : value.get<T>();
}

void ReadString(const nlohmann::json& document, const char* key, std::string& field) {
  if (document.contains(key)) field = document.at(key).get<std::string>();
}

void ReadWide(const nlohmann::json& document, const char* key, std::wstring& field) {
  if (document.is_object() && document.contains(key)) {
    field = platform::Utf8ToWide(document.at(key).get<std::string>());
  }
}

void ReadBool(const nlohmann::json& document, const char* key, bool& field) {
  if (document.contains(key)) field = document.at(key).get<bool>();
}

// Each instantiation binds one GlobalConfig member, so the table holds plain function pointers
// that share one signature.
template <auto Field>
void NumberField(const nlohmann::json& d, const char* key, GlobalConfig& c) { ReadNumber(d, key, c.*Field); }
template <auto Field>
void StringField(const nlohmann::json& d, const char* key, GlobalConfig& c) { ReadString(d, key, c.*Field); }
template <auto Field>
void WideField(const nlohmann::json& d, const char* key, GlobalConfig& c) { ReadWide(d, key, c.*Field); }
template <auto Field>
void BoolField(const nlohmann::json& d, const char* key, GlobalConfig& c) { ReadBool(d, key, c.*Field); }

// kind only feeds ExternDocumentProblem's message. The conversion itself is decided by the field's
// type in the reader.
struct KnownKey {
  const char* name;
  ExternValueKind kind;
  void (*read)(const nlohmann::json&, const char*, GlobalConfig&);
};

// In the order they are applied.
constexpr KnownKey kKnownKeys[] = {
    {"buildid", ExternValueKind::kNumber, &NumberField<&GlobalConfig::buildid>},
    {"supplyid", ExternValueKind::kNumberOrBoolean, &NumberField<&GlobalConfig::supplyid>},
    {"international", ExternValueKind::kNumberOrBoolean, &NumberField<&GlobalConfig::international>},
    {"pkgName", ExternValueKind::kString, &StringField<&GlobalConfig::pkgName>},
    {"area", ExternValueKind::kString, &StringField<&GlobalConfig::area>},
    {"silentMode", ExternValueKind::kNumberOrBoolean, &NumberField<&GlobalConfig::silentMode>},
    {"marketExternParams", ExternValueKind::kString, &StringField<&GlobalConfig::marketExternParams>},
    {"sourceid", ExternValueKind::kString, &StringField<&GlobalConfig::sourceid>},
    {"bkgPngNumber", ExternValueKind::kNumberOrBoolean, &NumberField<&GlobalConfig::bkgPngNumber>},
    {"createMarketIcon", ExternValueKind::kBoolean, &BoolField<&GlobalConfig::createMarketIcon>},
    {"installMarket", ExternValueKind::kBoolean, &BoolField<&GlobalConfig::installMarket>},
    {"installUI", ExternValueKind::kBoolean, &BoolField<&GlobalConfig::installUI>},
    {"installRootfs", ExternValueKind::kBoolean, &BoolField<&GlobalConfig::installRootfs>},
    {"installVDI", ExternValueKind::kBoolean, &BoolField<&GlobalConfig::installVDI>},
    {"installVDI71", ExternValueKind::kBoolean, &BoolField<&GlobalConfig::installVDI71>},
    {"installHarrow", ExternValueKind::kBoolean, &BoolField<&GlobalConfig::installHarrow>},
    {"gameName", ExternValueKind::kString, &WideField<&GlobalConfig::gameName>},
    {"title", ExternValueKind::kString, &WideField<&GlobalConfig::title>},
    {"resilientDownloads", ExternValueKind::kBoolean, &BoolField<&GlobalConfig::resilientDownloads>},
};

void Apply(const nlohmann::json& d, GlobalConfig& c) {
  for (const KnownKey& key : kKnownKeys) key.read(d, key.name, c);
}

const char* KindName(ExternValueKind kind) {
  switch (kind) {
    case ExternValueKind::kNumber: return "a number";
    case ExternValueKind::kNumberOrBoolean: return "a number or true/false";
    case ExternValueKind::kString: return "a string";
    case ExternValueKind::kBoolean: return "true or false";
  }
  return "?";
}

}  // namespace

std::vector<nlohmann::json> ReadExternDocuments(std::wstring_view path, bool* fileSizeKnown) {
  *fileSizeKnown = false;
  // fileSizeKnown is set false first, so every return before the size is read reports that nothing
  // may be applied.
  auto file = platform::File::Open(path, platform::File::Access::Read,
                                   platform::File::Disposition::OpenExisting);
  std::uint64_t size = 0;
  if (!file || !file->Size(&size)) {
    LOG_ERROR(kModule) << "get file size failed." << " error code: " << platform::GetLastError();
    return {};
  }
  *fileSizeKnown = true;

  std::deque<nlohmann::json> documents;
  // position is the start of the part already examined. It only decreases, starting at the file
  // end.
  std::uint64_t position = size;
  for (;;) {
    std::array<std::uint8_t, kExternHeaderSize> raw{};
    std::uint32_t read = 0;
    // Reached when the blocks run right up to the start of the file. It ends the search with the
    // fixed error code, since there is no room for another header.
    if (position < kExternHeaderSize) {
      LOG_ERROR(kModule) << "read extern data header failed." << " error code: " << kErrorNegativeSeek;
      break;
    }
    position -= kExternHeaderSize;
    if (!file->ReadAt(position, raw.data(), kExternHeaderSize, &read) || read != kExternHeaderSize) {
      LOG_ERROR(kModule) << "read extern data header failed." << " error code: " << platform::GetLastError();
      break;
    }
    const ExternHeader header = ParseExternHeader(raw);
    // Usually this is where the search ends, at the bytes in front of the first block. A zero
    // length is refused because it would not move position.
    if (header.magic != kExternMagic || header.length == 0) {
      LOG_WARN(kModule) << "check magic failed or length is zero";
      break;
    }
    // A length larger than what lies in front of the header cannot be a block: stop
    // before allocating or reading anything for it.
    if (header.length > position) {
      LOG_WARN(kModule) << "read extern data failed." << " error code: " << kErrorNegativeSeek;
      break;
    }
    position -= header.length;
    std::vector<char> data;
    // A length that fits in the file may still be too large to allocate. The search then stops
    // instead of letting bad_alloc leave the function.
    try {
      data.assign(header.length, '\0');
    } catch (const std::bad_alloc&) {
      LOG_WARN(kModule) << "read extern data failed." << " error code: " << platform::win::kErrorNotEnoughMemory;
      break;
    }
    if (!file->ReadAt(position, data.data(), header.length, &read) || read != header.length) {
      LOG_WARN(kModule) << "read extern data failed." << " error code: " << platform::GetLastError();
      break;
    }
    // The digest covers exactly header.length bytes, and DigestMatches compares it with the
    // header's.
    const std::string digest = platform::HexMd5(data.data(), data.size());
    if (!DigestMatches(header, digest)) {
      LOG_ERROR(kModule) << "extern data md5 is not equal to header md5. header md5: " << header.digest
                         << " data md5: " << digest;
      break;
    }
    // The block may carry NUL padding after the JSON text. Parsing covers the bytes up to the
    // first NUL, or the whole block if there is none.
    const std::size_t textLength = strnlen(data.data(), data.size());
    try {
      // Blocks are found from the end backwards, so pushing to the front restores file order.
      // Blocks A, B, C at the file end are found as C, B, A and returned as A, B, C.
      documents.push_front(nlohmann::json::parse(data.data(), data.data() + textLength));
    } catch (const nlohmann::json::exception& e) {
      LOG_INFO(kModule) << "parse the inject data: " << Address(data.data()) << " failed. exception: " << e.what();
      break;
    }
    LOG_INFO(kModule) << "find the inject data: " << Address(data.data());
  }
  return {std::make_move_iterator(documents.begin()), std::make_move_iterator(documents.end())};
}

std::string ExternDocumentProblem(const nlohmann::json& document) {
  // A non-object document contains none of the keys, so Apply leaves the configuration unchanged
  // and there is nothing to report.
  if (!document.is_object()) return {};
  // Each reader is tried on a copy that belongs to no one. The reported key is then exactly the
  // first one on which Apply would throw, in table order.
  GlobalConfig scratch = GlobalConfig::MakeDefaultsForTesting();  // defaults only, nothing read
  for (const KnownKey& key : kKnownKeys) {
    if (!document.contains(key.name)) continue;
    try {
      key.read(document, key.name, scratch);
    } catch (const std::exception&) {
      const auto& value = document.at(key.name);
      std::string problem = std::string("\"") + key.name + "\" must be " + KindName(key.kind) + ", but is ";
      // A number that still fails can only be a float outside TruncateFloat's ranges. For example,
      // "supplyid": 1e20 is reported as a number out of its range, followed by its dump() text.
      if (value.is_number()) return problem + "a number out of its range (" + value.dump() + ")";
      if (value.is_null()) return problem + "null";
      // type_name gives "object", "array", "string" or "boolean", so the article matches: "an
      // object", "a boolean".
      return problem + (value.is_object() || value.is_array() ? "an " : "a ") + value.type_name();
    }
  }
  return {};
}

void ApplyExternDocuments(const std::vector<nlohmann::json>& documents, GlobalConfig& config) {
  // The try wraps the whole loop. Keys applied before a failing value stay set, and the rest of
  // that document and all later documents are skipped.
  try {
    for (const auto& document : documents) Apply(document, config);
  } catch (const std::exception& e) {
    LOG_ERROR(kModule) << "init params from json failed. exception: " << e.what();
  }
}

}  // namespace config

void GlobalConfig::InitParamsFromSelf() {
  bool sizeKnown = false;
  auto documents = config::ReadExternDocuments(platform::GetModuleFileName(), &sizeKnown);
  // An unreadable executable applies nothing and logs no summary. A readable one without valid
  // blocks still logs the default values below.
  if (!sizeKnown) return;
  config::ApplyExternDocuments(documents, *this);
  LOG_INFO(config::kModule) << "need install pkg [" << pkgName << "]";
  LOG_INFO(config::kModule) << "OrvoDownloader inner SupplyId [" << supplyid << "]";
  LOG_INFO(config::kModule) << "OrvoDownloader inner buildid [" << buildid << "]";
  LOG_INFO(config::kModule) << "OrvoDownloader inner appid [" << sourceid << "]";
  LOG_INFO(config::kModule) << "Background png number: " << bkgPngNumber;
  if (resilientDownloads) LOG_INFO(config::kModule) << "resilient downloads: on (retries and resume)";
}
