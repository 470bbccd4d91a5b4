#pragma once
// Launch at login on macOS 13 and later: the app registers itself as a login item through
// ServiceManagement's SMAppService.mainApp; System Settings > General > Login Items then lists it
// under the app's own name, where the user can also switch it off. The decisions live here, free
// of Apple headers so that tests run them everywhere; the calls into ServiceManagement are behind
// MainAppService (app_service_login_item.mm).

#include <filesystem>
#include <memory>
#include <optional>

#include "base/result.h"
#include "platform/platform.h"

namespace hq {

// SMAppServiceStatus, value for value.
enum class AppServiceStatus { NotRegistered, Enabled, RequiresApproval, NotFound };

class MainAppService {
 public:
  virtual ~MainAppService() = default;
  virtual AppServiceStatus status() = 0;
  // registerAndReturnError: / unregisterAndReturnError:; the error is the system's description.
  virtual Status register_app() = 0;
  virtual Status unregister_app() = 0;
  // SMAppService.openSystemSettingsLoginItems.
  virtual void open_login_items_settings() = 0;
};

// The text when macOS registered the app but waits for the user to allow it.
inline constexpr std::string_view kLoginItemNeedsApproval =
    "macOS asks you to allow Hushquill: switch it on in System Settings > General > Login Items";

// `executable`: the running program, refused when macOS runs it from a translocated copy.
// `legacy_agent`: the launch agent earlier versions wrote (it still starts the program at login
// while it exists): counted as enabled, and removed once the login item stands in for it or
// launch at login is switched off.
std::unique_ptr<LoginItemRegistrar> make_app_service_login_items(
    std::unique_ptr<MainAppService> service, std::filesystem::path executable,
    std::optional<std::filesystem::path> legacy_agent);

}  // namespace hq
