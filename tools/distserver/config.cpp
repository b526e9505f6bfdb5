/*
 * Turns the JSON configuration file and --component options into a Config. ApplyJson reads the
 * top-level keys and hands each component object to ApplyComponent, which merges it by id into the
 * existing list. ApplyComponentOption converts an option's text into the same JSON shape and also
 * goes through ApplyComponent, so both sources share every check. Later applications overwrite
 * fields set by earlier ones. Finish must run after all sources to fill in defaults and order the
 * list.
 */
#include "tools/distserver/config.h"

#include <algorithm>
#include <limits>

#include "tools/standins/components.h"

namespace distserver {

using nlohmann::json;

namespace {

// Maps a download fault name to its value; an unknown name returns false and leaves *fault as it
// was.
bool ParsePackageFault(const std::string& text, PackageFault* fault) {
  static const std::pair<const char*, PackageFault> kNames[] = {
      {"ok", PackageFault::None},          {"cut", PackageFault::Cut},          {"stall", PackageFault::Stall},
      {"corrupt", PackageFault::Corrupt},  {"missing", PackageFault::Missing},
      {"unrunnable", PackageFault::Unrunnable}};
  for (const auto& [name, value] : kNames) {
    if (text == name) {
      *fault = value;
      return true;
    }
  }
  return false;
}

// Accepts any integer from the int32 minimum to the uint32 maximum, so a negative exit code keeps
// its 32-bit pattern: -1 is stored as 4294967295.
bool GetCode(const json& value, std::uint32_t* out) {
  if (!value.is_number_integer()) return false;
  const auto number = value.get<std::int64_t>();
  if (number < std::numeric_limits<std::int32_t>::min() || number > std::numeric_limits<std::uint32_t>::max()) {
    return false;
  }
  *out = static_cast<std::uint32_t>(number);
  return true;
}

bool GetSize(const json& value, std::uint64_t* out) {
  // A JSON unsigned integer is taken as a byte count as it stands. A string goes through ParseSize
  // with its unit suffix and 16 GiB limit. A negative number, float or other type fails.
  if (value.is_number_unsigned()) {
    *out = value.get<std::uint64_t>();
    return true;
  }
  return value.is_string() && ParseSize(value.get<std::string>(), out);
}

bool ApplyComponent(const json& item, Config* config, std::string* error) {
  // The id must be known to the component table before any field is touched.
  if (!item.is_object() || !item.contains("id") || !item["id"].is_number_integer() ||
      !standins::FindComponent(item["id"].get<int>())) {
    *error = "a component needs an \"id\" of the six components (7, 1, 3, 8, 10, 2)";
    return false;
  }
  const int id = item["id"].get<int>();
  // Merged by id: naming an id again updates the entry made the first time instead of adding a
  // second one.
  auto it = std::find_if(config->components.begin(), config->components.end(),
                         [id](const ComponentConfig& c) { return c.id == id; });
  if (it == config->components.end()) {
    config->components.push_back(ComponentConfig{.id = id});
    it = config->components.end() - 1;
  }
  for (const auto& [key, value] : item.items()) {
    bool ok = true;
    if (key == "id") {
    } else if (key == "size") {
      std::uint64_t size = 0;
      ok = GetSize(value, &size);
      it->size = size;
    } else if (key == "cutAt") {
      std::uint64_t at = 0;
      ok = GetSize(value, &at);
      it->cutAt = at;
    } else if (key == "download") {
      ok = value.is_string() && ParsePackageFault(value.get<std::string>(), &it->download);
    } else if (key == "packageExit") {
      ok = GetCode(value, &it->packageExit);
    } else if (key == "installerExit") {
      ok = GetCode(value, &it->installerExit);
    } else if (key == "leaveInstaller") {
      ok = value.is_boolean();
      if (ok) it->leaveInstaller = value.get<bool>();
    } else if (key == "installerUnrunnable") {
      ok = value.is_boolean();
      if (ok) it->installerUnrunnable = value.get<bool>();
    } else if (key == "version") {
      ok = value.is_string();
      if (ok) it->version = value.get<std::string>();
    } else if (key == "regKey") {
      ok = value.is_string();
      if (ok) it->regKey = value.get<std::string>();
    } else if (key == "localAddPath") {
      ok = value.is_string();
      if (ok) it->localAddPath = value.get<std::string>();
    } else if (key == "fileName") {
      ok = value.is_string();
      if (ok) it->fileName = value.get<std::string>();
    } else if (key == "declaredSize") {
      std::uint64_t size = 0;
      ok = GetSize(value, &size);
      it->declaredSize = size;
    } else if (key == "omit") {
      // omit must be an array made only of strings; the new list replaces any earlier one.
      ok = value.is_array() && std::all_of(value.begin(), value.end(), [](const json& v) { return v.is_string(); });
      if (ok) it->omit = value.get<std::vector<std::string>>();
    } else {
      *error = "unknown component key \"" + key + "\"";
      return false;
    }
    if (!ok) {
      *error = "bad value for component key \"" + key + "\"";
      return false;
    }
  }
  // Checked after all keys, against the merged entry. A cutAt given now is accepted when
  // download=cut or download=stall was set by an earlier file or option, and fails when the
  // download is still ok.
  if (it->cutAt && it->download != PackageFault::Cut && it->download != PackageFault::Stall) {
    *error = "component " + std::to_string(id) + ": cutAt needs download=cut or download=stall";
    return false;
  }
  return true;
}

}  // namespace

// "404" and "500" are matched as text names, like the others; an unknown name leaves *fault
// unchanged.
bool ParseManifestFault(const std::string& text, ManifestFault* fault) {
  static const std::pair<const char*, ManifestFault> kNames[] = {
      {"ok", ManifestFault::None},       {"refuse", ManifestFault::Refuse}, {"404", ManifestFault::NotFound},
      {"500", ManifestFault::ServerError}, {"empty", ManifestFault::Empty},   {"bad-xml", ManifestFault::BadXml},
      {"stall", ManifestFault::Stall}};
  for (const auto& [name, value] : kNames) {
    if (text == name) {
      *fault = value;
      return true;
    }
  }
  return false;
}

bool ParseSize(const std::string& text, std::uint64_t* size) {
  // Empty text or text over 20 characters is refused before any digit is read.
  if (text.empty() || text.size() > 20) return false;
  std::uint64_t value = 0;
  std::size_t i = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Refuses before value * 10 + 9 could pass the uint64 maximum.
    if (value > (std::numeric_limits<std::uint64_t>::max() - 9) / 10) return false;
    value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
  }
  // A size must start with a digit, so "K" alone fails.
  if (i == 0) return false;
  const std::string unit = text.substr(i);
  int shift = 0;
  // Worked: "64K" gives value 64 and shift 10; 64 is within (16 << 30) >> 10 = 16777216, so the
  // result is 65536. "17G" fails because 17 > 16. Any other suffix, such as "KB" or ".5M", fails.
  if (unit == "K" || unit == "k") {
    shift = 10;
  } else if (unit == "M" || unit == "m") {
    shift = 20;
  } else if (unit == "G" || unit == "g") {
    shift = 30;
  } else if (!unit.empty()) {
    return false;
  }
  // Nothing larger than 16 GiB: the server writes every package to disk.
  if (value > (std::uint64_t{16} << 30) >> shift) return false;
  *size = value << shift;
  return true;
}

bool ApplyJson(const json& object, Config* config, std::string* error) {
  if (!object.is_object()) {
    *error = "the configuration is not a JSON object";
    return false;
  }
  for (const auto& [key, value] : object.items()) {
    bool ok = true;
    // Both manifest addresses take the same fault names and are set independently.
    if (key == "primary" || key == "fallback") {
      ok = value.is_string() &&
           ParseManifestFault(value.get<std::string>(), key == "primary" ? &config->primary : &config->fallback);
    } else if (key == "stallSeconds") {
      // stallSeconds may be 0 to 3600, and timeLimit 1 to 86400.
      ok = value.is_number_integer() && value.get<int>() >= 0 && value.get<int>() <= 3600;
      if (ok) config->stallSeconds = value.get<int>();
    } else if (key == "timeLimit") {
      ok = value.is_number_integer() && value.get<int>() >= 1 && value.get<int>() <= 86400;
      if (ok) config->timeLimit = value.get<int>();
    } else if (key == "size") {
      ok = GetSize(value, &config->defaultSize);
    } else if (key == "components") {
      // Items are applied in order. The first one that fails returns with its own message instead
      // of the generic bad-value message.
      ok = value.is_array();
      for (const auto& item : value) {
        if (ok && !ApplyComponent(item, config, error)) return false;
      }
    } else {
      *error = "unknown configuration key \"" + key + "\"";
      return false;
    }
    if (!ok) {
      *error = "bad value for configuration key \"" + key + "\"";
      return false;
    }
  }
  return true;
}

// The text becomes a JSON object and goes through ApplyComponent, so options and the config file
// are checked and merged alike.
bool ApplyComponentOption(const std::string& text, Config* config, std::string* error) {
  const auto colon = text.find(':');
  const std::string idText = text.substr(0, colon);
  // The id is one to three digits before the first colon. "7" alone adds component 7 or keeps its
  // current fields.
  if (idText.empty() || idText.size() > 3 || !std::all_of(idText.begin(), idText.end(), ::isdigit)) {
    *error = "--component wants ID[:KEY=VALUE,...], got \"" + text + "\"";
    return false;
  }
  json item{{"id", std::stoi(idText)}};
  std::string rest = colon == std::string::npos ? std::string() : text.substr(colon + 1);
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    const std::string pair = rest.substr(0, comma);
    // Pairs are split on every comma, so no value can contain one.
    rest = comma == std::string::npos ? std::string() : rest.substr(comma + 1);
    const auto eq = pair.find('=');
    if (eq == std::string::npos || eq == 0) {
      *error = "--component: \"" + pair + "\" is not KEY=VALUE";
      return false;
    }
    const std::string key = pair.substr(0, eq);
    const std::string value = pair.substr(eq + 1);
    // omit splits its value on '+': "hash+url" gives ["hash","url"], and an empty value gives a
    // list holding one empty name.
    if (key == "omit") {
      json list = json::array();
      for (std::size_t start = 0; start <= value.size();) {
        const auto plus = value.find('+', start);
        list.push_back(value.substr(start, plus - start));
        if (plus == std::string::npos) break;
        start = plus + 1;
      }
      item[key] = list;
    } else if (value == "true" || value == "false") {
      item[key] = value == "true";
    } else if (!value.empty() && value.size() < 11 &&
               std::all_of(value.begin() + (value[0] == '-' ? 1 : 0), value.end(), ::isdigit) && value != "-" &&
               key != "version" && key != "size" && key != "cutAt" && key != "regKey" && key != "declaredSize" &&
               key != "localAddPath" && key != "fileName") {
      // Short digit strings with an optional minus become JSON integers, as packageExit=5 does.
      // Keys that want strings or sizes keep the text, so version=2 stays "2" and size=64K reaches
      // ParseSize.
      item[key] = std::stoll(value);
    } else {
      item[key] = value;
    }
  }
  return ApplyComponent(item, config, error);
}

void Finish(Config* config) {
  // When no component was named at all, every row of the component table gets a default entry.
  if (config->components.empty()) {
    for (const auto& row : standins::ComponentTable()) config->components.push_back(ComponentConfig{.id = row.id});
  }
  std::vector<ComponentConfig> ordered;
  // The list is rebuilt in the table's order, not the order the components were named in.
  for (const auto& row : standins::ComponentTable()) {
    for (const auto& c : config->components) {
      if (c.id == row.id) ordered.push_back(c);
    }
  }
  config->components = std::move(ordered);
}

}  // namespace distserver
