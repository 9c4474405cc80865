#pragma once

namespace base::starter {

// Keeps large buffers in mappings of their own, given back to the system when freed. Call at
// start, before any thread.
void KeepLargeBuffersOutOfArenas();

}  // namespace base::starter
