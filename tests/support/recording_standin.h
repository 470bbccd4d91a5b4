#pragma once
// Stand-in for the recording controller in tests of its callers (link recording_standin.cpp
// instead of the real controller): counts calls and flips is_recording like the real one, or
// fails with a scripted message.

#include <optional>
#include <string>

namespace hq::testing {

struct RecordingStandIn {
  int starts = 0;
  int stops = 0;
  int cancels = 0;
  std::optional<std::string> failure;
};

RecordingStandIn& recording_standin();

}  // namespace hq::testing
