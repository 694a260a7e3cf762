// Transcoding from our own decoder: a picture cjpeg wrote, read by our
// decoder and re-coded by our encoder, must decode with djpeg to exactly the
// samples djpeg gives for the original; pictures the transcoding cannot
// take come back with a code instead of a stream.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "photo/jpeg_decoder.h"
#include "photo/jpeg_encoder.h"
#include "photo/jpeg_memory_stream.h"
#include "tests/photo/jpeg/encoder/encoder_test_util.h"
#include "tests/support/test_support.h"

namespace {

using namespace testing_support;
using Bytes = std::vector<uint8_t>;

// A picture with detail in every band, as cjpeg's PPM (or PGM) input.
void write_picture(const std::string& path, int w, int h, bool grey) {
    const Bytes a = enc_test::make_plane(w, h, 5), b = enc_test::make_plane(w, h, 17),
                c = enc_test::make_plane(w, h, 29);
    std::string head = std::string(grey ? "P5" : "P6") + "\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    Bytes file(head.begin(), head.end());
    for (size_t i = 0; i < a.size(); ++i) {
        file.push_back(a[i]);
        if (!grey) file.push_back(b[i]), file.push_back(c[i]);
    }
    write_file(path, file);
}

struct File {
    FILE* f;
    ~File() {
        if (f) std::fclose(f);
    }
};

struct Transcoded {
    int rc = -1;
    Bytes bytes;
};

// Our decoder reads `path`; our encoder (format 17, `sampling`, optionally
// a restart interval of its own) re-codes its blocks in two jobs. With
// `read_first` the decoder has delivered its first MCU row before: the
// transcoding must still begin at the picture's first MCU.
Transcoded transcode(const std::string& path, int32_t sampling, int64_t restart, bool read_first) {
    Transcoded out;
    File in{std::fopen(path.c_str(), "rb")};
    if (!in.f) return out;
    JpegDecConfig dconfig{};
    dconfig.stream = in.f;
    JpegContext* dec = nullptr;
    if ((out.rc = jpeg_dec_create(&dec, &dconfig)) != 0) return out;
    int64_t size[2] = {}, mcu[2] = {};
    jpeg_dec_get_param(dec, JPEG_DEC_IMAGE_SIZE, size, sizeof size);
    jpeg_dec_get_param(dec, JPEG_DEC_MCU_SIZE, mcu, sizeof mcu);
    if (read_first) {
        Bytes planes(static_cast<size_t>(3 * size[0] * mcu[1]));
        JpegPlanes p{{planes.data(), planes.data() + size[0] * mcu[1], planes.data() + 2 * size[0] * mcu[1]}};
        JpegStrides strides{{size[0], size[0], size[0]}};
        int64_t rows = mcu[1];
        EXPECT_EQ(jpeg_dec_read_rows(dec, &p, &strides, nullptr, &rows), 0);
    }
    enc_test::MemoryEncoder e(static_cast<int>(size[0]), static_cast<int>(size[1]), JPEG_ENC_FORMAT_TRANSCODE,
                              sampling);
    out.rc = e.rc;
    if (out.rc == 0 && restart) out.rc = e.set(JPEG_ENC_RESTART_INTERVAL, restart);
    for (int64_t count : {int64_t{5}, int64_t{1} << 40}) {
        const JpegTranscodeJob job{count, dec};
        if (out.rc == 0) out.rc = jpeg_enc_run_transcode(e.enc, &job);
    }
    if (out.rc == 0) out.rc = jpeg_enc_finish(e.enc);
    jpeg_dec_destroy(dec);
    out.bytes = e.bytes();
    return out;
}

struct TranscodeCase {
    const char* name;
    std::vector<std::string> cjpeg;  // options
    int w, h;
    int32_t sampling;     // the encoder's layout
    int want;             // 0: djpeg's samples must be the original's
    int64_t restart = 0;  // the encoder's own restart interval
    bool read_first = false;
    bool grey = false;
};

TEST(TranscodeDecoder, DjpegSeesTheOriginalsSamplesOrACodeComesBack) {
    if (!have_program("cjpeg") || !have_program("djpeg")) GTEST_SKIP() << "cjpeg or djpeg is not installed";
    TempDir dir;
    const std::string scans = dir.file("scans.txt");
    write_file(scans, std::string("0: 0 63 0 0;\n1: 0 63 0 0;\n2: 0 63 0 0;\n"));
    // Progressive, its last scan interleaved like a sequential one's.
    const std::string refine_last = dir.file("refine_last.txt");
    write_file(refine_last,
               std::string("0,1,2: 0 0 0 1;\n0: 1 63 0 0;\n1: 1 63 0 0;\n2: 1 63 0 0;\n0,1,2: 0 0 1 0;\n"));
    const bool arithmetic = run({"cjpeg", "-h"}).err.find("-arithmetic") != std::string::npos;
    const TranscodeCase cases[] = {
        // Samplings, in whole and in partial MCUs.
        {"4:2:0", {"-sample", "2x2"}, 64, 48, JPEG_ENC_LAYOUT_420, 0},
        {"4:2:0 odd size", {"-sample", "2x2"}, 75, 45, JPEG_ENC_LAYOUT_420, 0},
        {"4:2:2", {"-sample", "2x1"}, 75, 45, JPEG_ENC_LAYOUT_422, 0},
        {"4:4:0", {"-sample", "1x2"}, 75, 45, JPEG_ENC_LAYOUT_440, 0},
        {"4:4:4", {"-sample", "1x1"}, 75, 45, JPEG_ENC_LAYOUT_444, 0},
        {"grey", {"-grayscale"}, 75, 45, JPEG_ENC_LAYOUT_GREY, 0, 0, false, true},
        {"grey from grey input", {}, 41, 23, JPEG_ENC_LAYOUT_GREY, 0, 0, false, true},
        // The 16 x 16 forms of 8 blocks (12 blocks are past libjpeg's limit:
        // see the test below).
        {"4:2:2 in 8 blocks", {"-sample", "2x2,1x2,1x2"}, 75, 45, JPEG_ENC_LAYOUT_422, 0},
        {"4:4:0 in 8 blocks", {"-sample", "2x2,2x1,2x1"}, 75, 45, JPEG_ENC_LAYOUT_440, 0},
        // Restart intervals in the source, in MCU rows and in MCUs; and of the encoder's own.
        {"4:2:0 restart 1 row", {"-sample", "2x2", "-restart", "1"}, 75, 45, JPEG_ENC_LAYOUT_420, 0},
        {"4:2:2 restart 3 MCUs", {"-sample", "2x1", "-restart", "3B"}, 75, 45, JPEG_ENC_LAYOUT_422, 0},
        {"4:4:4 restart 2 MCUs", {"-sample", "1x1", "-restart", "2B"}, 75, 45, JPEG_ENC_LAYOUT_444, 0},
        {"grey restart 5 MCUs", {"-grayscale", "-restart", "5B"}, 75, 45, JPEG_ENC_LAYOUT_GREY, 0, 0, false, true},
        {"4:2:0 both restart", {"-sample", "2x2", "-restart", "2B"}, 75, 45, JPEG_ENC_LAYOUT_420, 0, 3},
        // Tables other than the encoder's, and a decoder that has read rows.
        {"4:2:0 quality 97", {"-sample", "2x2", "-quality", "97"}, 75, 45, JPEG_ENC_LAYOUT_420, 0},
        {"4:2:0 quality 20", {"-sample", "2x2", "-quality", "20", "-baseline"}, 75, 45, JPEG_ENC_LAYOUT_420, 0},
        {"4:2:0 after a row read", {"-sample", "2x2", "-restart", "3B"}, 75, 45, JPEG_ENC_LAYOUT_420, 0, 0, true},
        // Refused with a code.
        {"progressive", {"-sample", "2x2", "-progressive"}, 75, 45, JPEG_ENC_LAYOUT_420, JPEG_ERR_UNSUPPORTED},
        {"grey progressive", {"-grayscale", "-progressive"}, 75, 45, JPEG_ENC_LAYOUT_GREY, JPEG_ERR_UNSUPPORTED},
        {"progressive ending interleaved", {"-sample", "1x1", "-scans", refine_last}, 75, 45, JPEG_ENC_LAYOUT_444,
         JPEG_ERR_UNSUPPORTED},
        {"several scans", {"-sample", "1x1", "-scans", scans}, 75, 45, JPEG_ENC_LAYOUT_444, JPEG_ERR_UNSUPPORTED},
        {"16-bit tables", {"-sample", "2x2", "-quality", "20"}, 75, 45, JPEG_ENC_LAYOUT_420, JPEG_ERR_UNSUPPORTED},
        {"R G B components", {"-rgb"}, 75, 45, JPEG_ENC_LAYOUT_444, JPEG_ERR_UNSUPPORTED},
        {"4:1:1", {"-sample", "4x1"}, 75, 45, JPEG_ENC_LAYOUT_422, JPEG_ERR_UNSUPPORTED},
        {"every component 2x1", {"-sample", "2x1,2x1,2x1"}, 75, 45, JPEG_ENC_LAYOUT_422, JPEG_ERR_UNSUPPORTED},
        {"4:2:0 as 4:4:4", {"-sample", "2x2"}, 75, 45, JPEG_ENC_LAYOUT_444, JPEG_ERR_UNSUPPORTED},
        {"4:4:4 as 4:2:0", {"-sample", "1x1"}, 75, 45, JPEG_ENC_LAYOUT_420, JPEG_ERR_UNSUPPORTED},
        {"4:2:2 in 8 blocks as 4:4:0", {"-sample", "2x2,1x2,1x2"}, 75, 45, JPEG_ENC_LAYOUT_440,
         JPEG_ERR_UNSUPPORTED},
        {"arithmetic", {"-sample", "2x2", "-arithmetic"}, 75, 45, JPEG_ENC_LAYOUT_420, JPEG_ERR_UNSUPPORTED},
    };
    int compared = 0;
    for (const TranscodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "arithmetic" && !arithmetic) continue;
        const bool grey_input = std::string(c.name) == "grey from grey input";
        const std::string input = dir.file(grey_input ? "in.pgm" : "in.ppm");
        write_picture(input, c.w, c.h, grey_input);
        std::vector<std::string> argv = {"cjpeg"};
        argv.insert(argv.end(), c.cjpeg.begin(), c.cjpeg.end());
        argv.insert(argv.end(), {"-outfile", dir.file("src.jpg"), input});
        const CommandResult made = run(argv);
        ASSERT_EQ(made.status, 0) << made.err;

        const Transcoded t = transcode(dir.file("src.jpg"), c.sampling, c.restart, c.read_first);
        ASSERT_EQ(t.rc, c.want);
        if (c.want != 0) continue;
        write_file(dir.file("ours.jpg"), t.bytes);
        const CommandResult a = run({"djpeg", "-pnm", "-outfile", dir.file("src.pnm"), dir.file("src.jpg")});
        const CommandResult b = run({"djpeg", "-pnm", "-outfile", dir.file("ours.pnm"), dir.file("ours.jpg")});
        ASSERT_EQ(a.status, 0) << a.err;
        ASSERT_EQ(b.status, 0) << b.err;
        EXPECT_EQ(b.err, "") << "djpeg warns about our stream";
        const Bytes want = read_file(dir.file("src.pnm")), got = read_file(dir.file("ours.pnm"));
        ASSERT_FALSE(want.empty());
        EXPECT_TRUE(want == got) << "djpeg decodes the transcoded stream to other samples";
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(got.data()), 2), c.grey ? "P5" : "P6");
        ++compared;
    }
    EXPECT_EQ(compared, 17);
}

// MCUs of 12 blocks (4:4:4 with every component 2 x 2) are past what libjpeg
// writes or reads, so our encoder makes the source from a block source, with
// tables of its own quality and a restart interval; transcoding that picture
// from our decoder with the same restart interval gives it back byte for byte.
TEST(TranscodeDecoder, TwelveBlockMcusComeBackByteForByte) {
    const int w = 75, h = 45;
    struct Blocks {
        uint32_t seed = 7;
    } blocks;
    const JpegBlockSource random{&blocks, 12, [](void*) { return 0; },
                                 [](void* s, int32_t, int16_t* coefficients) {
                                     uint32_t& seed = static_cast<Blocks*>(s)->seed;
                                     for (int k = 0; k < 64; k += 1 + static_cast<int>(seed % 5)) {
                                         seed = seed * 1664525u + 1013904223u;
                                         const int range = k == 0 ? 301 : 41;
                                         coefficients[k] = static_cast<int16_t>(static_cast<int>((seed >> 8) % range) -
                                                                                range / 2);
                                     }
                                     return 0;
                                 }};
    Bytes want;
    {
        enc_test::MemoryEncoder source(w, h, JPEG_ENC_FORMAT_TRANSCODE, JPEG_ENC_LAYOUT_444);
        ASSERT_EQ(source.set(JPEG_ENC_RESTART_INTERVAL, 2), 0);
        ASSERT_EQ(source.set(JPEG_ENC_QUALITY, 60), 0);
        ASSERT_EQ(jpeg_enc_run_block_source(source.enc, &random, 1000), 0);
        ASSERT_EQ(jpeg_enc_finish(source.enc), 0);
        want = source.bytes();
    }
    JpegMemoryStream in(want.data(), want.size());
    JpegDecConfig dconfig{};
    dconfig.stream = &in;
    dconfig.stream_io = jpeg_memory_stream_io;
    JpegContext* dec = nullptr;
    ASSERT_EQ(jpeg_dec_create(&dec, &dconfig), 0);
    int64_t blocks_per_mcu = 0;
    jpeg_dec_get_param(dec, JPEG_DEC_BLOCKS_PER_MCU, &blocks_per_mcu, sizeof blocks_per_mcu);
    EXPECT_EQ(blocks_per_mcu, 12);
    enc_test::MemoryEncoder again(w, h, JPEG_ENC_FORMAT_TRANSCODE, JPEG_ENC_LAYOUT_444);
    ASSERT_EQ(again.set(JPEG_ENC_RESTART_INTERVAL, 2), 0);
    const JpegTranscodeJob job{1000, dec};
    EXPECT_EQ(jpeg_enc_run_transcode(again.enc, &job), 0);
    EXPECT_EQ(jpeg_enc_finish(again.enc), 0);
    jpeg_dec_destroy(dec);
    EXPECT_TRUE(again.bytes() == want);
}

TEST(TranscodeDecoder, RefusesJobsThatDoNotFitTheEncoder) {
    if (!have_program("cjpeg")) GTEST_SKIP() << "cjpeg is not installed";
    TempDir dir;
    write_picture(dir.file("in.ppm"), 40, 24, false);
    ASSERT_EQ(run({"cjpeg", "-sample", "2x2", "-outfile", dir.file("src.jpg"), dir.file("in.ppm")}).status, 0);
    File in{std::fopen(dir.file("src.jpg").c_str(), "rb")};
    ASSERT_TRUE(in.f);
    JpegDecConfig dconfig{};
    dconfig.stream = in.f;
    JpegContext* dec = nullptr;
    ASSERT_EQ(jpeg_dec_create(&dec, &dconfig), 0);
    using Encoder = enc_test::MemoryEncoder;
    const JpegTranscodeJob job{1000, dec};
    {
        Encoder e(40, 24, JPEG_ENC_FORMAT_TRANSCODE);
        ASSERT_EQ(e.rc, 0);
        EXPECT_EQ(jpeg_enc_run_transcode(nullptr, &job), JPEG_ERR_ARG);
        EXPECT_EQ(jpeg_enc_run_transcode(e.enc, nullptr), JPEG_ERR_ARG);
        const JpegTranscodeJob no_decoder{1000, nullptr}, negative{-1, dec};
        EXPECT_EQ(jpeg_enc_run_transcode(e.enc, &no_decoder), JPEG_ERR_ARG);
        EXPECT_EQ(jpeg_enc_run_transcode(e.enc, &negative), JPEG_ERR_ARG);
        EXPECT_EQ(e.stream.size(), 0u) << "nothing written";
    }
    struct Size {
        int w, h;
    };
    for (const Size size : {Size{41, 24}, Size{40, 16}}) {
        Encoder e(size.w, size.h, JPEG_ENC_FORMAT_TRANSCODE);
        EXPECT_EQ(jpeg_enc_run_transcode(e.enc, &job), JPEG_ERR_ARG) << "another size";
    }
    {
        Encoder e(40, 24, JPEG_ENC_FORMAT_I420);
        EXPECT_EQ(jpeg_enc_run_transcode(e.enc, &job), JPEG_ERR_UNSUPPORTED) << "not a transcoding encoder";
    }
    {
        // Headers out with the quality's tables: the source's can no longer go in.
        Encoder e(40, 24, JPEG_ENC_FORMAT_TRANSCODE);
        const JpegBlockSource empty{nullptr, 6, [](void*) { return 0; },
                                    [](void*, int32_t, int16_t*) { return 0; }};
        ASSERT_EQ(jpeg_enc_run_block_source(e.enc, &empty, 0), 0);
        EXPECT_EQ(jpeg_enc_run_transcode(e.enc, &job), JPEG_ERR_UNSUPPORTED);
    }
    jpeg_dec_destroy(dec);
}

}  // namespace
