#pragma once
// Returning the allocator's free memory to the system.

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace hq {

// A dictation's buffers are allocated and freed on several short-lived threads, each served by
// one of glibc's per-thread arenas; pages freed inside an arena stay with the program until the
// arena is trimmed. Takes a few milliseconds; a no-op on other C libraries.
inline void release_free_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace hq
