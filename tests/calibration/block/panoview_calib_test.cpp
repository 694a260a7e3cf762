// The panoview-calib driver on small camera-like files whose blocks OpenSSL
// enciphered: what it prints, where it looks, and that it never shows the key.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "tests/calibration/block/calib_test_blocks.h"
#include "tests/support/calib_printout.h"
#include "tests/support/test_support.h"

namespace {

using calib_test::append;
using calib_test::bytes_of;
using calib_test::make_block;
using calib_test::make_record;
using Bytes = std::vector<uint8_t>;

// Appends v as four bytes, most significant first: 0x0000006C becomes 00 00 00 6C.
void put_be32(Bytes& b, uint32_t v) {
    for (int i = 3; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Builds an ISO base media box: a 32-bit big-endian size that counts the 8 header bytes, then the
// four-character type, then the payload. An mvhd with 100 payload bytes gets size 108.
Bytes box(const std::string& type, const Bytes& payload) {
    Bytes b;
    put_be32(b, static_cast<uint32_t>(8 + payload.size()));
    append(b, bytes_of(type));
    append(b, payload);
    return b;
}

// A movie with the block in a child box of moov/udta.
Bytes movie_with(const Bytes& block) {
    // ftyp comes first and a 3000-byte mdat follows it, so the moov box and the block inside it
    // sit well past the start of the file.
    Bytes file = box("ftyp", bytes_of("isom\0\0\x02\0isomiso2avc1mp41"));
    append(file, box("mdat", Bytes(3000, 0x17)));
    // The lambda builds moov's payload in place: an mvhd, then udta holding a ZQLK child whose
    // payload is the block.
    append(file, box("moov", [&] {
        Bytes moov = box("mvhd", Bytes(100));
        append(moov, box("udta", box("ZQLK", block)));
        return moov;
    }()));
    return file;
}

// A photo with the block in its Exif segment, after an APP0.
Bytes photo_with(const Bytes& block) {
    // The string gets an explicit length of 14 because it holds NUL bytes that would otherwise end
    // it. This header and then the block form the APP1 payload.
    Bytes payload = bytes_of(std::string("Exif\0\0II*\0\x08\0\0\0", 14));
    append(payload, block);
    // Start-of-image, then an APP0 marker whose length 0x0010 = 16 counts its own two length bytes
    // plus the 14 JFIF bytes appended next.
    Bytes file = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10};
    append(file, bytes_of(std::string("JFIF\0\1\1\0\0\1\0\1\0\0", 14)));
    // The APP1 length is big-endian and also counts its own two bytes. A 100-byte payload gives
    // 102, written as 0x00 0x66; the second cast keeps only the low byte.
    append(file, {0xFF, 0xE1, static_cast<uint8_t>((payload.size() + 2) >> 8), static_cast<uint8_t>(payload.size() + 2)});
    append(file, payload);
    append(file, {0xFF, 0xD9});
    return file;
}

Bytes dual_record() {
    // This is the record every dual-lens test shares. Its name holds a backslash and a control
    // byte so the printed escapes can be checked.
    return calib_test::dual_camera_record("dual\\cam\x01", 2, 201.5f, 2);
}

using Report = testing_support::CalibPrintout;

class PanoviewCalib : public ::testing::Test {
protected:
    void SetUp() override {
        // The child inherits our environment: no key but the one each run gives.
        unsetenv("PANOVIEW_CALIB_KEY");
        // Points XDG_CONFIG_HOME at this test's empty temporary folder, so any configuration the
        // child looks up there is the test's own and not the user's.
        setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    }

    // Writes the bytes under name in the test's temporary folder and returns the full path, ready
    // to pass as a driver argument.
    std::string write(const std::string& name, const Bytes& bytes) {
        const std::string path = dir.file(name);
        testing_support::write_file(path, bytes);
        return path;
    }

    // Runs the driver with the key given to this one run; an empty key means none. Whatever the
    // result, it then checks that neither test key appears anywhere in the output.
    Report calib(const std::vector<std::string>& args, const std::string& key = calib_test::kTestKey) {
        const Report r = testing_support::run_panoview_calib(args, key);
        EXPECT_EQ(r.all.find(calib_test::kTestKey), std::string::npos) << "the key was shown";
        EXPECT_EQ(r.all.find(calib_test::kOtherKey), std::string::npos) << "the key was shown";
        return r;
    }

    testing_support::TempDir dir;
};

TEST_F(PanoviewCalib, ReportsTheDualLensRecordOfAMovieAndAPhoto) {
    const Bytes block = make_block(dual_record());
    // Each tuple gives the file name, its contents and the region the driver must report finding
    // the block in: udta for the movie, exif for the photo.
    for (const auto& [name, bytes, region] : {std::tuple{"dual.mp4", movie_with(block), "udta"},
                                              std::tuple{"dual.jpg", photo_with(block), "exif"}}) {
        Report r = calib({write(name, bytes)});
        EXPECT_EQ(r.status, 0) << name;
        EXPECT_EQ(r.first_line, "camera_type=2") << name;
        EXPECT_EQ(r.values["calibration"], "ok");
        EXPECT_EQ(r.values["region"], region);
        EXPECT_EQ(r.values["item_count"], "3");
        EXPECT_EQ(r.values["item.2"], "7,1652");
        // The name's backslash and control byte are printed as \x escapes, so the value stays on
        // its one line.
        EXPECT_EQ(r.values["name"], "dual\\x5ccam\\x01");
        EXPECT_EQ(r.values["lens"], "dual");
        EXPECT_EQ(r.values["lens_model"], "1302");
        EXPECT_EQ(r.values["fov"], "201.5");
        EXPECT_EQ(r.values["radius2"], "471.5");
        EXPECT_EQ(r.values["seam_count"], "2");
        EXPECT_EQ(r.values["seam1.1"], "1,2,3,4");
        EXPECT_EQ(r.values["seam2.1"], "-1,-2,-3,-4");
        // Each seam holds one item: no second entry follows seam1.1.
        EXPECT_EQ(r.values.count("seam1.2"), 0u);
    }
}

TEST_F(PanoviewCalib, PrintsTheWholeDecipheredRecord) {
    const Bytes record = dual_record();
    const std::string path = write("dual.mp4", movie_with(make_block(record)));
    Report r = calib({"--record", path});
    EXPECT_EQ(r.status, 0);
    // Builds the expected value: each record byte becomes two lowercase hex digits, so an n-byte
    // record prints 2n characters. digits holds the two digits plus the terminating NUL.
    std::string hex;
    char digits[3];
    for (uint8_t b : record) {
        std::snprintf(digits, sizeof(digits), "%02x", b);
        hex += digits;
    }
    EXPECT_EQ(r.values["record"], hex);
    // The first 32 hex digits are the record's leading 16 bytes, checked against a fixed constant.
    EXPECT_EQ(r.values["record"].substr(0, 32), "564f52414e44544543484e4f4c4f4759");
}

TEST_F(PanoviewCalib, AnotherKeyReportsThatDecipheringFailed) {
    const std::string path = write("dual.mp4", movie_with(make_block(dual_record())));
    // The other key deciphers the block into something the driver rejects. The status stays 0
    // because the driver still reports.
    Report r = calib({path}, calib_test::kOtherKey);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.first_line, "camera_type=-1");   // the probe's code for a failed deciphering
    EXPECT_EQ(r.values["calibration"], "decipher-failed");
    // The true camera type must not appear anywhere in the failed run.
    EXPECT_EQ(r.all.find("camera_type=2"), std::string::npos);
}

TEST_F(PanoviewCalib, WithoutAKeyTheFileReadsAsUncalibrated) {
    const std::string path = write("dual.jpg", photo_with(make_block(dual_record())));
    Report r = calib({path}, "");
    EXPECT_EQ(r.first_line, "camera_type=1001");   // the probe's code for a file without calibration
    EXPECT_EQ(r.values["calibration"], "no-key");
    EXPECT_NE(r.all.find("calibration key is not configured"), std::string::npos) << r.all;
}

TEST_F(PanoviewCalib, FallsBackToTheWholeFile) {
    // A block that straddles the first 1 MiB chunk border of a file with no
    // region, and a movie whose user data holds no block. The camera-type
    // probe scans the whole file only when no region was found.
    const Bytes record = make_record({calib_test::camera_type_item(1), calib_test::single_lens_item(960, 540, 700)});
    const Bytes block = make_block(record);
    // (1 << 20) - 7 = 1048569 filler bytes put the block's start 7 bytes before the 1 MiB border,
    // so the block is split across the first two chunks.
    Bytes raw((1 << 20) - 7, 0x20);
    append(raw, block);
    append(raw, Bytes(100, 0x20));
    // The udta child holds text without a block. The block follows moov in a 'free' box, outside
    // every region.
    Bytes movie = movie_with(bytes_of("no block here"));
    append(movie, box("free", block));

    // The probe finds the block in raw.bin (1), but reports the movie as uncalibrated (1001)
    // because the movie has a user-data region. The report falls back to the whole file for both.
    for (const auto& [name, bytes, probed] : {std::tuple{"raw.bin", raw, "camera_type=1"},
                                              std::tuple{"trailing.mov", movie, "camera_type=1001"}}) {
        Report r = calib({write(name, bytes)});
        EXPECT_EQ(r.first_line, probed) << name;
        EXPECT_EQ(r.values["region"], "file") << name;
        EXPECT_EQ(r.values["lens"], "single");
        EXPECT_EQ(r.values["center_x"], "960");
        EXPECT_EQ(r.values["radius"], "700");
    }
}

TEST_F(PanoviewCalib, OtherOutcomes) {
    struct Case {
        const char* name;
        Bytes file;
        int status;
        std::string calibration;
        std::string probed;   // the camera-type probe's result
    };
    // Each case gives the file, the expected exit status, the calibration value and the probe
    // code; all four still exit 0.
    const Case cases[] = {
        {"no camera type", movie_with(make_block(make_record({calib_test::name_item("x")}))), 0, "no-camera-type", "1015"},
        {"no block", movie_with(bytes_of("nothing")), 0, "no-block", "1001"},
        {"empty text", photo_with(bytes_of(std::string(kCalibTag) + "abcd!")), 0, "empty-text", "1001"},
        {"empty file", {}, 0, "empty-file", "1002"},
    };
    for (const Case& c : cases) {
        Report r = calib({write("case.bin", c.file)});
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.first_line, "camera_type=" + c.probed) << c.name;
        EXPECT_EQ(r.values["calibration"], c.calibration) << c.name;
    }
    // A path that does not exist exits 1 with cannot-open.
    Report missing = calib({dir.file("missing.mp4")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.values["calibration"], "cannot-open");
    // A device is not read without end.
    Report device = calib({"/dev/zero"});
    EXPECT_EQ(device.status, 1);
    EXPECT_EQ(device.values["calibration"], "cannot-open");
    // No arguments, --record without a path, and --help each exit 2.
    EXPECT_EQ(calib({}).status, 2);
    EXPECT_EQ(calib({"--record"}).status, 2);
    EXPECT_EQ(calib({"--help"}).status, 2);
}

}  // namespace
