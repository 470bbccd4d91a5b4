#include "platform/macos/app_service_login_item.h"

#import <Foundation/Foundation.h>
#import <ServiceManagement/ServiceManagement.h>

#include <string>
#include <utility>

#include "platform/conventions.h"
#include "platform/macos/login_items.h"

// SMAppService objects come from class properties and are not kept, and NSError is autoreleased:
// nothing here depends on ARC.

namespace hq {
namespace {

std::string describe(NSError* error, const char* otherwise) {
  if (error && error.localizedDescription) return error.localizedDescription.UTF8String;
  return otherwise;
}

// SMAppService.mainAppService: the app bundle itself as a login item (macOS 13).
class MainApp final : public MainAppService {
 public:
  AppServiceStatus status() override {
    switch (SMAppService.mainAppService.status) {
      case SMAppServiceStatusEnabled:
        return AppServiceStatus::Enabled;
      case SMAppServiceStatusRequiresApproval:
        return AppServiceStatus::RequiresApproval;
      case SMAppServiceStatusNotFound:
        return AppServiceStatus::NotFound;
      case SMAppServiceStatusNotRegistered:
        break;
    }
    return AppServiceStatus::NotRegistered;
  }

  Status register_app() override {
    NSError* error = nil;
    if ([SMAppService.mainAppService registerAndReturnError:&error]) return {};
    return Error{describe(error, "macOS refused to register Hushquill as a login item")};
  }

  Status unregister_app() override {
    NSError* error = nil;
    if ([SMAppService.mainAppService unregisterAndReturnError:&error]) return {};
    return Error{describe(error, "macOS refused to remove Hushquill's login item")};
  }

  void open_login_items_settings() override { [SMAppService openSystemSettingsLoginItems]; }
};

}  // namespace

std::unique_ptr<LoginItemRegistrar> make_app_service_login_item(std::filesystem::path executable) {
  return make_app_service_login_items(std::make_unique<MainApp>(), std::move(executable),
                                      macos_conventions().login_item.location());
}

}  // namespace hq
