#include "platform/macos/login_items.h"

#include <string>
#include <system_error>
#include <utility>

#include "platform/conventions.h"

namespace fs = std::filesystem;

namespace hq {
namespace {

class AppServiceLoginItems final : public LoginItemRegistrar {
 public:
  AppServiceLoginItems(std::unique_ptr<MainAppService> service, fs::path executable,
                       std::optional<fs::path> legacy_agent)
      : service_(std::move(service)),
        executable_(std::move(executable)),
        legacy_agent_(std::move(legacy_agent)) {}

  Result<bool> is_enabled() override {
    if (service_->status() == AppServiceStatus::Enabled) return true;
    std::error_code ec;
    return legacy_agent_ && fs::exists(*legacy_agent_, ec);
  }

  Status enable() override {
    // A translocated copy is deleted when the app quits: macOS would start nothing next time.
    if (is_translocated(executable_)) return Error{std::string(kTranslocatedRefusal)};
    // Registered and waiting for the user's approval is not registered again.
    const AppServiceStatus before = service_->status();
    if (before == AppServiceStatus::NotRegistered || before == AppServiceStatus::NotFound)
      if (Status registered = service_->register_app(); !registered) return registered;
    switch (service_->status()) {
      case AppServiceStatus::Enabled:
        return remove_legacy_agent();
      case AppServiceStatus::RequiresApproval:
        // The launch agent, if any, keeps starting the app until the user allows the item.
        service_->open_login_items_settings();
        return Error{std::string(kLoginItemNeedsApproval)};
      case AppServiceStatus::NotRegistered:
      case AppServiceStatus::NotFound:
        break;
    }
    return Error{"macOS did not register Hushquill as a login item"};
  }

  Status disable() override {
    const AppServiceStatus status = service_->status();
    // Unregistering what is not registered is an error to ServiceManagement, not to the user.
    if (status == AppServiceStatus::Enabled || status == AppServiceStatus::RequiresApproval)
      if (Status unregistered = service_->unregister_app(); !unregistered) return unregistered;
    return remove_legacy_agent();
  }

 private:
  Status remove_legacy_agent() {
    if (!legacy_agent_) return {};
    std::error_code ec;
    fs::remove(*legacy_agent_, ec);
    if (ec) return Error{legacy_agent_->string() + ": " + ec.message()};
    return {};
  }

  std::unique_ptr<MainAppService> service_;
  fs::path executable_;
  std::optional<fs::path> legacy_agent_;
};

}  // namespace

std::unique_ptr<LoginItemRegistrar> make_app_service_login_items(
    std::unique_ptr<MainAppService> service, fs::path executable,
    std::optional<fs::path> legacy_agent) {
  return std::make_unique<AppServiceLoginItems>(std::move(service), std::move(executable),
                                                std::move(legacy_agent));
}

}  // namespace hq
