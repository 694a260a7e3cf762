// Our planes against libturbojpeg's for pictures it compresses in process:
// every sampling it offers, baseline and progressive, sizes from 1 x 1 to
// sizes that leave partial MCUs in both directions; at full size within 3
// levels (mean within 0.6) and at 1/2, 1/4, 1/8 to at least 40 dB.
#include <gtest/gtest.h>

#include <ostream>
#include <turbojpeg.h>

#include <string>

#include "tests/photo/jpeg/decoder/jpeg_test_util.h"

namespace {

using namespace jpeg_test;

struct PeerCase {
    int width, height;
    int subsamp;
    bool progressive;
    int quality;
};

std::string name_of(const PeerCase& c) {
    static const char* kSamp[] = {"444", "422", "420", "grey", "440", "411"};
    return std::to_string(c.width) + "x" + std::to_string(c.height) + "_" + kSamp[c.subsamp] +
           (c.progressive ? "_progressive" : "") + "_q" + std::to_string(c.quality);
}

void PrintTo(const PeerCase& c, std::ostream* os) {
    *os << name_of(c);
}

class PeerPictures : public ::testing::TestWithParam<PeerCase> {};

TEST_P(PeerPictures, MatchLibturbojpeg) {
    const PeerCase c = GetParam();
    const Picture picture = test_picture(c.width, c.height, 3 + c.width, c.subsamp == TJSAMP_GRAY);
    const auto jpeg = peer_compress(picture, c.subsamp, c.quality, c.progressive);
    ASSERT_FALSE(jpeg.empty());
    for (int64_t scale : {1, 2, 4, 8}) {
        Planes ours = decode_ours(jpeg, {scale});
        ASSERT_EQ(ours.result, 0) << "scale " << scale;
        Planes peer;
        ASSERT_TRUE(decode_peer(jpeg, scale, peer));
        const Difference d = compare(ours, peer);
        ASSERT_TRUE(d.same_shape) << "scale " << scale << ": " << ours.width[0] << "x" << ours.height[0] << " vs "
                                  << peer.width[0] << "x" << peer.height[0];
        if (scale == 1) {
            EXPECT_LE(d.max, 3) << "mean " << d.mean;
            EXPECT_LE(d.mean, 0.6);
        } else {
            EXPECT_GE(d.psnr, 40.0) << "scale " << scale << " max " << d.max;
        }
    }
}

std::vector<PeerCase> peer_cases() {
    std::vector<PeerCase> cases;
    const int sizes[][2] = {{1, 1}, {7, 5}, {17, 9}, {33, 47}, {130, 67}};
    for (const auto& s : sizes)
        for (int subsamp : {TJSAMP_444, TJSAMP_422, TJSAMP_420, TJSAMP_440, TJSAMP_411, TJSAMP_GRAY}) {
            // libturbojpeg's decode to planes writes past a buffer of its own
            // for 4:1:1 pictures 5 to 7 pixels wide (AddressSanitizer shows it).
            if (subsamp == TJSAMP_411 && s[0] > 4 && s[0] < 8) continue;
            for (bool progressive : {false, true}) cases.push_back({s[0], s[1], subsamp, progressive, 90});
        }
    // The top of the quality range, where the fast transform's rounding shows most.
    cases.push_back({130, 67, TJSAMP_420, false, 100});
    cases.push_back({130, 67, TJSAMP_444, true, 100});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Pictures, PeerPictures, ::testing::ValuesIn(peer_cases()),
                         [](const auto& info) { return name_of(info.param); });

}  // namespace
