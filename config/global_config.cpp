#include "config/global_config.h"

#include "report/data_report.h"

GlobalConfig& GlobalConfig::Instance() {
  // Created on the main thread before any other thread reads it; never destroyed.
  static GlobalConfig* const instance = new GlobalConfig();
  return *instance;
}

GlobalConfig::GlobalConfig() {
  InitParamsFromSelf();
  // The registry-backed steps (drive, temporary and install folders, supply id, language)
  // join here, before the hand-over to the reporter.
  DataReport& reporter = DataReport::Instance();
  reporter.strcommon0 = sourceid;
  reporter.client_version = buildid;
  reporter.supplyid = supplyid;
  reporter.language = language;
}
