#include "main/capabilities.h"

#include "main/app_info.h"
#include "whisper/engine_gpu.h"

namespace hq {

Json get_capabilities(const DesktopSession& session) {
  Json caps;
  caps["cancelKey"] = session.cancel_key;
  caps["compiledWithVulkan"] = engine_built_with_vulkan();
  caps["focusedApp"] = session.focused_app;
  caps["hasVulkanDevice"] = engine_has_vulkan_device();
  caps["platform"] = platform_name();
  caps["remoteDesktopInput"] = session.remote_desktop_input;
  caps["sessionNotice"] = session.notice;
  caps["sessionType"] = session.type;
  caps["shortcutPath"] = session.shortcut;
  caps["supportsAutoPaste"] = true;
  caps["supportsForegroundRestore"] = false;
  caps["textDelivery"] = session.text_delivery;
  return caps;
}

}  // namespace hq
