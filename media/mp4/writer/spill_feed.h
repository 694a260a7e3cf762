// Reading the spilled table blocks back from the temporary file, for the
// table boxes written at close.
#pragma once

#include <memory>

#include "media/mp4/writer/muxer_context.h"

class SpillFeed : public TableFeed {
public:
    explicit SpillFeed(MuxerContext& m) : m_(m) {}
    // Walks the spill index in order and hands over every block of the
    // track's table: 4101 a seek failed, 4102 a short read.
    int32_t feed(uint32_t track_id, SampleTable table,
                 const std::function<int32_t(std::span<const uint8_t>)>& take) override;

private:
    MuxerContext& m_;
    std::unique_ptr<uint8_t[]> block_;
    uint32_t block_bytes_ = 0;
};
