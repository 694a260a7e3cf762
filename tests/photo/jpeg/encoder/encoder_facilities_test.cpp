// The encoder's entries beside the encode call: an encoder made from another
// one (Annex K tables, the two short-run AC tables, or the other's tables),
// the input setter with the plain MCU driver, the in-memory copy of a FILE
// stream, and the two bulk table rebuilds. The encode call is the reference:
// what the plain driver writes must be the encode call's stream byte for
// byte; libturbojpeg and djpeg judge the streams of the short-run tables.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "photo/jpeg/common/zigzag.h"
#include "photo/jpeg/encoder/encoder_context.h"
#include "photo/jpeg_encoder.h"
#include "photo/jpeg_memory_stream.h"
#include "tests/photo/jpeg/encoder/encoder_test_util.h"
#include "tests/support/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// An encoder writing into memory.
struct Encoder {
    // Every byte the encoder writes collects here in memory, and bytes() copies it out at any
    // time, so a test can inspect the headers before the encoder is finished.
    JpegMemoryStream stream;
    JpegEncConfig config{};
    JpegEncContext* enc = nullptr;
    // Holds the result of the last create or create_from call; it stays -1 until either one runs.
    int created = -1;

    // Only the config is filled here; the encoder itself is made later by create or create_from,
    // so a test can change fields such as headers_at_create in between. Sampling defaults to 0.
    Encoder(int w, int h, uint32_t format, int sampling = 0) {
        config.stream = &stream;
        config.stream_io = jpeg_memory_stream_io;
        config.width = w;
        config.height = h;
        config.format = format;
        config.sampling = sampling;
    }
    int create() { return created = jpeg_enc_create(&enc, &config); }
    // Passes other.enc, so the other encoder must already be created. In the tests below, mode 0
    // gives the Annex K tables, mode 2 the short-run AC tables, and modes 1, 3, 7 and -2 the other
    // encoder's own table choices.
    int create_from(const Encoder& other, int32_t mode) {
        return created = jpeg_enc_create_from(&enc, &config, other.enc, mode);
    }
    // Destroys only an encoder that close() has not already destroyed and cleared; this also
    // covers a test that stops early on a failed ASSERT.
    ~Encoder() {
        if (enc) jpeg_enc_destroy(enc);
    }
    // Parameters travel as an int64_t passed by address together with its size. get() starts from
    // -1, so a failed read also shows in the value it returns.
    int set(uint32_t id, int64_t v) { return jpeg_enc_set_param(enc, id, &v, sizeof v); }
    int64_t get(uint32_t id) {
        int64_t v = -1;
        EXPECT_EQ(jpeg_enc_get_param(enc, id, &v, sizeof v), 0);
        return v;
    }
    // First row 0 and the configured height as the row count: the whole picture goes in one call,
    // which is how the reference streams are made.
    int encode(const JpegPlanes& planes, const JpegEncStrides& strides) {
        const int32_t first = 0, rows = config.height;
        return jpeg_enc_encode(enc, &planes, &strides, &first, &rows);
    }
    // The two pointers are wrapped in a JpegEncInput on the stack, and the call receives only its
    // address.
    int set_input(int32_t mode, const JpegPlanes* planes, const JpegEncStrides* strides) {
        const JpegEncInput input{planes, strides};
        return jpeg_enc_set_input(enc, mode, &input);
    }
    // The plain MCU driver on a job of that kind.
    int run_mcus(int32_t kind, int64_t count) {
        // A job is a kind of input and a count of MCUs to code.
        const JpegMcuJob job{kind, count};
        return jpeg_enc_run_mcus(enc, &job);
    }
    Bytes bytes() const { return {stream.data(), stream.data() + stream.size()}; }
    // Finishes the stream, destroys the encoder and clears enc so the destructor does not destroy
    // it a second time, then returns everything written.
    Bytes close() {
        EXPECT_EQ(jpeg_enc_finish(enc), 0);
        EXPECT_EQ(jpeg_enc_destroy(enc), 0);
        enc = nullptr;
        return bytes();
    }
};

// One linear congruential step. The low 8 bits are dropped because they repeat with a short
// period. From state 0 the new state is 1013904223, and the call returns 1013904223 >> 8 =
// 3960563.
uint32_t next(uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

// A picture in one input format: its buffers, plane pointers and strides.
// Samples are random bytes: the encode call and the plain driver see the
// same bytes, and every byte a wrong pointer would read differs.
struct Input {
    // The plane pointers point into these buffers. Moving the vectors keeps that storage in place,
    // so returning an Input by value leaves the pointers valid.
    std::vector<Bytes> buffers;
    JpegPlanes planes{};
    JpegEncStrides strides{};
};

// The seed is taken by value and advanced once per byte, so the same seed always gives the same
// bytes.
Bytes random_bytes(size_t n, uint32_t seed) {
    Bytes b(n);
    for (auto& v : b) v = static_cast<uint8_t>(next(seed));
    return b;
}

// cw and ch are the chroma width and height rounded up: a 37x29 picture gives 19x15. Every format
// gets strides wider than its rows where it can, so a reader that ignores the stride reads
// different bytes.
Input make_input(uint32_t format, int w, int h, int sampling, uint32_t seed) {
    Input in;
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    // Each plane gets its own seed through seed++, so no two planes hold the same bytes.
    auto plane = [&](int stride, int rows) {
        in.buffers.push_back(random_bytes(static_cast<size_t>(stride) * rows, seed++));
        return in.buffers.back().data();
    };
    // No case pushes more than three planes.
    in.buffers.reserve(3);
    switch (format) {
    case JPEG_ENC_FORMAT_GREY:
        // Three bytes of padding after each grey row.
        in.strides = {{w + 3, 0, 0}};
        in.planes.plane[0] = plane(w + 3, h);
        break;
    case JPEG_ENC_FORMAT_I420:
    case JPEG_ENC_FORMAT_I422:
    case JPEG_ENC_FORMAT_I440:
    case JPEG_ENC_FORMAT_I444: {
        // Chroma is halved across for I420 and I422 and halved down for I420 and I440; for I420 at
        // 37x29, pw = 19 and ph = 15.
        const int pw = (format == JPEG_ENC_FORMAT_I420 || format == JPEG_ENC_FORMAT_I422) ? cw : w;
        const int ph = (format == JPEG_ENC_FORMAT_I420 || format == JPEG_ENC_FORMAT_I440) ? ch : h;
        // Each of the three planes gets a different padded stride, so swapping two strides would
        // change what is read.
        in.strides = {{w + 5, pw + 1, pw + 2}};
        in.planes.plane[0] = plane(w + 5, h);
        in.planes.plane[1] = plane(pw + 1, ph);
        in.planes.plane[2] = plane(pw + 2, ph);
        break;
    }
    case JPEG_ENC_FORMAT_YUYV:
        // Four bytes per pair of pixels, rounded up for an odd width, plus four bytes of padding:
        // 37 pixels wide gives 4 x 19 + 4 = 80.
        in.strides = {{4 * cw + 4, 0, 0}};
        in.planes.plane[0] = plane(4 * cw + 4, h);
        break;
    case JPEG_ENC_FORMAT_YU_YV_ROWS:
        // Two bytes per pixel and no padding.
        in.strides = {{2 * w, 0, 0}};
        in.planes.plane[0] = plane(2 * w, h);
        break;
    case JPEG_ENC_FORMAT_NV12:
    case JPEG_ENC_FORMAT_NV21: {
        // A single interleaved chroma buffer of 2 x cw bytes per row. U and V point at alternate
        // bytes and share that stride; NV21 only swaps which of the two comes first.
        in.strides = {{w, 2 * cw, 2 * cw}};
        in.planes.plane[0] = plane(w, h);
        uint8_t* chroma = plane(2 * cw, ch);
        const bool u_first = format == JPEG_ENC_FORMAT_NV12;
        in.planes.plane[1] = u_first ? chroma : chroma + 1;
        in.planes.plane[2] = u_first ? chroma + 1 : chroma;
        break;
    }
    case JPEG_ENC_FORMAT_RGB565:
        // Two bytes per pixel and two bytes of padding per row.
        in.strides = {{2 * w + 2, 0, 0}};
        in.planes.plane[0] = plane(2 * w + 2, h);
        break;
    case JPEG_ENC_FORMAT_RGB_PACKED:
        in.strides = {{3 * w, 0, 0}};
        in.planes.plane[0] = plane(3 * w, h);
        break;
    // An unknown format fails the test and returns an Input with no planes.
    default:
        ADD_FAILURE() << "no input for format " << format << " sampling " << sampling;
    }
    return in;
}

// The reference: the picture in one encode call.
Bytes encode_whole(uint32_t format, int w, int h, int sampling, const Input& in, int64_t restart = 0) {
    // The reference uses quality 90 and sets a restart interval only when one is given; 0 leaves
    // the encoder's default.
    Encoder e(w, h, format, sampling);
    EXPECT_EQ(e.create(), 0);
    EXPECT_EQ(e.set(JPEG_ENC_QUALITY, 90), 0);
    if (restart) {
        EXPECT_EQ(e.set(JPEG_ENC_RESTART_INTERVAL, restart), 0);
    }
    EXPECT_EQ(e.encode(in.planes, in.strides), 0);
    return e.close();
}

// A global counter, because the callback receives only a null user pointer here; the test resets
// it before driving the encoder.
int progress_calls = 0;
int count_progress(int, void*) {
    ++progress_calls;
    return 0;
}

// ---- Input setter and plain MCU driver --------------------------------------

struct SetInputCase {
    const char* name;
    uint32_t format;
    int sampling;
};

// Each format, size and mode is driven MCU by MCU through set_input and run_mcus, and the result
// must equal the one-call reference byte for byte.
TEST(EncoderSetInput, EveryFormatItServesGivesTheEncodeCallsStream) {
    // YUYV appears twice, with sampling 1 and with sampling 0, so both of its chroma layouts are
    // driven.
    const SetInputCase cases[] = {
        {"grey", JPEG_ENC_FORMAT_GREY, 0},      {"I420", JPEG_ENC_FORMAT_I420, 0},
        {"I422", JPEG_ENC_FORMAT_I422, 0},      {"I440", JPEG_ENC_FORMAT_I440, 0},
        {"I444", JPEG_ENC_FORMAT_I444, 0},      {"YUYV 4:2:2", JPEG_ENC_FORMAT_YUYV, 1},
        {"YUYV 4:2:0", JPEG_ENC_FORMAT_YUYV, 0}, {"Y U/V rows", JPEG_ENC_FORMAT_YU_YV_ROWS, 0},
        {"NV12", JPEG_ENC_FORMAT_NV12, 0},      {"NV21", JPEG_ENC_FORMAT_NV21, 0},
    };
    struct Size {
        int w, h;
    };
    for (const SetInputCase& c : cases) {
        // 37x29 leaves partial MCUs at the right and bottom edges, 48x32 fills its MCUs exactly,
        // and 1x1 is a single partial MCU.
        for (const Size size : {Size{37, 29}, Size{48, 32}, Size{1, 1}}) {
            // The test requires set_input to accept each of the modes 2, 4 and -1 for every one of
            // these formats.
            for (int32_t mode : {2, 4, -1}) {
                SCOPED_TRACE(testing::Message() << c.name << " " << size.w << "x" << size.h << " mode " << mode);
                // The seed mixes format and width, so each case gets its own picture.
                const Input in = make_input(c.format, size.w, size.h, c.sampling, c.format * 7 + size.w);
                // The reference has restart interval 3, so the driver must also place restart
                // markers exactly where the one-call encode places them.
                const Bytes reference = encode_whole(c.format, size.w, size.h, c.sampling, in, 3);

                Encoder e(size.w, size.h, c.format, c.sampling);
                ASSERT_EQ(e.create(), 0);
                ASSERT_EQ(e.set(JPEG_ENC_QUALITY, 90), 0);
                ASSERT_EQ(e.set(JPEG_ENC_RESTART_INTERVAL, 3), 0);
                // The progress callback is installed only to show that the plain driver never
                // calls it.
                JpegProgress progress{count_progress, nullptr};
                ASSERT_EQ(jpeg_enc_set_param(e.enc, JPEG_ENC_PROGRESS, &progress, sizeof progress), 0);
                progress_calls = 0;
                ASSERT_EQ(e.set_input(mode, &in.planes, &in.strides), 0);
                // In uneven steps, and past the last MCU (the driver stops there).
                ASSERT_EQ(e.run_mcus(JPEG_ENC_KIND_SAMPLES, 1), 0);
                // A count of zero is accepted.
                ASSERT_EQ(e.run_mcus(JPEG_ENC_KIND_SAMPLES, 0), 0);
                ASSERT_EQ(e.run_mcus(JPEG_ENC_KIND_SAMPLES, 4), 0);
                // Asks for far more MCUs than remain; the driver stops at the last one, and the
                // call after this one still returns 0.
                ASSERT_EQ(e.run_mcus(JPEG_ENC_KIND_SAMPLES, 1000), 0);
                ASSERT_EQ(e.run_mcus(JPEG_ENC_KIND_SAMPLES, 5), 0);
                EXPECT_EQ(progress_calls, 0) << "the plain driver reports no progress";
                // close() finishes the stream, so the trailer is part of what is compared.
                EXPECT_EQ(e.close(), reference);
            }
        }
    }
}

// RGB565 is refused in mode 2 and accepted in mode 3. The row index can only be read once every
// MCU row has been coded, and it must then match the one from the one-call encode.
TEST(EncoderSetInput, Rgb565TakesMode3AndTheRowIndexIsRecorded) {
    const int w = 45, h = 35;
    const Input in = make_input(JPEG_ENC_FORMAT_RGB565, w, h, 0, 11);
    Bytes reference;
    Bytes reference_index;
    {
        Encoder e(w, h, JPEG_ENC_FORMAT_RGB565, 0);
        ASSERT_EQ(e.create(), 0);
        // Both encoders get the same index budget, so their row indexes can be compared.
        ASSERT_EQ(e.set(JPEG_ENC_INDEX_BUDGET, 0), 0);
        ASSERT_EQ(e.encode(in.planes, in.strides), 0);
        JpegIndexBlock index{};
        // The index bytes are copied into reference_index before close() destroys this encoder.
        ASSERT_EQ(jpeg_enc_get_param(e.enc, JPEG_ENC_ROW_INDEX, &index, sizeof index), 0);
        reference_index.assign(static_cast<uint8_t*>(index.data),
                               static_cast<uint8_t*>(index.data) + static_cast<uint32_t>(index.size));
        reference = e.close();
    }
    Encoder e(w, h, JPEG_ENC_FORMAT_RGB565, 0);
    ASSERT_EQ(e.create(), 0);
    ASSERT_EQ(e.set(JPEG_ENC_INDEX_BUDGET, 0), 0);
    EXPECT_EQ(e.set_input(2, &in.planes, &in.strides), JPEG_ERR_UNSUPPORTED) << "RGB565 is set by mode 3";
    ASSERT_EQ(e.set_input(3, &in.planes, &in.strides), 0);
    ASSERT_EQ(e.run_mcus(JPEG_ENC_KIND_RGB, 5), 0);  // the third MCU row not started
    JpegIndexBlock index{};
    // A row index asked for part way through the picture is refused with NOT_READY rather than
    // returned incomplete.
    EXPECT_EQ(jpeg_enc_get_param(e.enc, JPEG_ENC_ROW_INDEX, &index, sizeof index), JPEG_ERR_NOT_READY);
    // Runs past the remaining MCUs to finish the picture, after which the index becomes available.
    ASSERT_EQ(e.run_mcus(JPEG_ENC_KIND_RGB, 100), 0);
    ASSERT_EQ(jpeg_enc_get_param(e.enc, JPEG_ENC_ROW_INDEX, &index, sizeof index), 0);
    EXPECT_EQ(
        Bytes(static_cast<uint8_t*>(index.data), static_cast<uint8_t*>(index.data) + static_cast<uint32_t>(index.size)),
        reference_index);
    EXPECT_EQ(e.close(), reference);
}

TEST(EncoderSetInput, FormatsAndModesItRefuses) {
    struct Refused {
        uint32_t format;
        int sampling;
        int32_t mode;
    };
    // Six formats are refused in mode 2, and packed RGB and I420 are refused in mode 3, the mode
    // RGB565 takes above.
    const Refused cases[] = {
        {JPEG_ENC_FORMAT_RGB_PACKED, 0, 2}, {JPEG_ENC_FORMAT_RGB_PLANAR, 0, 2}, {JPEG_ENC_FORMAT_UYVY, 1, 2},
        {JPEG_ENC_FORMAT_YV_YU_ROWS, 0, 2}, {JPEG_ENC_FORMAT_YUV_PACKED, 0, 2}, {JPEG_ENC_FORMAT_COEFFICIENTS, 0, 2},
        {JPEG_ENC_FORMAT_RGB_PACKED, 0, 3}, {JPEG_ENC_FORMAT_I420, 0, 3},
    };
    // All three planes point at one zeroed buffer; only the return codes of set_input are checked
    // here.
    uint8_t dummy[64] = {};
    const JpegPlanes planes{{dummy, dummy, dummy}};
    const JpegEncStrides strides{{8, 8, 8}};
    for (const Refused& c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << c.format << " mode " << c.mode);
        Encoder e(8, 8, c.format, c.sampling);
        ASSERT_EQ(e.create(), 0);
        EXPECT_EQ(e.set_input(c.mode, &planes, &strides), JPEG_ERR_UNSUPPORTED);
    }
    Encoder e(8, 8, JPEG_ENC_FORMAT_I420);
    ASSERT_EQ(e.create(), 0);
    // A null encoder, a null input and an input with null planes each give JPEG_ERR_ARG.
    EXPECT_EQ(jpeg_enc_set_input(nullptr, 2, nullptr), JPEG_ERR_ARG);
    EXPECT_EQ(jpeg_enc_set_input(e.enc, 2, nullptr), JPEG_ERR_ARG);
    EXPECT_EQ(e.set_input(2, nullptr, &strides), JPEG_ERR_ARG);
    const JpegMcuJob one{JPEG_ENC_KIND_SAMPLES, 1};
    EXPECT_EQ(jpeg_enc_run_mcus(nullptr, &one), JPEG_ERR_ARG);
    EXPECT_EQ(jpeg_enc_run_mcus(e.enc, nullptr), JPEG_ERR_ARG);
    // A negative MCU count is an argument error, checked ahead of whether any input has been set.
    EXPECT_EQ(e.run_mcus(JPEG_ENC_KIND_SAMPLES, -1), JPEG_ERR_ARG);
    EXPECT_EQ(e.run_mcus(JPEG_ENC_KIND_SAMPLES, 1), JPEG_ERR_ARG) << "no input set yet";
    EXPECT_EQ(e.bytes().size(), 0u) << "nothing written";
    // Mode 0 with null planes and strides returns success, since it sets nothing.
    EXPECT_EQ(e.set_input(0, nullptr, nullptr), 0) << "mode 0 sets nothing";
    // With the input set, only the encoder's own kind runs: another kind's
    // stage would read the planes as what they are not.
    uint8_t picture[8 * 8 * 3 / 2] = {};
    // A 96-byte array (8 x 8 x 3 / 2) laid out as I420: Y in bytes 0 to 63 with stride 8, U in 64
    // to 79 and V in 80 to 95, each with stride 4.
    const JpegPlanes i420{{picture, picture + 64, picture + 80}};
    const JpegEncStrides i420_strides{{8, 4, 4}};
    ASSERT_EQ(e.set_input(2, &i420, &i420_strides), 0);
    // Every kind listed, -1 included, is refused, and the next line checks that none of them wrote
    // a byte.
    for (int32_t kind : {0, 1, 3, 4, 5, -1}) EXPECT_EQ(e.run_mcus(kind, 1), JPEG_ERR_UNSUPPORTED) << "kind " << kind;
    EXPECT_EQ(e.bytes().size(), 0u) << "nothing written";
    // After all those refusals, the encoder's own kind still runs.
    EXPECT_EQ(e.run_mcus(JPEG_ENC_KIND_SAMPLES, 1), 0);
    // For these two format numbers, create succeeds but no kind from 0 to 4 runs.
    for (uint32_t format : {19u, 20u}) {
        Encoder none(8, 8, format, 0);
        ASSERT_EQ(none.create(), 0);
        for (int32_t kind : {0, 1, 2, 3, 4}) EXPECT_EQ(none.run_mcus(kind, 1), JPEG_ERR_UNSUPPORTED);
    }
    // A transcoding encoder refuses the decoder kind in run_mcus.
    Encoder decoder_kind(8, 8, JPEG_ENC_FORMAT_TRANSCODE, 0);
    ASSERT_EQ(decoder_kind.create(), 0);
    EXPECT_EQ(decoder_kind.run_mcus(JPEG_ENC_KIND_DECODER, 1), JPEG_ERR_UNSUPPORTED)
        << "the decoder kind runs through the transcoding driver";
}

// Modes 1 and 0 are applied after a full mode-2 setting, to see which planes each one replaces.
TEST(EncoderSetInput, Mode1ReplacesComponentZeroAndMode0NothingWhileTheOthersStay) {
    const int w = 40, h = 24;
    const Input a = make_input(JPEG_ENC_FORMAT_I420, w, h, 0, 21);
    const Input b = make_input(JPEG_ENC_FORMAT_I420, w, h, 0, 55);
    // B's luma with A's chroma, through the encode call.
    const JpegPlanes mixed{{b.planes.plane[0], a.planes.plane[1], a.planes.plane[2]}};
    const JpegEncStrides mixed_strides{{b.strides.stride[0], a.strides.stride[1], a.strides.stride[2]}};
    Input mixed_input;
    mixed_input.planes = mixed;
    mixed_input.strides = mixed_strides;
    const Bytes want = encode_whole(JPEG_ENC_FORMAT_I420, w, h, 0, mixed_input);
    const Bytes want_a = encode_whole(JPEG_ENC_FORMAT_I420, w, h, 0, a);
    // The two references must differ; otherwise the test could not tell whose luma was used.
    ASSERT_NE(want, want_a);
    {
        Encoder e(w, h, JPEG_ENC_FORMAT_I420);
        ASSERT_EQ(e.create(), 0);
        ASSERT_EQ(e.set(JPEG_ENC_QUALITY, 90), 0);
        ASSERT_EQ(e.set_input(2, &a.planes, &a.strides), 0);
        // Mode 1 replaces only plane 0 and its stride with B's; A's chroma set by mode 2 stays.
        ASSERT_EQ(e.set_input(1, &b.planes, &b.strides), 0);
        ASSERT_EQ(e.run_mcus(JPEG_ENC_KIND_SAMPLES, 1000), 0);
        EXPECT_EQ(e.close(), want);
    }
    {
        Encoder e(w, h, JPEG_ENC_FORMAT_I420);
        ASSERT_EQ(e.create(), 0);
        ASSERT_EQ(e.set(JPEG_ENC_QUALITY, 90), 0);
        ASSERT_EQ(e.set_input(2, &a.planes, &a.strides), 0);
        // Mode 0 ignores B's planes entirely, so the output is A's picture.
        ASSERT_EQ(e.set_input(0, &b.planes, &b.strides), 0);
        ASSERT_EQ(e.run_mcus(JPEG_ENC_KIND_SAMPLES, 1000), 0);
        EXPECT_EQ(e.close(), want_a);
    }
}

// Quantised blocks of one picture in the layout of format 6: MCU after MCU,
// MCU row after MCU row.
struct Coefficients {
    // MCUs are 16x16 with six blocks each here: blocks 0 to 3 for Y, 4 for Cb and 5 for Cr, as the
    // fills below use them.
    int mcus_across = 0, mcu_rows = 0, blocks = 0;
    std::vector<int16_t> data;
    // Block b of MCU mcu starts (mcu x blocks + b) x 64 coefficients in, with mcu counted across
    // all rows: MCU 1, block 4 starts at (6 + 4) x 64 = 640.
    int16_t* block(int mcu, int b) { return data.data() + (static_cast<size_t>(mcu) * blocks + b) * 64; }
    // Plane 0 is the coefficient array viewed as bytes; the other planes are left null.
    JpegPlanes planes() { return JpegPlanes{{reinterpret_cast<uint8_t*>(data.data())}}; }
    // The stride is one MCU row in bytes, at two bytes per coefficient: 48 pixels wide gives 3 x 6
    // x 128 = 2304.
    JpegEncStrides strides() const { return JpegEncStrides{{mcus_across * blocks * 128, 0, 0}}; }
};

Coefficients random_coefficients(int w, int h, uint32_t seed) {
    Coefficients c;
    // Rounded up: 48x40 gives 3 MCUs across and (40 + 15) / 16 = 3 rows.
    c.mcus_across = (w + 15) / 16;
    c.mcu_rows = (h + 15) / 16;
    c.blocks = 6;
    c.data.resize(static_cast<size_t>(c.mcus_across) * c.mcu_rows * c.blocks * 64);
    for (size_t i = 0; i < c.data.size(); ++i) {
        // i % 64 is the natural-order position in the block. The DC gets -100 to 100 (201 values,
        // minus 100), positions 1 to 9 get -30 to 30, and the rest get -3 to 3.
        const int range = i % 64 == 0 ? 201 : (i % 64 < 10 ? 61 : 7);
        c.data[i] = static_cast<int16_t>(static_cast<int>(next(seed) % range) - range / 2);
    }
    return c;
}

// Coefficient input is set with mode 1 and driven with the coefficient kind, and it must give the
// one-call stream.
TEST(EncoderSetInput, CoefficientInputTakesMode1) {
    const int w = 48, h = 40;
    Coefficients coef = random_coefficients(w, h, 3);
    const JpegPlanes planes = coef.planes();
    const JpegEncStrides strides = coef.strides();
    Bytes want;
    {
        Encoder e(w, h, JPEG_ENC_FORMAT_COEFFICIENTS, 0);
        ASSERT_EQ(e.create(), 0);
        ASSERT_EQ(e.encode(planes, strides), 0);
        want = e.close();
    }
    Encoder e(w, h, JPEG_ENC_FORMAT_COEFFICIENTS, 0);
    ASSERT_EQ(e.create(), 0);
    ASSERT_EQ(e.set_input(1, &planes, &strides), 0);
    // The picture has 9 MCUs, so the second call runs past the end and stops there.
    ASSERT_EQ(e.run_mcus(JPEG_ENC_KIND_COEFFICIENTS, 5), 0);
    ASSERT_EQ(e.run_mcus(JPEG_ENC_KIND_COEFFICIENTS, 100), 0);
    EXPECT_EQ(e.close(), want);
}

// ---- Encoder made from another ----------------------------------------------

// The short-run AC tables of mode 2 as a DHT segment carries them.
const uint8_t kShortLumaCounts[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 4};
// As in a DHT segment, these are the counts of codes of lengths 1 to 16, and each counts array
// adds up to the 41 values that follow it.
const uint8_t kShortChromaCounts[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 0, 0};
const Bytes kShortLumaValues = {0x00, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0x16, 0x15, 0x07, 0x08, 0x14, 0x26, 0x09,
                                0x0A, 0x25, 0x13, 0x24, 0x34, 0x33, 0x12, 0x23, 0x32, 0x11, 0x17, 0x18, 0x19, 0x1A,
                                0x22, 0x21, 0x27, 0x28, 0x29, 0x2A, 0x31, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A};
const Bytes kShortChromaValues = {0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x07, 0x13, 0x22,
                                  0x32, 0x08, 0x14, 0x09, 0x23, 0x33, 0x15, 0x0A, 0x16, 0x24, 0x34, 0x25, 0x17, 0x18,
                                  0x19, 0x1A, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A};

// Every Huffman table of a stream: class/id byte -> counts and values.
std::map<int, Bytes> huffman_tables(const Bytes& jpeg) {
    // The key is the DHT class/id byte, so 0x00 and 0x01 are DC tables 0 and 1, and 0x10 and 0x11
    // are AC tables 0 and 1. A later table with the same id replaces the earlier one.
    std::map<int, Bytes> tables;
    for (auto [at, m] : enc_test::markers(jpeg)) {
        if (m != 0xC4) continue;
        // The segment length follows the two marker bytes at `at` and counts its own two bytes, so
        // the segment ends at at + 2 + length.
        const size_t end = at + 2 + ((jpeg[at + 2] << 8) | jpeg[at + 3]);
        size_t p = at + 4;
        while (p < end) {
            const int id = jpeg[p];
            size_t n = 0;
            for (int i = 0; i < 16; ++i) n += jpeg[p + 1 + i];
            // Stores the 16 counts followed by the n values, without the id byte; this is the
            // layout segment_form builds.
            tables[id] = Bytes(jpeg.begin() + static_cast<long>(p) + 1, jpeg.begin() + static_cast<long>(p + 17 + n));
            p += 17 + n;
        }
    }
    return tables;
}

// The counts followed by the values, so results compare directly with huffman_tables.
Bytes segment_form(const uint8_t (&counts)[16], const Bytes& values) {
    Bytes b(counts, counts + 16);
    b.insert(b.end(), values.begin(), values.end());
    return b;
}

// One MCU of 4:2:0 blocks that uses every symbol of the short-run tables:
// runs 0 to 2 before every size in Y block 0 and in the Cb block, run 3 in
// Y block 1 and in the Cr block, each value of its size's largest magnitude
// with alternating signs.
Coefficients every_short_run_symbol() {
    Coefficients c;
    c.mcus_across = c.mcu_rows = 1;
    c.blocks = 6;
    c.data.assign(6 * 64, 0);
    // For each run, sizes 1 to 10 are placed with run zeros before each one, and (1 << size) - 1
    // is the largest magnitude of that size. Runs 0 to 2 advance k by 10 + 20 + 30 = 60, and run 3
    // alone by 40, so both stay within 63.
    auto fill = [](int16_t* block, int first_run, int last_run) {
        int k = 0, sign = 1;
        for (int run = first_run; run <= last_run; ++run) {
            for (int size = 1; size <= 10; ++size) {
                k += run + 1;
                block[jpeg_zigzag[k]] = static_cast<int16_t>(sign * ((1 << size) - 1));
                sign = -sign;
            }
        }
    };
    fill(c.block(0, 0), 0, 2);
    fill(c.block(0, 1), 3, 3);
    fill(c.block(0, 4), 0, 2);
    fill(c.block(0, 5), 3, 3);
    // Y blocks 2 and 3 carry only a DC value, so their AC part codes as an end of block alone.
    c.block(0, 2)[0] = 300;
    c.block(0, 3)[0] = -300;
    return c;
}

// Writes the stream to the temporary directory and decodes it with djpeg to PPM. It requires exit
// status 0 and an empty stderr, and returns the PPM bytes.
Bytes run_djpeg(const Bytes& jpeg, testing_support::TempDir& dir, const std::string& name) {
    const std::string in = dir.file(name + ".jpg"), out = dir.file(name + ".ppm");
    testing_support::write_file(in, jpeg);
    const testing_support::CommandResult r = testing_support::run({"djpeg", "-outfile", out, in});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;  // no warning about the data
    return testing_support::read_file(out);
}

// Decodes both streams with libturbojpeg and requires the same sampling and identical planes.
void expect_same_decoding(const Bytes& a, const Bytes& b) {
    enc_test::Planar da, db;
    int sa = -1, sb = -1;
    ASSERT_TRUE(enc_test::turbo_decode(a, da, sa));
    ASSERT_TRUE(enc_test::turbo_decode(b, db, sb));
    EXPECT_EQ(sa, sb);
    EXPECT_EQ(da.y, db.y);
    EXPECT_EQ(da.u, db.u);
    EXPECT_EQ(da.v, db.v);
}

TEST(EncoderCreateFrom, Mode2CodesWithTheShortRunTablesAndPeersDecodeIt) {
    // djpeg is optional; without it the streams are still checked with libturbojpeg.
    const bool djpeg = testing_support::have_program("djpeg");
    testing_support::TempDir dir;
    // Every symbol of both tables, from coefficient input.
    {
        Coefficients coef = every_short_run_symbol();
        const JpegPlanes planes = coef.planes();
        const JpegEncStrides strides = coef.strides();
        Encoder base(16, 16, JPEG_ENC_FORMAT_COEFFICIENTS, 0);
        ASSERT_EQ(base.create(), 0);
        Encoder alt(16, 16, JPEG_ENC_FORMAT_COEFFICIENTS, 0);
        // alt is made from base before either one encodes, so alt takes base's settings as they
        // were at creation.
        ASSERT_EQ(alt.create_from(base, 2), 0);
        ASSERT_EQ(base.encode(planes, strides), 0);
        ASSERT_EQ(alt.encode(planes, strides), 0);
        const Bytes annex_k = base.close(), short_run = alt.close();
        std::map<int, Bytes> tables = huffman_tables(short_run);
        EXPECT_EQ(tables[0x10], segment_form(kShortLumaCounts, kShortLumaValues));
        EXPECT_EQ(tables[0x11], segment_form(kShortChromaCounts, kShortChromaValues));
        // Mode 2 replaces only the AC tables; the DC tables stay those of Annex K.
        EXPECT_EQ(tables[0x00], huffman_tables(annex_k)[0x00]) << "DC tables of Annex K";
        EXPECT_EQ(tables[0x01], huffman_tables(annex_k)[0x01]);
        EXPECT_NE(tables[0x10], huffman_tables(annex_k)[0x10]);
        // Only the entropy coding differs, so the decoded samples must match exactly.
        expect_same_decoding(annex_k, short_run);
        if (djpeg) {
            // Distinct file names keep one stream's files from overwriting the other's.
            EXPECT_EQ(run_djpeg(short_run, dir, "symbols"), run_djpeg(annex_k, dir, "symbols_k"));
        }
    }
    // A picture of noise at quality 100 (no run of four zeros), from samples.
    for (int64_t dct_mode : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "transform mode " << dct_mode);
        const int w = 77, h = 45;
        const Input in = make_input(JPEG_ENC_FORMAT_I420, w, h, 0, 9);
        Encoder base(w, h, JPEG_ENC_FORMAT_I420);
        ASSERT_EQ(base.create(), 0);
        ASSERT_EQ(base.set(JPEG_ENC_QUALITY, 100), 0);
        ASSERT_EQ(base.set(JPEG_ENC_DCT_MODE, dct_mode), 0);
        Encoder alt(w, h, JPEG_ENC_FORMAT_I420);
        ASSERT_EQ(alt.create_from(base, 2), 0);
        ASSERT_EQ(base.encode(in.planes, in.strides), 0);
        ASSERT_EQ(alt.encode(in.planes, in.strides), 0);
        const Bytes annex_k = base.close(), short_run = alt.close();
        // Different bytes, because the AC codes differ, yet the same decoded picture.
        EXPECT_NE(annex_k, short_run);
        expect_same_decoding(annex_k, short_run);
        if (djpeg) {
            EXPECT_EQ(run_djpeg(short_run, dir, "noise"), run_djpeg(annex_k, dir, "noise_k"));
        }
    }
    // A smooth picture has runs the tables cannot code.
    {
        enc_test::Planar p = enc_test::make_planar(64, 64, 0, 4);
        JpegPlanes planes;
        JpegEncStrides strides;
        enc_test::planar_view(p, planes, strides);
        Encoder base(64, 64, JPEG_ENC_FORMAT_I420);
        ASSERT_EQ(base.create(), 0);
        Encoder alt(64, 64, JPEG_ENC_FORMAT_I420);
        ASSERT_EQ(alt.create_from(base, 2), 0);
        // The encode fails with JPEG_ERR_RANGE because a symbol of the picture has no code in the
        // short-run tables.
        EXPECT_EQ(alt.encode(planes, strides), JPEG_ERR_RANGE);
    }
    // The skip comes last, so every libturbojpeg check has already run when djpeg is missing.
    if (!djpeg) GTEST_SKIP() << "djpeg is not installed; libturbojpeg decoded every stream";
}

TEST(EncoderCreateFrom, SettingsComeFromTheOtherEncoderAndThePictureFromTheConfig) {
    Encoder other(64, 32, JPEG_ENC_FORMAT_I420);
    ASSERT_EQ(other.create(), 0);
    ASSERT_EQ(other.set(JPEG_ENC_QUALITY, 97), 0);
    ASSERT_EQ(other.set(JPEG_ENC_DCT_MODE, 1), 0);
    ASSERT_EQ(other.set(JPEG_ENC_RESTART_INTERVAL, 2), 0);

    // A grey picture of another size: the config decides the picture.
    const int w = 40, h = 24;
    const Input in = make_input(JPEG_ENC_FORMAT_GREY, w, h, 0, 31);
    Encoder made(w, h, JPEG_ENC_FORMAT_GREY);
    // Mode 0 copies quality, DCT mode and restart interval from other, while size and format come
    // from made's own config.
    ASSERT_EQ(made.create_from(other, 0), 0);
    EXPECT_EQ(made.get(JPEG_ENC_QUALITY), 97);
    EXPECT_EQ(made.get(JPEG_ENC_DCT_MODE), 1);
    ASSERT_EQ(made.encode(in.planes, in.strides), 0);
    const Bytes got = made.close();

    // The same settings given directly.
    Encoder direct(w, h, JPEG_ENC_FORMAT_GREY);
    ASSERT_EQ(direct.create(), 0);
    ASSERT_EQ(direct.set(JPEG_ENC_QUALITY, 97), 0);
    ASSERT_EQ(direct.set(JPEG_ENC_DCT_MODE, 1), 0);
    ASSERT_EQ(direct.set(JPEG_ENC_RESTART_INTERVAL, 2), 0);
    ASSERT_EQ(direct.encode(in.planes, in.strides), 0);
    EXPECT_EQ(got, direct.close());
    // Counts the RST0 to RST7 markers. The interval of 2 was set only on the other encoder, so
    // finding the markers shows it was copied.
    int restarts = 0;
    for (auto [at, m] : enc_test::markers(got)) restarts += m >= 0xD0 && m <= 0xD7;
    EXPECT_EQ(restarts, 7) << "15 MCUs, a marker before every second one from the third";

    enc_test::Planar decoded;
    int sampling = -1;
    ASSERT_TRUE(enc_test::turbo_decode(got, decoded, sampling));
    EXPECT_EQ(decoded.width, w);
    EXPECT_EQ(decoded.height, h);

    JpegEncContext* none = nullptr;
    // A null output pointer, a null config and a null other encoder each give JPEG_ERR_ARG.
    EXPECT_EQ(jpeg_enc_create_from(nullptr, &made.config, other.enc, 0), JPEG_ERR_ARG);
    EXPECT_EQ(jpeg_enc_create_from(&none, nullptr, other.enc, 0), JPEG_ERR_ARG);
    EXPECT_EQ(jpeg_enc_create_from(&none, &made.config, nullptr, 0), JPEG_ERR_ARG);
    EXPECT_EQ(none, nullptr);
    JpegEncConfig bad = made.config;
    // A format number that the call refuses.
    bad.format = 24;
    // none is preset to a non-null address so the next check can show that a failed create clears
    // it; the test never reads through it.
    none = reinterpret_cast<JpegEncContext*>(&restarts);  // cleared by the call
    EXPECT_EQ(jpeg_enc_create_from(&none, &bad, other.enc, 0), JPEG_ERR_ARG);
    EXPECT_EQ(none, nullptr);
}

TEST(EncoderCreateFrom, OtherModesTakeTheOtherEncodersTablesAndMode0AnnexK) {
    Coefficients coef = random_coefficients(48, 32, 17);
    const JpegPlanes planes = coef.planes();
    const JpegEncStrides strides = coef.strides();
    // Short-run tables would refuse these blocks' long runs: the other
    // encoder here has the Annex K tables in reversed roles instead.
    Encoder base(48, 32, JPEG_ENC_FORMAT_COEFFICIENTS, 0);
    ASSERT_EQ(base.create(), 0);
    Encoder other(48, 32, JPEG_ENC_FORMAT_COEFFICIENTS, 0);
    ASSERT_EQ(other.create_from(base, 0), 0);
    // Component 0 is switched to table 1 and the chroma components to table 0, so reusing these
    // choices visibly changes the bytes.
    other.enc->comp[0].dc_id = other.enc->comp[0].ac_id = 1;
    other.enc->comp[1].dc_id = other.enc->comp[1].ac_id = 0;
    other.enc->comp[2].dc_id = other.enc->comp[2].ac_id = 0;
    // Clearing pending lets the update derive every table again; the last test shows that a table
    // still pending is skipped.
    for (auto& t : other.enc->dc_tables) t.pending = 0;
    for (auto& t : other.enc->ac_tables) t.pending = 0;
    ASSERT_EQ(jpeg_enc_update_code_tables(other.enc), 0);

    Encoder reference(48, 32, JPEG_ENC_FORMAT_COEFFICIENTS, 0);
    ASSERT_EQ(reference.create(), 0);
    ASSERT_EQ(reference.encode(planes, strides), 0);
    const Bytes annex_k = reference.close();

    // Each of these modes must copy the other encoder's table ids per component.
    for (int32_t mode : {1, 3, 7, -2}) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        Encoder made(48, 32, JPEG_ENC_FORMAT_COEFFICIENTS, 0);
        ASSERT_EQ(made.create_from(other, mode), 0);
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(made.enc->comp[c].dc_id, other.enc->comp[c].dc_id);
            EXPECT_EQ(made.enc->comp[c].ac_id, other.enc->comp[c].ac_id);
        }
        ASSERT_EQ(made.encode(planes, strides), 0);
        const Bytes got = made.close();
        // Swapped tables give different bytes but the same coefficients, so the decoded pictures
        // match.
        EXPECT_NE(got, annex_k);
        expect_same_decoding(got, annex_k);
    }
    Encoder made(48, 32, JPEG_ENC_FORMAT_COEFFICIENTS, 0);
    ASSERT_EQ(made.create_from(other, 0), 0);
    ASSERT_EQ(made.encode(planes, strides), 0);
    EXPECT_EQ(made.close(), annex_k) << "mode 0: the Annex K tables in their usual roles";
}

TEST(EncoderCreateFrom, HeadersWrittenAtCreateCarryTheTablesTaken) {
    Encoder base(16, 16, JPEG_ENC_FORMAT_I420);
    ASSERT_EQ(base.create(), 0);
    ASSERT_EQ(base.set(JPEG_ENC_QUALITY, 60), 0);
    Encoder made(16, 16, JPEG_ENC_FORMAT_I420);
    // Set before create_from, so the headers, tables included, reach the stream at creation.
    made.config.headers_at_create = 1;
    ASSERT_EQ(made.create_from(base, 2), 0);
    const Bytes header = made.bytes();
    // A lower bound that a stream holding its headers exceeds.
    ASSERT_GT(header.size(), 600u);
    std::map<int, Bytes> tables = huffman_tables(header);
    EXPECT_EQ(tables[0x10], segment_form(kShortLumaCounts, kShortLumaValues));
    EXPECT_EQ(tables[0x11], segment_form(kShortChromaCounts, kShortChromaValues));
    // Quality 60: the first luminance entry is (80 x 16 + 50) / 100 = 13.
    size_t dqt = 0;
    for (auto [at, m] : enc_test::markers(header))
        if (m == 0xDB && !dqt) dqt = at;
    ASSERT_NE(dqt, 0u);
    // The markers helper reports the offset of the 0xFF byte. The length then fills at + 2 and at
    // + 3, the precision/id byte is at + 4, and the first 8-bit entry is at + 5.
    EXPECT_EQ(header[dqt + 5], 13);
}

// ---- In-memory copy -----------------------------------------------------------

struct FileEncoder {
    // An anonymous temporary file, closed by the destructor.
    FILE* file = std::tmpfile();
    JpegEncConfig config{};
    JpegEncContext* enc = nullptr;
    FileEncoder(int w, int h, uint32_t format, int headers_at_create = 0) {
        // No stream_io is set, and config{} leaves it zeroed, so the encoder writes to the FILE
        // itself.
        config.stream = file;
        config.width = w;
        config.height = h;
        config.format = format;
        config.headers_at_create = headers_at_create;
    }
    ~FileEncoder() {
        if (enc) jpeg_enc_destroy(enc);
        if (file) std::fclose(file);
    }
    // Flushes the file, reads its whole length from the start, then seeks back so the encoder's
    // later writes land where they would have.
    Bytes file_bytes() {
        std::fflush(file);
        const long here = std::ftell(file);
        std::fseek(file, 0, SEEK_END);
        Bytes b(static_cast<size_t>(std::ftell(file)));
        std::rewind(file);
        EXPECT_EQ(std::fread(b.data(), 1, b.size(), file), b.size());
        std::fseek(file, here, SEEK_SET);
        return b;
    }
    // An empty result stands for either a null pointer or a length of zero or less, after the
    // length has been required to be non-negative.
    Bytes copy() {
        int32_t length = -1;
        const uint8_t* data = jpeg_enc_get_output(enc, &length);
        EXPECT_GE(length, 0);
        if (!data || length <= 0) return {};
        return Bytes(data, data + length);
    }
};

// The copy must match the file for a tiny picture, an odd-sized one and a larger one.
TEST(EncoderOutputCopy, HoldsEveryByteOfTheFileAlsoPastTheExpectedSize) {
    struct Case {
        int w, h;
    };
    for (const Case c : {Case{8, 8}, Case{3, 2}, Case{100, 60}}) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        FileEncoder f(c.w, c.h, JPEG_ENC_FORMAT_I420);
        ASSERT_NE(f.file, nullptr);
        ASSERT_EQ(jpeg_enc_create(&f.enc, &f.config), 0);
        int64_t q = 100;
        ASSERT_EQ(jpeg_enc_set_param(f.enc, JPEG_ENC_QUALITY, &q, 8), 0);
        const Input in = make_input(JPEG_ENC_FORMAT_I420, c.w, c.h, 0, 5);
        const int32_t first = 0, rows = c.h;
        ASSERT_EQ(jpeg_enc_encode(f.enc, &in.planes, &in.strides, &first, &rows), 0);
        ASSERT_EQ(jpeg_enc_finish(f.enc), 0);
        const Bytes file = f.file_bytes();
        // For tiny pictures the stream outgrows the raw samples: 8x8 is 96 bytes raw.
        if (c.w * c.h < 100) {
            EXPECT_GT(file.size(), static_cast<size_t>(c.w) * c.h * 3 / 2);
        }
        EXPECT_EQ(f.copy(), file);
        enc_test::Planar out;
        int sampling = -1;
        // The copy must itself decode as a valid stream.
        EXPECT_TRUE(enc_test::turbo_decode(f.copy(), out, sampling));
    }
}

TEST(EncoderOutputCopy, FollowsHeaderRewritesAndTheFrameSizePatch) {
    {
        SCOPED_TRACE("headers at create, then a new quality");
        // Headers are written at creation with the default quality and then written again for
        // quality 40; the copy must follow that rewrite.
        FileEncoder f(32, 32, JPEG_ENC_FORMAT_I420, 1);
        ASSERT_EQ(jpeg_enc_create(&f.enc, &f.config), 0);
        int64_t q = 40;
        ASSERT_EQ(jpeg_enc_set_param(f.enc, JPEG_ENC_QUALITY, &q, 8), 0);
        const Input in = make_input(JPEG_ENC_FORMAT_I420, 32, 32, 0, 6);
        const int32_t first = 0, rows = 32;
        ASSERT_EQ(jpeg_enc_encode(f.enc, &in.planes, &in.strides, &first, &rows), 0);
        ASSERT_EQ(jpeg_enc_finish(f.enc), 0);
        EXPECT_EQ(f.copy(), f.file_bytes());
    }
    {
        SCOPED_TRACE("deferred height, frame size written afterwards");
        // Height 0 defers the height. Three 16-row calls supply 48 rows, and setting the frame
        // size after finish writes the real height into the stream.
        FileEncoder f(32, 0, JPEG_ENC_FORMAT_I420);
        ASSERT_EQ(jpeg_enc_create(&f.enc, &f.config), 0);
        const Input in = make_input(JPEG_ENC_FORMAT_I420, 32, 48, 0, 7);
        for (int32_t first : {0, 16, 32}) {
            const int32_t rows = 16;
            ASSERT_EQ(jpeg_enc_encode(f.enc, &in.planes, &in.strides, &first, &rows), 0);
        }
        ASSERT_EQ(jpeg_enc_finish(f.enc), 0);
        const int64_t size[2] = {32, 48};
        ASSERT_EQ(jpeg_enc_set_param(f.enc, JPEG_ENC_FRAME_SIZE, size, sizeof size), 0);
        const Bytes file = f.file_bytes();
        EXPECT_EQ(f.copy(), file);
        enc_test::Planar out;
        int sampling = -1;
        ASSERT_TRUE(enc_test::turbo_decode(file, out, sampling));
        // The decoder reads the patched height of 48.
        EXPECT_EQ(out.height, 48);
    }
}

// With a stream callback, the copy is empty (length 0) even though the stream holds bytes. A null
// encoder gives null and leaves the length untouched.
TEST(EncoderOutputCopy, EmptyWithAStreamCallbackAndNullForNoEncoder) {
    Encoder e(16, 16, JPEG_ENC_FORMAT_I420);
    ASSERT_EQ(e.create(), 0);
    const Input in = make_input(JPEG_ENC_FORMAT_I420, 16, 16, 0, 8);
    ASSERT_EQ(e.encode(in.planes, in.strides), 0);
    ASSERT_EQ(jpeg_enc_finish(e.enc), 0);
    int32_t length = -1;
    jpeg_enc_get_output(e.enc, &length);
    EXPECT_EQ(length, 0);
    EXPECT_GT(e.bytes().size(), 0u);
    length = -7;
    EXPECT_EQ(jpeg_enc_get_output(nullptr, &length), nullptr);
    EXPECT_EQ(length, -7);
}

// ---- Bulk table rebuilds ------------------------------------------------------

TEST(EncoderTableRebuilds, MultipliersOfEveryComponentsTable) {
    EXPECT_EQ(jpeg_enc_update_multipliers(nullptr), JPEG_ERR_ARG);
    for (uint32_t format : {JPEG_ENC_FORMAT_I420, JPEG_ENC_FORMAT_GREY}) {
        SCOPED_TRACE(testing::Message() << "format " << format);
        Encoder e(16, 16, format);
        ASSERT_EQ(e.create(), 0);
        JpegEncContext* enc = e.enc;
        // Tables of quality 30 written in by hand, stale multipliers.
        for (int t = 0; t < 2; ++t)
            for (int i = 0; i < 64; ++i) enc->quant[t][i] = static_cast<uint16_t>(1 + (7 * i + 13 * t) % 200);
        // The multipliers are zeroed and every component's pointer cleared, so only the rebuild
        // can restore them.
        std::memset(enc->multipliers, 0, sizeof enc->multipliers);
        for (int& pending : enc->quant_pending) pending = 0;
        for (int c = 0; c < enc->components; ++c) enc->comp[c].multipliers = nullptr;
        ASSERT_EQ(jpeg_enc_update_multipliers(enc), 0);
        for (int c = 0; c < enc->components; ++c) {
            const int t = enc->comp[c].quant_id;
            JpegFdctMultipliers want{};
            jpeg_fdct_prepare_multipliers(enc->quant[t], &want);
            // Each component must point into the encoder's array at the slot of its own
            // quantisation table.
            ASSERT_EQ(enc->comp[c].multipliers, &enc->multipliers[t]);
            EXPECT_EQ(std::memcmp(enc->comp[c].multipliers, &want, sizeof want), 0);
            // A rebuilt table is marked pending, that is, due to be written.
            EXPECT_EQ(enc->quant_pending[t], 1);
        }
        // Table 1 is used only by chroma, so a grey encoder leaves it untouched.
        EXPECT_EQ(enc->quant_pending[1], enc->components == 3 ? 1 : 0) << "a grey picture has no table 1";
        EXPECT_EQ(enc->quant_pending[2] + enc->quant_pending[3], 0);
    }
}

TEST(EncoderTableRebuilds, CodeTablesOfEveryComponentsDcAndAcTable) {
    EXPECT_EQ(jpeg_enc_update_code_tables(nullptr), JPEG_ERR_ARG);
    Encoder e(16, 16, JPEG_ENC_FORMAT_I420);
    ASSERT_EQ(e.create(), 0);
    JpegEncContext* enc = e.enc;
    // New AC tables, not derived yet; the DC tables still derived and pending.
    uint8_t luma_counts[17] = {0}, chroma_counts[17] = {0};
    std::memcpy(luma_counts + 1, kShortLumaCounts, 16);
    std::memcpy(chroma_counts + 1, kShortChromaCounts, 16);
    jpeg_load_huffman_table(&enc->ac_tables[0], luma_counts, kShortLumaValues.data());
    jpeg_load_huffman_table(&enc->ac_tables[1], chroma_counts, kShortChromaValues.data());
    // Not pending, so the update must derive the codes of both AC tables.
    enc->ac_tables[0].pending = enc->ac_tables[1].pending = 0;
    // Zeroed code arrays make any table the update fails to derive show up in the comparison
    // below.
    std::memset(enc->ac_codes, 0, sizeof enc->ac_codes);
    JpegCode dc_before[kJpegDcCodes];
    std::memcpy(dc_before, enc->dc_codes[0], sizeof dc_before);
    // DC table 0 is still pending, so this stale entry survives only if pending tables are
    // skipped.
    enc->dc_codes[0][3] = JpegCode{15, 0x1234};  // a stale entry of a table already derived
    ASSERT_EQ(jpeg_enc_update_code_tables(enc), 0);
    for (int t = 0; t < 2; ++t) {
        // The reference codes are derived on a copy, so the encoder's own pending flag is left as
        // the update set it.
        JpegHuffmanTable copy = enc->ac_tables[t];
        copy.pending = 0;
        JpegCode want[kJpegAcCodes] = {};
        ASSERT_TRUE(jpeg_derive_huffman_codes(&copy, want, kJpegAcCodes));
        EXPECT_EQ(std::memcmp(enc->ac_codes[t], want, sizeof want), 0) << "AC table " << t;
        EXPECT_EQ(enc->ac_tables[t].pending, 1);
    }
    EXPECT_EQ(enc->dc_codes[0][3].length, 15) << "a table still waiting to be written is not derived again";
    // Restores the real code before encoding, so the stream's DC coding matches its DHT.
    enc->dc_codes[0][3] = dc_before[3];
    // The stream with these tables decodes (noise at quality 100 has short runs).
    ASSERT_EQ(e.set(JPEG_ENC_QUALITY, 100), 0);
    const Input in = make_input(JPEG_ENC_FORMAT_I420, 16, 16, 0, 12);
    ASSERT_EQ(e.encode(in.planes, in.strides), 0);
    const Bytes got = e.close();
    // The stream carries the short-run chroma AC table loaded above.
    EXPECT_EQ(huffman_tables(got)[0x11], segment_form(kShortChromaCounts, kShortChromaValues));
    Encoder k(16, 16, JPEG_ENC_FORMAT_I420);
    ASSERT_EQ(k.create(), 0);
    ASSERT_EQ(k.set(JPEG_ENC_QUALITY, 100), 0);
    ASSERT_EQ(k.encode(in.planes, in.strides), 0);
    // Compared with an encoder left on the Annex K tables, the decoded pictures are identical.
    expect_same_decoding(got, k.close());
}

}  // namespace
