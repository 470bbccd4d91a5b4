// The capability report the control window reads: fixed keys, fixed order.
#include <gtest/gtest.h>

#include "main/app_info.h"
#include "main/capabilities.h"

namespace hq {
namespace {

TEST(Capabilities, ExactObjectInKeyOrderOnEveryCall) {
  const DesktopSession session{"wayland", "clipboard", "portal",
                               "Wayland: typing unavailable here.", "none",
                               "swayAppId"};
  const std::string expected =
      R"({"cancelKey":"none","compiledWithVulkan":false,"focusedApp":"swayAppId","hasVulkanDevice":false,"platform":")" +
      std::string(platform_name()) +
      R"(","remoteDesktopInput":"","sessionNotice":"Wayland: typing unavailable here.","sessionType":"wayland",)"
      R"("shortcutPath":"portal","supportsAutoPaste":true,"supportsForegroundRestore":false,)"
      R"("textDelivery":"clipboard"})";
  EXPECT_EQ(get_capabilities(session).dump(), expected);
  EXPECT_EQ(get_capabilities(session).dump(), expected);
}

}  // namespace
}  // namespace hq
