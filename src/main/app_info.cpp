#include "main/app_info.h"

#include "platform/conventions.h"

namespace hq {

const char* platform_name() {
  return host_conventions().name.data();
}

Json get_app_info(const std::string& settings_notice) {
  Json info;
  info["platform"] = platform_name();
  info["version"] = HUSHQUILL_VERSION;
  info["settingsNotice"] = settings_notice;
  return info;
}

}  // namespace hq
