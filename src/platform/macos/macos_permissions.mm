#include "platform/macos/macos_permissions.h"

#import <AVFoundation/AVFoundation.h>
#include <ApplicationServices/ApplicationServices.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <thread>

extern char** environ;

namespace hq {
namespace {

// The class methods below hand out no objects, so this file is the same with or without ARC.
class MacPermissionProbe : public PermissionProbe {
 public:
  PermissionState microphone_authorization() override {
    switch ([AVCaptureDevice authorizationStatusForMediaType:AVMediaTypeAudio]) {
      case AVAuthorizationStatusAuthorized:
        return PermissionState::Granted;
      case AVAuthorizationStatusNotDetermined:
        return PermissionState::NotDetermined;
      case AVAuthorizationStatusDenied:
      case AVAuthorizationStatusRestricted:
        break;
    }
    return PermissionState::Denied;
  }

  // The check that matches what the permission is for: posting keyboard events
  // (CGPreflightPostEventAccess, macOS 10.15).
  PermissionState accessibility_authorization() override {
    return CGPreflightPostEventAccess() ? PermissionState::Granted : PermissionState::Denied;
  }

  void request_microphone_access() override {
    // The answer arrives later; the window asks for the states again to see it.
    [AVCaptureDevice requestAccessForMediaType:AVMediaTypeAudio
                             completionHandler:^(BOOL){
                             }];
  }

  // CGRequestPostEventAccess (macOS 10.15) has the system prompt the user, who grants the
  // access under Privacy & Security > Accessibility; the answer is not awaited.
  void request_accessibility_access() override { (void)CGRequestPostEventAccess(); }

  void open_settings_address(std::string_view address) override {
    // An argument list, never a shell: the address reaches "open" as one argument, unchanged.
    const std::string argument(address);
    char program[] = "/usr/bin/open";
    char* argv[] = {program, const_cast<char*>(argument.c_str()), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) return;
    // Not waited for by the caller; reaped in the background so no zombie stays behind.
    std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
  }
};

}  // namespace

std::unique_ptr<PermissionProbe> make_macos_permission_probe() {
  return std::make_unique<MacPermissionProbe>();
}

}  // namespace hq
