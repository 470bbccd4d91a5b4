#include "main/capabilities.h"

#include "main/app_info.h"

namespace hq {

Json get_capabilities(const DesktopSession& session) {
  Json caps;
  caps["cancelKey"] = session.cancel_key;
  caps["compiledWithVulkan"] = false;
  caps["focusedApp"] = session.focused_app;
  caps["hasVulkanDevice"] = false;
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
