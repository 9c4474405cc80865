#include "base/starter/allocator_settings.h"

#include <malloc.h>

namespace base::starter {
namespace {

constexpr int kOwnMappingFrom = 256 * 1024;

}  // namespace

void KeepLargeBuffersOutOfArenas() {
    // glibc maps a buffer of 128 KiB or more on its own, but each time such a buffer is freed
    // it raises that threshold to the buffer's size (up to 32 MiB) and lets every malloc arena
    // keep twice as much free memory at its top. A terminal's output buffers (megabytes during
    // a flood) then stayed with the arena of whichever thread freed them, and with threads
    // coming and going per session the process grew by megabytes per closed terminal, which
    // malloc_trim does not return (it leaves the tops of thread arenas alone). A fixed
    // threshold ends the raising, so large buffers are unmapped when freed and arenas keep the
    // default 128 KiB at their tops.
    ::mallopt(M_MMAP_THRESHOLD, kOwnMappingFrom);
}

}  // namespace base::starter
