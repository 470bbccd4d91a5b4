/*
 * Chooses how to activate the app from the macOS major version alone.
 */
#include "platform/macos/app_activation.h"

namespace hq {

ActivationCall activation_call(int macos_major) {
  // 14 itself already gives Cooperative; 13 gives IgnoringOtherApps.
  return macos_major >= 14 ? ActivationCall::Cooperative : ActivationCall::IgnoringOtherApps;
}

}  // namespace hq
