#include "platform/macos/macos_version.h"

#import <Foundation/Foundation.h>

namespace hq {

// NSProcessInfo's operatingSystemVersion (macOS 10.10) returns a plain struct: nothing here
// depends on ARC.
int running_macos_major() {
  return static_cast<int>([NSProcessInfo processInfo].operatingSystemVersion.majorVersion);
}

}  // namespace hq
