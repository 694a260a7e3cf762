// A photo decoded on several threads: the same picture as on one, for
// pictures with partial MCUs, restart markers, damaged and truncated data,
// and those that stay on one thread (progressive, too few rows).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "photo/converter/photo_decode.h"
#include "tests/photo/jpeg/encoder/encoder_test_util.h"
#include "tests/support/test_support.h"

namespace {

namespace ts = testing_support;

// EXPECT_EQ rather than ASSERT_EQ because gtest's ASSERT macros only work in functions returning
// void; on an encoder failure the test is marked failed and whatever bytes came back are still
// returned.
std::vector<uint8_t> baseline(int width, int height, int64_t restart = 0) {
    enc_test::Settings settings;
    settings.quality = 95;
    settings.restart = restart;
    enc_test::Planar p = enc_test::make_planar(width, height, 0, width ^ height);
    enc_test::Encoded e = enc_test::encode_planar(p, 1, settings);
    EXPECT_EQ(e.rc, 0);
    return e.bytes;
}

void save(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

// The decoded picture's bytes, or empty when the decode fails.
std::vector<uint8_t> decode(const std::string& path, int threads) {
    PhotoDecoder decoder;
    if (decoder.open(path.c_str()) != 0) return {};
    Picture420 picture;
    if (decoder.decode(&picture, threads) != 0) return {};
    return {picture.data(), picture.data() + picture.size()};
}

// Offset of the first entropy-coded byte: after the start-of-scan segment.
size_t scan_data(const std::vector<uint8_t>& jpeg) {
    // Finds the first FF DA pair and skips the two marker bytes plus the big-endian segment
    // length, which counts its own two bytes; e.g. FF DA at offset 600 with length 12 gives 614.
    // Returns the buffer size when no start-of-scan is found.
    for (size_t i = 0; i + 3 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) return i + 2 + (jpeg[i + 2] << 8 | jpeg[i + 3]);
    return jpeg.size();
}

TEST(PhotoDecode, SeveralThreadsGiveThePictureOfOne) {
    ts::TempDir dir;
    struct Case {
        const char* name;
        std::vector<uint8_t> jpeg;
    };
    std::vector<Case> cases;
    cases.push_back({"whole MCUs", baseline(640, 320)});
    cases.push_back({"partial MCUs, odd size", baseline(1001, 333)});
    cases.push_back({"restart markers", baseline(800, 400, 7)});
    cases.push_back({"too few rows for threads", baseline(640, 96)});
    {
        std::vector<uint8_t> j = baseline(960, 480);
        // Keeps every header byte and only 3/5 of the entropy-coded data, cutting off the end
        // marker; e.g. scan data at 600 in a 10600-byte file leaves 600 + 6000 = 6600 bytes.
        j.resize(scan_data(j) + (j.size() - scan_data(j)) * 3 / 5);
        cases.push_back({"truncated", j});
    }
    {
        // Noise inside the data and a stray marker further on.
        std::vector<uint8_t> j = baseline(960, 480);
        const size_t d = scan_data(j), n = j.size() - d;
        // Forty bytes 17 apart, starting a third of the way into the scan data, are flipped by
        // XOR, so the damage lands inside coded data rather than in the headers.
        for (size_t k = 0; k < 40; ++k) j[d + n / 3 + 17 * k] ^= 0x5A;
        j[d + 2 * n / 3] = 0xFF;
        j[d + 2 * n / 3 + 1] = 0xD5;
        cases.push_back({"damaged", j});
    }
    {
        // Restart interval 5 here, so the damage at the middle of the scan is confined between
        // restart markers.
        std::vector<uint8_t> j = baseline(960, 480, 5);
        const size_t d = scan_data(j), n = j.size() - d;
        for (size_t k = 0; k < 25; ++k) j[d + n / 2 + 31 * k] ^= 0xA5;
        cases.push_back({"damaged between restart markers", j});
    }
    // The progressive case runs only when both programs exist: the baseline picture goes through
    // djpeg to PPM and cjpeg re-encodes it as progressive.
    if (ts::have_program("cjpeg") && ts::have_program("djpeg")) {
        const std::string base = dir.file("base.jpg"), ppm = dir.file("base.ppm"), prog = dir.file("prog.jpg");
        save(base, baseline(640, 320));
        ASSERT_EQ(ts::run({"djpeg", "-outfile", ppm, base}).status, 0);
        ASSERT_EQ(ts::run({"cjpeg", "-progressive", "-outfile", prog, ppm}).status, 0);
        std::ifstream in(prog, std::ios::binary);
        cases.push_back({"progressive", std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {})});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One path is reused for every case; save overwrites it each time.
        const std::string path = dir.file("photo.jpg");
        save(path, c.jpeg);
        const std::vector<uint8_t> one = decode(path, 1);
        ASSERT_FALSE(one.empty());
        // The multi-thread output is compared byte for byte with the one-thread output, not with a
        // reference, so damaged and truncated pictures need only decode the same way on any thread
        // count.
        for (int threads : {2, 3, 8}) EXPECT_TRUE(decode(path, threads) == one) << threads << " threads";
    }
}

}  // namespace
