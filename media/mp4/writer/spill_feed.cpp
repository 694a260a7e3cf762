// Spilled table blocks read back in the order they were spilled.
#include "media/mp4/writer/spill_feed.h"

#include <new>

// Blocks of one track's table come back in spill order through one buffer that grows only for a
// longer block; with no matching spills take is never called, and take's first non-OK result ends
// the walk and is returned.
int32_t SpillFeed::feed(uint32_t track_id, SampleTable table,
                        const std::function<int32_t(std::span<const uint8_t>)>& take)
{
    SysFileHandle* file = m_.param.temporary;
    for (const SpillEntry& e : m_.spills) {
        if (e.track_id != track_id || e.table != table) continue;
        if (e.length > block_bytes_) {
            block_.reset(new (std::nothrow) uint8_t[e.length]);
            // After a failed allocation the size drops to 0, so the next call allocates again.
            block_bytes_ = block_ ? e.length : 0;
            if (!block_) return MEDIA_ERR_NO_MEMORY;
        }
        if (SysFile_Seek(file, SYS_SEEK_START, e.offset) != 0) return MEDIA_ERR_SEEK;
        if (SysFile_Read(file, block_.get(), e.length) != int64_t(e.length)) return MEDIA_ERR_READ;
        int32_t r = take(std::span<const uint8_t>(block_.get(), e.length));
        if (r != MEDIA_OK) return r;
    }
    return MEDIA_OK;
}
