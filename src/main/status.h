#pragma once
// The "app-status" event: what the program is doing, with a message for the user.

#include <string_view>

#include "main/app.h"

namespace hq {

enum class StatusKind { Idle, Recording, Transcribing, Error };

std::string_view to_string(StatusKind kind);

// Builds the AppStatusPayload from the current settings and last recording length and sends it
// to every window. Any thread; never fails.
void emit_status(App& app, StatusKind kind, std::string_view message);

Json app_status_payload(StatusKind kind, std::string_view message, double recording_secs,
                        OutputMode output_mode);

}  // namespace hq
