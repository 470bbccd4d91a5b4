#include "main/input_devices.h"

#include "platform/platform.h"

namespace hq {

Result<Json> get_input_devices(App& app) {
  if (!app.platform.audio) return Json::array();
  auto devices = app.platform.audio->list_input_devices();
  if (!devices) return Error{"Failed to list microphones: " + devices.error()};
  Json list = Json::array();
  for (const InputDeviceInfo& device : devices.value()) {
    Json entry;
    entry["id"] = device.id;
    entry["name"] = device.name;
    entry["isDefault"] = device.is_default;
    list.push_back(std::move(entry));
  }
  return list;
}

}  // namespace hq
