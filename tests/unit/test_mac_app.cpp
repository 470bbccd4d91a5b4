// The macOS app's place in the system, as the macOS layer decides it: the login item (over a
// scripted ServiceManagement, with the launch agent of earlier versions in a temporary folder)
// and how the app comes forward.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/conventions.h"
#include "platform/macos/app_activation.h"
#include "platform/macos/login_items.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace hq {
namespace {

// SMAppService.mainApp as a script: the status it reports and what registering does to it.
struct ScriptedService : MainAppService {
  AppServiceStatus now = AppServiceStatus::NotRegistered;
  AppServiceStatus after_register = AppServiceStatus::Enabled;
  std::string register_error;
  std::vector<std::string> calls;

  AppServiceStatus status() override { return now; }
  Status register_app() override {
    calls.push_back("register");
    if (!register_error.empty()) return Error{register_error};
    now = after_register;
    return {};
  }
  Status unregister_app() override {
    calls.push_back("unregister");
    now = AppServiceStatus::NotRegistered;
    return {};
  }
  void open_login_items_settings() override { calls.push_back("open settings"); }
};

struct LoginItems : ::testing::Test {
  std::unique_ptr<LoginItemRegistrar> make(fs::path executable = "/Applications/Hushquill.app/"
                                                                 "Contents/MacOS/Hushquill") {
    auto owned = std::make_unique<ScriptedService>();
    service = owned.get();
    return make_app_service_login_items(std::move(owned), std::move(executable), legacy);
  }
  void write_legacy() { std::ofstream(legacy) << "<plist/>"; }

  testing::TempDir dir;
  fs::path legacy = dir.path() / "Hushquill.plist";
  ScriptedService* service = nullptr;
};

TEST_F(LoginItems, EnablingRegistersTheAppAndRetiresTheLaunchAgent) {
  write_legacy();
  auto items = make();
  EXPECT_EQ(items->is_enabled().value(), true);  // the old agent still starts it
  ASSERT_TRUE(items->enable());
  EXPECT_EQ(service->calls, std::vector<std::string>{"register"});
  EXPECT_FALSE(fs::exists(legacy));
  EXPECT_EQ(items->is_enabled().value(), true);
  // Enabling what is enabled registers nothing again.
  ASSERT_TRUE(items->enable());
  EXPECT_EQ(service->calls.size(), 1u);
}

TEST_F(LoginItems, ApprovalPendingOpensLoginItemsAndKeepsTheLaunchAgent) {
  write_legacy();
  auto items = make();
  service->after_register = AppServiceStatus::RequiresApproval;
  const Status result = items->enable();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kLoginItemNeedsApproval);
  EXPECT_EQ(service->calls, (std::vector<std::string>{"register", "open settings"}));
  EXPECT_TRUE(fs::exists(legacy));
  // Asked again while approval is pending: the pane again, no second registration.
  EXPECT_EQ(items->enable().error(), kLoginItemNeedsApproval);
  EXPECT_EQ(service->calls,
            (std::vector<std::string>{"register", "open settings", "open settings"}));
}

TEST_F(LoginItems, RefusalsCarryTheReason) {
  auto items = make();
  service->register_error = "Operation not permitted";
  EXPECT_EQ(items->enable().error(), "Operation not permitted");
  service->register_error.clear();
  service->after_register = AppServiceStatus::NotFound;
  EXPECT_EQ(items->enable().error(), "macOS did not register Hushquill as a login item");
  auto translocated = make("/private/var/folders/xy/T/AppTranslocation/1234/d/Hushquill.app/"
                           "Contents/MacOS/Hushquill");
  EXPECT_EQ(translocated->enable().error(), kTranslocatedRefusal);
  EXPECT_TRUE(service->calls.empty());
}

TEST_F(LoginItems, DisablingUnregistersOnlyWhatIsRegisteredAndRemovesTheAgent) {
  auto items = make();
  ASSERT_TRUE(items->disable());  // nothing registered, no agent: nothing to do, no error
  EXPECT_TRUE(service->calls.empty());
  for (AppServiceStatus registered :
       {AppServiceStatus::Enabled, AppServiceStatus::RequiresApproval}) {
    write_legacy();
    service->now = registered;
    ASSERT_TRUE(items->disable());
    EXPECT_EQ(service->calls.back(), "unregister");
    EXPECT_FALSE(fs::exists(legacy));
    EXPECT_EQ(items->is_enabled().value(), false);
  }
}

TEST(AppActivation, CooperativeFromMacOS14) {
  EXPECT_EQ(activation_call(13), ActivationCall::IgnoringOtherApps);
  EXPECT_EQ(activation_call(14), ActivationCall::Cooperative);
  EXPECT_EQ(activation_call(26), ActivationCall::Cooperative);
}

}  // namespace
}  // namespace hq
