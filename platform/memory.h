// The process's heap over a long session. Opening a file makes and drops
// pictures, decoders, frame pools and threads; the C library's allocator
// keeps what they freed in per-thread arenas, and large blocks freed once
// raise its threshold for serving blocks from those arenas, so a session of
// hundreds of files would keep growing on memory it no longer uses.
#pragma once

namespace platform {

// At start-up: blocks of 4 MiB and more (pictures, frames, encoder buffers)
// get mappings of their own, given back to the system when freed, instead
// of settling in an arena.
void configure_heap();

// Gives the free memory of every arena back to the system. Takes a few
// milliseconds; call it off the main thread once a file has been closed.
void release_free_memory();

}  // namespace platform
