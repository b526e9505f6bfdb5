/*
 * Finds which enabled components are already installed, picks the manifest records to install, and
 * checks those records before they become paths and keys. GetNeedInstallComponentLocalInfo fills
 * localInfo_ from the registry and marker files, row by row. GetNeedInstallComponentItems rebuilds
 * needInstall_ from channelComponents_ or allComponents_ in table order. CheckNeedInstallRecords
 * reads only needInstall_, so it must run after that. Rows whose config switch is off are skipped
 * by both loops.
 */
#include "component/component_log.h"
#include "component/pipeline.h"
#include "component/result_codes.h"
#include "config/global_config.h"
#include "platform/file_name.h"
#include "platform/fs.h"
#include "platform/registry_key.h"

namespace {

// No view flag: the 32-bit view on 64-bit Windows.
constexpr platform::REGSAM kDetectAccess = platform::KEY_READ | platform::KEY_WRITE;
constexpr platform::DWORD kValueBuffer = 260;

// The buffer starts zeroed. The result is nullopt when ReadString returns nonzero; otherwise it is
// the text up to the first null.
std::optional<std::wstring> ReadValue(RegistryKey& key, const wchar_t* name) {
  wchar_t buffer[kValueBuffer] = {};
  platform::DWORD length = kValueBuffer;
  if (key.ReadString(name, buffer, &length) != 0) return std::nullopt;
  return std::wstring(buffer);
}

}  // namespace

ComponentPipeline::ComponentPipeline(const GlobalConfig& config) : config_(config) {}
ComponentPipeline::~ComponentPipeline() = default;

// Always returns 0. The outcome is info.installed, which is set only when the key, InstallPath,
// every marker file and Version are all found. On any miss, info is left as the caller passed it.
int GetComponentLocalInfo(std::int32_t id, ComponentLocalInfo& info) {
  const KnownComponent* component = FindKnownComponent(id);
  if (component == nullptr) return 0;
  RegistryKey key;
  if (key.Open(platform::HKEY_LOCAL_MACHINE, component->registryKey, kDetectAccess) != 0) return 0;
  auto installPath = ReadValue(key, L"InstallPath");
  if (!installPath) return 0;
  const std::wstring folder =
      installPath->ends_with(L'\\') ? *installPath : *installPath + L"\\";
  for (const wchar_t* file : component->files) {
    if (!platform::GetFileAttributes(folder + file)) return 0;
  }
  auto version = ReadValue(key, L"Version");
  if (!version) return 0;
  info.version = *version;
  info.installPath = *installPath;
  info.installed = true;
  return 0;
}

void ComponentPipeline::GetNeedInstallComponentLocalInfo() {
  for (const KnownComponent& component : KnownComponents()) {
    if (!(config_.*component.enabled)) continue;
    ComponentLocalInfo& entry = localInfo_[component.id];
    // Reset first, because GetComponentLocalInfo writes only on success; otherwise a stale
    // installed flag would survive.
    entry = ComponentLocalInfo{component.id, false, {}, {}};
    GetComponentLocalInfo(component.id, entry);
    COMPONENT_LOG(kLogInfo, "MainWnd", "MainWnd", "CMainWnd::GetNeedInstallComponentLocalInfo")
        << "get component id: " << component.id << " installed: " << (entry.installed ? "true" : "false");
    if (entry.installed) {
      COMPONENT_LOG(kLogInfo, "MainWnd", "MainWnd", "CMainWnd::GetNeedInstallComponentLocalInfo")
          << "version :" << entry.version << " path: " << entry.installPath;
    }
  }
}

void ComponentPipeline::GetNeedInstallComponentItems() {
  needInstall_.clear();
  for (const KnownComponent& component : KnownComponents()) {
    if (!(config_.*component.enabled)) continue;
    auto channel = channelComponents_.find(component.id);
    // operator[] inserts a default record when the manifest has no Item for the id.
    const ComponentInfo& record =
        channel != channelComponents_.end() ? channel->second : allComponents_[component.id];
    needInstall_.push_back(record);
    COMPONENT_LOG(kLogInfo, "Component", "component", "CMainWnd::GetNeedInstallComponentItems")
        << "need install component: " << component.id;
  }
}

namespace {

// Gives the reason a registry path is unusable, or nullopt. Rejected: empty keys, empty segments
// such as A\\B, and characters below 0x20.
std::optional<std::wstring> WhyNotARelativeKey(std::wstring_view key) {
  if (key.empty()) return L"is empty";
  if (key.front() == L'\\' || key.back() == L'\\' || key.find(L"\\\\") != std::wstring_view::npos) {
    return L"has an empty part (a leading, doubled or trailing backslash)";
  }
  for (wchar_t c : key) {
    if (c < 0x20) return L"holds a control character";
  }
  return std::nullopt;
}

}  // namespace

// Stops at the first refused field of the first bad record, logs it and sets kManifestInvalid.
// Returns true only when every record passes all three checks; an empty needInstall_ passes.
bool ComponentPipeline::CheckNeedInstallRecords() {
  struct Check {
    const char* field;
    // Refers into the current record; the checks array lives for one loop pass only.
    const std::wstring& value;
    std::optional<std::wstring> reason;
  };
  for (const ComponentInfo& record : needInstall_) {
    const Check checks[] = {
        {"localaddpath", record.localAddPath, platform::WhyNotARelativeFolder(record.localAddPath)},
        {"name", record.name, record.name.empty() ? std::optional<std::wstring>(L"is empty") : platform::WhyNotAFileName(record.name)},
        {"writePathToRegKey", record.writePathToRegKey, WhyNotARelativeKey(record.writePathToRegKey)},
    };
    for (const Check& check : checks) {
      if (!check.reason) continue;
      COMPONENT_LOG(kLogError, "ComponentXml", "component", "CMainWnd::GetNeedInstallComponentItems")
          << "component " << record.id << " refused: " << check.field << " \"" << check.value << "\" "
          << *check.reason;
      resultCode_ = result_code::kManifestInvalid;
      return false;
    }
  }
  return true;
}
