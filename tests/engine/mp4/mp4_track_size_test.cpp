// When the track-size warning is due, and what it reports: the sizes of a
// lens run's streams as the header set-up sees them.
#include "engine/mp4/mp4_track_size.h"

#include <gtest/gtest.h>

namespace {

struct SizeCase {
    const char* name;
    int stitch_mode;
    Mp4TrackSizeFacts track;
    bool due;
    int width, height;   // reported
};

// {video, lens_encoded, frame w, frame h, declared w, declared h}
const SizeCase kCases[] = {
    {"two lenses side by side", 2, {true, true, 3840, 1920, 3840, 1920}, false, 0, 0},
    {"two lenses stacked", 2, {true, true, 1088, 2160, 2160, 1080}, true, 2160, 1080},
    {"one lens, landscape", 1, {true, true, 1920, 1080, 1920, 960}, false, 0, 0},
    {"one lens, square", 1, {true, true, 1080, 1080, 1080, 540}, true, 1080, 540},
    {"one lens, portrait: the size encoded", 1, {true, true, 1080, 1440, 1080, 540}, true, 1080, 540},
    {"sound of a lens run", 2, {false, false, 0, 0, 0, 0}, true, 0, 0},
    {"copied square video in a lens run", 1, {true, false, 1440, 1440, 1440, 1440}, false, 0, 0},
    {"square video, plain run", 1000, {true, true, 1080, 1080, 1080, 1080}, false, 0, 0},
    {"sound of a copy run", 3, {false, false, 0, 0, 0, 0}, false, 0, 0},
};

class TrackSizeWarning : public ::testing::TestWithParam<SizeCase> {};

TEST_P(TrackSizeWarning, IsDueForTheRunsAndStreamsThatChangeSize) {
    const SizeCase& c = GetParam();
    int width = -1, height = -1;
    EXPECT_EQ(mp4_track_size_warning(c.stitch_mode, c.track, &width, &height), c.due);
    if (c.due) {
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, TrackSizeWarning, ::testing::ValuesIn(kCases));

}  // namespace
