#pragma once
// The running macOS's major version (13, 14, 15, 26, ...), for rules that changed between them.

namespace hq {

int running_macos_major();

}  // namespace hq
