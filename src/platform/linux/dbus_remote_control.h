#pragma once
// The remote control over the D-Bus session bus: the running program owns the well-known name
// below and exports one object with one method per verb; a new launch calls it.
//
//   gdbus call --session --dest org.hushquill.Hushquill --object-path /org/hushquill/Hushquill
//     --method org.hushquill.Hushquill.Toggle

#include <memory>

#include "platform/platform.h"

namespace hq {

inline constexpr const char* kRemoteBusName = "org.hushquill.Hushquill";
inline constexpr const char* kRemoteObjectPath = "/org/hushquill/Hushquill";
inline constexpr const char* kRemoteInterface = "org.hushquill.Hushquill";
// The error name of a verb that failed; its message is the verb's error text.
inline constexpr const char* kRemoteFailedError = "org.hushquill.Hushquill.Error.Failed";

// Needs a Q(Core)Application on the calling (main) thread.
std::unique_ptr<RemoteChannel> make_dbus_remote_channel();

}  // namespace hq
