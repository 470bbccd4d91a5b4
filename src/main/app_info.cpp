#include "main/app_info.h"

namespace hq {

const char* platform_name() {
#ifdef __APPLE__
  return "macos";
#else
  return "linux";
#endif
}

Json get_app_info() {
  Json info;
  info["platform"] = platform_name();
  info["version"] = HUSHQUILL_VERSION;
  return info;
}

}  // namespace hq
