#include "platform/macos/macos_permissions.h"

#import <AVFoundation/AVFoundation.h>
#include <ApplicationServices/ApplicationServices.h>
#include <objc/message.h>
#include <objc/runtime.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <thread>

extern char** environ;

namespace hq {
namespace {

// Looked up at run time: a system without the class reads "unsupported" instead of failing to
// load the program.
Class capture_device_class() {
  return objc_getClass("AVCaptureDevice");
}

class MacPermissionProbe : public PermissionProbe {
 public:
  PermissionState microphone_authorization() override {
    Class device = capture_device_class();
    if (!device) return PermissionState::Unsupported;
    using StatusFn = NSInteger (*)(id, SEL, NSString*);
    const NSInteger status = reinterpret_cast<StatusFn>(objc_msgSend)(
        reinterpret_cast<id>(device), sel_registerName("authorizationStatusForMediaType:"),
        AVMediaTypeAudio);
    switch (status) {
      case 3:
        return PermissionState::Granted;  // authorized
      case 0:
        return PermissionState::NotDetermined;  // never asked
      default:
        return PermissionState::Denied;  // restricted or denied
    }
  }

  PermissionState accessibility_authorization() override {
    return AXIsProcessTrusted() ? PermissionState::Granted : PermissionState::Denied;
  }

  void request_microphone_access() override {
    Class device = capture_device_class();
    if (!device) return;
    using RequestFn = void (*)(id, SEL, NSString*, void (^)(BOOL));
    // The answer arrives later; the window asks for the states again to see it.
    reinterpret_cast<RequestFn>(objc_msgSend)(
        reinterpret_cast<id>(device),
        sel_registerName("requestAccessForMediaType:completionHandler:"), AVMediaTypeAudio,
        ^(BOOL){
        });
  }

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
