#pragma once
// How the C library's allocator keeps memory over many dictations.

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace hq {

// A dictation's buffers are allocated and freed on several short-lived threads. glibc gives
// threads arenas of their own (up to eight per core), and each arena keeps the pages freed in it:
// over a few dozen dictations that added some 20 MB. Two arenas hold the same work with a
// fraction of that. Call at the start of main, before any thread exists; a no-op on other C
// libraries.
inline void limit_allocator_arenas() {
#if defined(__GLIBC__)
  mallopt(M_ARENA_MAX, 2);
#endif
}

// Hands the pages freed inside the arenas back to the system. Takes a few milliseconds.
inline void release_free_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace hq
