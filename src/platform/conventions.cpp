#include "platform/conventions.h"

namespace hq {

const PlatformConventions& host_conventions() {
#ifdef __APPLE__
  return macos_conventions();
#else
  return linux_conventions();
#endif
}

}  // namespace hq
