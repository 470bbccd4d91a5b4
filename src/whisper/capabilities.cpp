#include "whisper/capabilities.h"

#include "main/app_info.h"

namespace hq {

Json get_capabilities() {
  Json caps;
  caps["compiledWithVulkan"] = false;
  caps["hasVulkanDevice"] = false;
  caps["platform"] = platform_name();
  caps["supportsAutoPaste"] = true;
  caps["supportsForegroundRestore"] = false;
  return caps;
}

}  // namespace hq
