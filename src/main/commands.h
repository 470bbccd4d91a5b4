#pragma once
// The command dispatcher: every command a page can call, with its arguments and answer.

#include <functional>
#include <string>
#include <vector>

#include "main/app.h"

namespace hq {

// Sends the one answer of a call: a result (ok) or an error text.
using Respond = std::function<void(bool ok, const Json& value)>;

// Runs the named command with its arguments. Sync commands answer before returning; async ones
// answer later from the pool. Returns false, answering nothing, when the name is unknown.
bool dispatch_command(const AppHandle& app, const std::string& name, const Json& args,
                      const Respond& respond);

// The names dispatch_command knows, in alphabetical order (docs/protocol.md lists them all).
std::vector<std::string> command_names();

}  // namespace hq
