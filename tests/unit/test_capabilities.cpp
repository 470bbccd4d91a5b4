// The capability report the control window reads: fixed keys, fixed order.
#include <gtest/gtest.h>

#include "main/app_info.h"
#include "whisper/capabilities.h"

namespace hq {
namespace {

TEST(Capabilities, ExactObjectInKeyOrderOnEveryCall) {
  const std::string expected =
      R"({"compiledWithVulkan":false,"hasVulkanDevice":false,"platform":")" +
      std::string(platform_name()) +
      R"(","supportsAutoPaste":true,"supportsForegroundRestore":false})";
  EXPECT_EQ(get_capabilities().dump(), expected);
  EXPECT_EQ(get_capabilities().dump(), expected);
}

}  // namespace
}  // namespace hq
