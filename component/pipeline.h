#pragma once
// The installation's state and its manifest, channel and detection operations, the base of
// the installation job the main window owns. The operations log under their historical
// window names (CMainWnd::ParseComponentXml, ...), which readers of the log match on.
//
// Threads: detection runs on the window's thread before the installation job is posted;
// everything else on the installation worker. The maps and the list are touched by one
// thread at a time; the result code and the install state are written by the job and read
// by the window's thread.
#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "component/component_info.h"
#include "component/install_state.h"
#include "component/result_codes.h"

class GlobalConfig;
class XmlNode;

class ComponentPipeline {
 public:
  explicit ComponentPipeline(const GlobalConfig& config);
  virtual ~ComponentPipeline();
  ComponentPipeline(const ComponentPipeline&) = delete;
  ComponentPipeline& operator=(const ComponentPipeline&) = delete;

  // Reads the downloaded manifest into the all-components map and its channel sets into
  // the channel map. False with result code 1 (empty path) or 3 (unreadable, not XML, no
  // root); raises the unsigned conversion's error for a bad number.
  bool ParseComponentXml(const std::wstring& path);
  // Applies each "ChannelComponents" child whose "ChannelRange" names the supply id; the
  // last one applied wins. Always true; raises like ParseComponentXml.
  bool ParseChannelComponent(const XmlNode& otherConfig);
  // The local-info map: one entry per switched-on component, with what is installed.
  void GetNeedInstallComponentLocalInfo();
  // The need-install list: one record per switched-on component, in table order, from the
  // channel map when it has the id, else from the all-components map.
  void GetNeedInstallComponentItems();
  // Every record of the need-install list names its files and keys safely: "localaddpath" a
  // relative folder, "name" a file name, "writePathToRegKey" a non-empty relative key path.
  // False, with result code 3 and an Error line naming the item and the field, at the first
  // record that does not; nothing has been downloaded or deleted by then.
  bool CheckNeedInstallRecords();

  const std::map<std::int32_t, ComponentInfo>& AllComponents() const { return allComponents_; }
  const std::map<std::int32_t, ComponentInfo>& ChannelComponents() const { return channelComponents_; }
  const std::map<std::int32_t, ComponentLocalInfo>& LocalInfo() const { return localInfo_; }
  const std::vector<ComponentInfo>& NeedInstall() const { return needInstall_; }
  int ResultCode() const { return resultCode_.load(std::memory_order_acquire); }  // result_code::
  int InstallState() const { return installState_.load(std::memory_order_acquire); }  // install_state::

 protected:
  const GlobalConfig& config_;
  std::map<std::int32_t, ComponentInfo> allComponents_;
  std::map<std::int32_t, ComponentInfo> channelComponents_;
  std::map<std::int32_t, ComponentLocalInfo> localInfo_;
  std::vector<ComponentInfo> needInstall_;
  std::atomic<int> resultCode_{result_code::kSuccess};
  std::atomic<int> installState_{install_state::kNotStarted};

 private:
  // The set becomes the channel map; its line is logged once for each of `times` matches.
  void ApplyChannelSet(const XmlNode& channelComponents, std::size_t times);
};

// Fills `info` for one component from its registry key and marker files; always 0.
int GetComponentLocalInfo(std::int32_t id, ComponentLocalInfo& info);
