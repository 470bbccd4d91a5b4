#include "main/autostart.h"

#include <cstdlib>
#include <system_error>

#include "platform/conventions.h"
#include "store/paths.h"

namespace fs = std::filesystem;

namespace hq {
namespace {

// One file per user whose existence means "enabled". The location is computed on every call,
// since it depends on the environment.
class FileLoginItem : public LoginItemRegistrar {
 public:
  FileLoginItem(fs::path executable, const LoginItemFormat& format)
      : executable_(std::move(executable)), format_(format) {}

  Result<bool> is_enabled() override {
    const auto path = format_.location();
    if (!path) return Error{"could not find the home directory"};
    std::error_code ec;
    const bool exists = fs::exists(*path, ec);
    if (ec) return Error{path->string() + ": " + ec.message()};
    return exists;
  }

  Status enable() override {
    if (std::string refusal = format_.refusal(executable_); !refusal.empty())
      return Error{std::move(refusal)};
    const auto path = format_.location();
    if (!path) return Error{"could not find the home directory"};
    std::error_code ec;
    fs::create_directories(path->parent_path(), ec);
    if (ec) return Error{path->parent_path().string() + ": " + ec.message()};
    if (Status written = write_file_atomically(*path, format_.contents(executable_)); !written)
      return Error{path->string() + ": " + written.error()};
    return {};
  }

  Status disable() override {
    const auto path = format_.location();
    if (!path) return Error{"could not find the home directory"};
    std::error_code ec;
    fs::remove(*path, ec);
    if (ec) return Error{path->string() + ": " + ec.message()};
    return {};
  }

 private:
  fs::path executable_;
  LoginItemFormat format_;
};

}  // namespace

std::unique_ptr<LoginItemRegistrar> make_file_login_item(fs::path executable,
                                                         const LoginItemFormat& format) {
  return std::make_unique<FileLoginItem>(std::move(executable), format);
}

std::unique_ptr<LoginItemRegistrar> make_login_item_registrar(fs::path executable) {
  std::error_code ec;
  if (fs::path canonical = fs::weakly_canonical(executable, ec); !ec) executable = canonical;
  return make_file_login_item(std::move(executable), host_conventions().login_item);
}

Result<bool> get_autostart(const AppHandle& app) {
  LoginItemRegistrar* items = app->platform.login_items.get();
  if (!items) return Error{"Failed to check autostart: launch at login is not available"};
  auto enabled = items->is_enabled();
  if (!enabled) return Error{"Failed to check autostart: " + enabled.error()};
  return enabled.value();
}

Status set_autostart(const AppHandle& app, bool enabled) {
  const std::string prefix =
      enabled ? "Failed to enable autostart: " : "Failed to disable autostart: ";
  LoginItemRegistrar* items = app->platform.login_items.get();
  if (!items) return Error{prefix + "launch at login is not available"};
  const Status done = enabled ? items->enable() : items->disable();
  if (!done) return Error{prefix + done.error()};
  return {};
}

}  // namespace hq
