#include "main/commands.h"

#include <map>

#include "main/app_info.h"
#include "main/json_args.h"
#include "main/windows.h"

namespace hq {
namespace {

using Handler = std::function<void(const AppHandle&, const Json& args, const Respond&)>;

// Answers a sync command from its result.
template <class T>
void answer(const Respond& respond, const Result<T>& result) {
  if (result) {
    respond(true, Json(result.value()));
  } else {
    respond(false, result.error());
  }
}

void answer(const Respond& respond, const Status& status) {
  if (status) {
    respond(true, nullptr);
  } else {
    respond(false, status.error());
  }
}

// Reads one argument; on failure answers with the argument error and returns nothing.
template <class T>
std::optional<T> take(const Result<T>& arg, const Respond& respond) {
  if (!arg) {
    respond(false, arg.error());
    return std::nullopt;
  }
  return arg.value();
}

const std::map<std::string, Handler>& command_table() {
  static const std::map<std::string, Handler> table = {
      {"get_settings",
       [](const AppHandle& app, const Json&, const Respond& respond) {
         respond(true, settings_to_json(app->state.settings.get()));
       }},
      {"get_app_info",
       [](const AppHandle&, const Json&, const Respond& respond) { respond(true, get_app_info()); }},
      {"open_control",
       [](const AppHandle& app, const Json& args, const Respond& respond) {
         auto tab = take(optional_string_arg(args, "tab", "open_control"), respond);
         if (!tab) return;
         // Async: the window work is handed to the main thread and not waited for.
         app->shell.spawn_async([app, tab = *tab, respond] {
           app->shell.run_on_main([app, tab] { open_control_inner(*app, tab); });
           respond(true, nullptr);
         });
       }},
  };
  return table;
}

}  // namespace

bool dispatch_command(const AppHandle& app, const std::string& name, const Json& args,
                      const Respond& respond) {
  const auto& table = command_table();
  auto it = table.find(name);
  if (it == table.end()) return false;
  it->second(app, args, respond);
  return true;
}

}  // namespace hq
