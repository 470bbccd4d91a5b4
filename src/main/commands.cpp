#include "main/commands.h"

#include <chrono>
#include <map>

#include "delivery/text_injector.h"
#include "main/app_info.h"
#include "main/autostart.h"
#include "main/capabilities.h"
#include "main/input_devices.h"
#include "main/json_args.h"
#include "main/model_commands.h"
#include "main/modes.h"
#include "main/permissions.h"
#include "main/recording.h"
#include "main/rewrite.h"
#include "main/set_settings.h"
#include "main/vocabulary_usage.h"
#include "main/windows.h"
#include "rewrite/chat_answer.h"
#include "rewrite/prompts.h"
#include "store/history.h"
#include "store/rewrite_key.h"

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

// The page hears a recording operation's failure as the command's error, and shows it.
RecordingDone answering(const Respond& respond) {
  return [respond](const Status& result) { answer(respond, result); };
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

// The optional arguments of "get_history": `query`, `offset` and `limit`.
Result<HistoryQuery> history_query_arg(const Json& args) {
  HistoryQuery query;
  auto text = optional_string_arg(args, "query", "get_history");
  if (!text) return Error{text.error()};
  query.query = text.value().value_or("");
  if (Status ok = within_length(query.query, kMaxHistoryQueryBytes, "query"); !ok)
    return invalid_arg("query", "get_history", ok.error());
  auto offset = optional_count_arg(args, "offset", "get_history");
  if (!offset) return Error{offset.error()};
  query.offset = offset.value().value_or(0);
  auto limit = optional_count_arg(args, "limit", "get_history");
  if (!limit) return Error{limit.error()};
  query.limit = limit.value();
  return query;
}

// The "modelName" argument of "download_model" and "delete_model".
Result<std::string> model_name_arg(const Json& args, const std::string& command) {
  auto name = string_arg(args, "modelName", command);
  if (!name) return name;
  if (Status ok = within_length(name.value(), kMaxModelNameBytes, "modelName"); !ok)
    return invalid_arg("modelName", command, ok.error());
  return name;
}

// The arguments of "test_rewrite": a sample text and the mode's instruction.
struct RewriteTest {
  std::string text;
  std::string preset;
  std::string prompt;
};

Result<RewriteTest> rewrite_test_args(const Json& args) {
  // Each argument of the wrong type is named before a missing one is.
  for (const char* key : {"text", "preset", "prompt"})
    if (auto typed = optional_string_arg(args, key, "test_rewrite"); !typed)
      return Error{typed.error()};
  RewriteTest test;
  auto text = string_arg(args, "text", "test_rewrite");
  if (!text) return Error{text.error()};
  if (Status ok = within_length(text.value(), kMaxRewrittenBytes, "text"); !ok)
    return invalid_arg("text", "test_rewrite", ok.error());
  test.text = std::move(text.value());
  auto preset = string_arg(args, "preset", "test_rewrite");
  if (!preset) return Error{preset.error()};
  if (!is_rewrite_preset(preset.value()))
    return invalid_arg("preset", "test_rewrite",
                       "unknown variant `" + echoed(preset.value()) +
                           "`, expected one of `cleanUp`, `email`, `bulletList`, `custom`");
  test.preset = std::move(preset.value());
  auto prompt = optional_string_arg(args, "prompt", "test_rewrite");
  if (!prompt) return Error{prompt.error()};
  test.prompt = prompt.value().value_or("");
  if (Status ok = within_length(test.prompt, kMaxRewritePromptBytes, "prompt"); !ok)
    return invalid_arg("prompt", "test_rewrite", ok.error());
  return test;
}

const std::map<std::string, Handler>& command_table() {
  static const std::map<std::string, Handler> table = {
      {"start_recording",
       [](const AppHandle& app, const Json&, const Respond& respond) {
         run_recording_op(app, RecordingOp::Start, answering(respond));
       }},
      {"stop_recording",
       [](const AppHandle& app, const Json&, const Respond& respond) {
         run_recording_op(app, RecordingOp::Stop, answering(respond));
       }},
      {"cancel_recording",
       [](const AppHandle& app, const Json&, const Respond& respond) {
         run_recording_op(app, RecordingOp::Cancel, answering(respond));
       }},
      {"get_input_devices",
       [](const AppHandle& app, const Json&, const Respond& respond) {
         // Off the main thread: it asks the audio server.
         app->shell.spawn_async([app, respond] { answer(respond, get_input_devices(*app)); });
       }},
      {"get_settings",
       [](const AppHandle& app, const Json&, const Respond& respond) {
         respond(true, settings_to_json(app->state.settings.get()));
       }},
      {"set_settings",
       [](const AppHandle& app, const Json& args, const Respond& respond) {
         auto it = args.find("settings");
         if (it == args.end()) {
           respond(false, invalid_arg("settings", "set_settings",
                                      "command set_settings missing required key settings").message);
           return;
         }
         auto settings = settings_from_json(*it);
         if (!settings) {
           respond(false, invalid_arg("settings", "set_settings", settings.error()).message);
           return;
         }
         // The pill's place is the user's drag, not the page's: a record without it (the control
         // window's, read before the pill moved) keeps where the pill is now.
         if (!it->contains("pillPosition"))
           settings.value().pill_position = app->state.settings.get().pill_position;
         auto saved = set_settings(app, settings.value());
         if (saved) {
           respond(true, settings_to_json(saved.value()));
         } else {
           respond(false, saved.error());
         }
       }},
      {"get_mode_choice",
       [](const AppHandle& app, const Json&, const Respond& respond) {
         respond(true, mode_choice_json(app->state.settings.get(), app->state.next_mode.get(),
                                        app->state.active_mode.get()));
       }},
      {"set_next_mode",
       [](const AppHandle& app, const Json& args, const Respond& respond) {
         auto mode = take(optional_string_arg(args, "mode", "set_next_mode"), respond);
         if (!mode) return;
         answer(respond, set_next_mode(*app, *mode));
       }},
      {"get_vocabulary_usage",
       [](const AppHandle& app, const Json&, const Respond& respond) {
         // Off the main thread: it runs the engine's tokenizer over the user's words.
         app->shell.spawn_async([app, respond] { respond(true, vocabulary_usage_json(*app)); });
       }},
      {"set_rewrite_key",
       [](const AppHandle&, const Json& args, const Respond& respond) {
         auto key = take(optional_string_arg(args, "key", "set_rewrite_key"), respond);
         if (!key) return;
         // The key itself never goes into an answer or a log line.
         if (auto checked = checked_rewrite_key(key->value_or("")); !checked) {
           respond(false, invalid_arg("key", "set_rewrite_key", checked.error()).message);
           return;
         }
         answer(respond, save_rewrite_key(key->value_or("")));
       }},
      {"get_rewrite_key_state",
       [](const AppHandle&, const Json&, const Respond& respond) {
         auto key = load_rewrite_key();
         if (!key) {
           respond(false, key.error());
           return;
         }
         respond(true, Json{{"hasKey", key.value().has_value()}});
       }},
      {"test_rewrite",
       [](const AppHandle& app, const Json& args, const Respond& respond) {
         auto test = take(rewrite_test_args(args), respond);
         if (!test) return;
         // Off the main thread: the request runs up to the settings' time limit.
         app->shell.spawn_async([app, test = std::move(*test), respond] {
           const auto start = std::chrono::steady_clock::now();
           auto rewritten = rewrite_with_settings(app->state.settings.get(), test.preset,
                                                  test.prompt, test.text);
           if (!rewritten) {
             respond(false, rewritten.error());
             return;
           }
           const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now() - start);
           respond(true, Json{{"text", rewritten.value()}, {"ms", ms.count()}});
         });
       }},
      {"get_models",
       [](const AppHandle& app, const Json&, const Respond& respond) { respond(true, get_models(app)); }},
      {"download_model",
       [](const AppHandle& app, const Json& args, const Respond& respond) {
         auto name = take(model_name_arg(args, "download_model"), respond);
         if (!name) return;
         app->shell.spawn_async([app, name = *name, respond] { answer(respond, download_model(app, name)); });
       }},
      {"delete_model",
       [](const AppHandle& app, const Json& args, const Respond& respond) {
         auto name = take(model_name_arg(args, "delete_model"), respond);
         if (!name) return;
         // Off the main thread: releasing the model in use waits for a running transcription.
         app->shell.spawn_async([app, name = *name, respond] { answer(respond, delete_model(app, name)); });
       }},
      {"get_model_advice",
       [](const AppHandle& app, const Json&, const Respond& respond) {
         respond(true, get_model_advice(*app));
       }},
      {"cancel_download",
       [](const AppHandle& app, const Json&, const Respond& respond) {
         cancel_download(*app);
         respond(true, nullptr);
       }},
      {"get_app_info",
       [](const AppHandle& app, const Json&, const Respond& respond) {
         respond(true, get_app_info(app->state.settings_notice.get()));
       }},
      {"get_capabilities",
       [](const AppHandle& app, const Json&, const Respond& respond) {
         // The session's line, and the registrar's when the desktop did not bind the shortcut.
         DesktopSession session = app->platform.session;
         const std::string held = app->platform.hotkeys ? app->platform.hotkeys->notice() : "";
         if (!held.empty()) session.notice += (session.notice.empty() ? "" : " ") + held;
         respond(true, get_capabilities(session));
       }},
      {"get_autostart",
       [](const AppHandle& app, const Json&, const Respond& respond) {
         answer(respond, get_autostart(app));
       }},
      {"set_autostart",
       [](const AppHandle& app, const Json& args, const Respond& respond) {
         auto enabled = take(bool_arg(args, "enabled", "set_autostart"), respond);
         if (!enabled) return;
         answer(respond, set_autostart(app, *enabled));
       }},
      // The history commands read the whole file, up to about 16 MiB: off the main thread.
      {"get_history",
       [](const AppHandle& app, const Json& args, const Respond& respond) {
         auto query = take(history_query_arg(args), respond);
         if (!query) return;
         app->shell.spawn_async([query = *query, respond] { respond(true, get_history_json(query)); });
       }},
      {"get_history_stats",
       [](const AppHandle& app, const Json&, const Respond& respond) {
         app->shell.spawn_async(
             [respond] { respond(true, history_stats_to_json(get_history_stats())); });
       }},
      {"clear_history",
       [](const AppHandle& app, const Json&, const Respond& respond) {
         app->shell.spawn_async([respond] { answer(respond, clear_history()); });
       }},
      {"delete_history_entry",
       [](const AppHandle& app, const Json& args, const Respond& respond) {
         auto text = take(optional_string_arg(args, "text", "delete_history_entry"), respond);
         if (!text) return;
         auto timestamp = take(number_arg(args, "timestamp", "delete_history_entry"), respond);
         if (!timestamp) return;
         app->shell.spawn_async([timestamp = *timestamp, text = *text, respond] {
           answer(respond, delete_history_entry(timestamp, text));
         });
       }},
      {"copy_history_text",
       [](const AppHandle& app, const Json& args, const Respond& respond) {
         auto text = take(string_arg(args, "text", "copy_history_text"), respond);
         if (!text) return;
         answer(respond, copy_text(*text, *app->platform.clipboard));
       }},
      {"open_control",
       [](const AppHandle& app, const Json& args, const Respond& respond) {
         auto tab = take(optional_string_arg(args, "tab", "open_control"), respond);
         if (!tab) return;
         if (Status ok = within_length(tab->value_or(""), kMaxTabBytes, "tab"); !ok) {
           respond(false, invalid_arg("tab", "open_control", ok.error()).message);
           return;
         }
         // Async: the window work is handed to the main thread and not waited for.
         app->shell.spawn_async([app, tab = *tab, respond] {
           app->shell.run_on_main([app, tab] { open_control_inner(*app, tab); });
           respond(true, nullptr);
         });
       }},
      {"get_permissions",
       [](const AppHandle& app, const Json&, const Respond& respond) {
         respond(true, permission_status_to_json(get_permissions(*app->platform.permissions)));
       }},
      {"request_permission",
       [](const AppHandle& app, const Json& args, const Respond& respond) {
         auto permission = take(string_arg(args, "permission", "request_permission"), respond);
         if (!permission) return;
         request_permission(*app->platform.permissions, *permission);
         respond(true, nullptr);
       }},
      {"open_permission_settings",
       [](const AppHandle& app, const Json& args, const Respond& respond) {
         auto permission = take(string_arg(args, "permission", "open_permission_settings"), respond);
         if (!permission) return;
         open_permission_settings(*app->platform.permissions, *permission);
         respond(true, nullptr);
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

std::vector<std::string> command_names() {
  std::vector<std::string> names;
  for (const auto& [name, handler] : command_table()) names.push_back(name);
  return names;
}

}  // namespace hq
