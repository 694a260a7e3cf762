// Seeking and the row index: random seeks against a full decode, with and
// without an index; coefficients against a progressive twin; an index made
// from one copy of a picture used in a copy with a longer header; sizing by
// budget; and what the seek and the index refuse.
#include <gtest/gtest.h>

#include <ostream>
#include <turbojpeg.h>

#include <random>

#include "photo/jpeg/common/row_index_block.h"
#include "tests/photo/jpeg/decoder/jpeg_stream_edit.h"
#include "tests/photo/jpeg/decoder/jpeg_test_util.h"

namespace {

using namespace jpeg_test;

// MCU counts across and down, MCU size in pixels and blocks per MCU, read from the decoder's
// parameters.
struct McuGeometry {
    int64_t across = 0, rows = 0, width = 0, height = 0, blocks = 0;
};

McuGeometry geometry(JpegContext* dec) {
    McuGeometry g;
    int64_t v[2];
    jpeg_dec_get_param(dec, JPEG_DEC_MCU_COUNT, v, sizeof v);
    g.across = v[0];
    g.rows = v[1];
    jpeg_dec_get_param(dec, JPEG_DEC_MCU_SIZE, v, sizeof v);
    g.width = v[0];
    g.height = v[1];
    jpeg_dec_get_param(dec, JPEG_DEC_BLOCKS_PER_MCU, &g.blocks, 8);
    return g;
}

// Seeks in pixel mode into full-size planes whose pointers stand at the
// target row, then checks every delivered MCU against the full decode.
void check_pixel_seek(JpegContext* dec, const Planes& full, int64_t col, int64_t row, int64_t count) {
    // The request's col and row are an MCU position. The plane pointers are moved to that MCU row
    // so that the seek can write at its usual offsets inside the row.
    const McuGeometry g = geometry(dec);
    Planes out;
    plane_sizes(dec, out);
    int64_t ratio[2] = {1, 1};
    jpeg_dec_get_param(dec, JPEG_DEC_SUBSAMPLING, ratio, sizeof ratio);
    JpegPlanes planes{};
    int32_t strides[3] = {};
    for (int c = 0; c < out.ncomp; ++c) {
        // Chroma rows are divided by the vertical ratio. Example: in a 4:2:0 picture with 16-pixel
        // MCUs, row 2 starts 32 luma rows and 16 chroma rows down.
        const int64_t rows_before = row * g.height / (c ? ratio[1] : 1);
        planes.plane[c] = out.plane[c].data() + rows_before * out.width[c];
        strides[c] = static_cast<int32_t>(out.width[c]);
    }
    JpegSeekOutput output{&planes, strides};
    JpegSeekRequest request{JPEG_SEEK_PIXELS, count, col, row, &output};
    ASSERT_EQ(jpeg_dec_seek(dec, &request), 0) << col << "," << row;
    // MCUs are numbered in raster order, and the last one checked is clamped to the picture's end.
    // Example: on 4 x 3 MCUs, a seek to (3, 2) for 5 MCUs checks only MCU 11.
    const int64_t first = row * g.across + col;
    const int64_t last = std::min(first + count, g.across * g.rows);
    for (int64_t m = first; m < last; ++m)
        for (int c = 0; c < out.ncomp; ++c)
            ASSERT_EQ(mcu_samples(dec, out, c, m % g.across, m / g.across),
                      mcu_samples(dec, full, c, m % g.across, m / g.across))
                << "seek to " << col << "," << row << " count " << count << ": MCU " << m << " component " << c;
}

// make builds the picture bytes, so each test run gets its own copy of the picture.
struct SeekCase {
    const char* name;
    Bytes (*make)();
    bool with_index;
};

void PrintTo(const SeekCase& c, std::ostream* os) {
    *os << c.name;
}

class RandomSeeks : public ::testing::TestWithParam<SeekCase> {};

TEST_P(RandomSeeks, GiveThePixelsOfAFullDecode) {
    const SeekCase& c = GetParam();
    const Bytes jpeg = c.make();
    Planes full = decode_ours(jpeg);
    ASSERT_EQ(full.result, 0);
    JpegDecConfig config{};
    // With an index, the spacing is 3 and the index is built before any seek. A value size of 1 is
    // accepted for the build request.
    config.index_spacing = c.with_index ? 3 : 0;
    TestDecoder dec(jpeg, config);
    ASSERT_EQ(dec.created(), 0);
    if (c.with_index) {
        int64_t unused = 0;
        ASSERT_EQ(jpeg_dec_get_param(dec.get(), JPEG_DEC_BUILD_INDEX, &unused, 1), 0);
    }
    const McuGeometry g = geometry(dec.get());
    // Fixed seed, so a failing trial repeats on every run.
    std::mt19937 rng(7);
    for (int trial = 0; trial < 40; ++trial) {
        const int64_t col = static_cast<int64_t>(rng() % g.across), row = static_cast<int64_t>(rng() % g.rows);
        // Counts up to two rows of MCUs, so runs cross into later rows and can pass the last MCU.
        const int64_t count = 1 + static_cast<int64_t>(rng() % (2 * g.across));
        check_pixel_seek(dec.get(), full, col, row, count);
        // An ASSERT in check_pixel_seek returns only from that helper. This stops the trials after
        // the first fatal failure.
        if (HasFatalFailure()) return;
    }
}

// 130 x 67 at 4:2:0 gives 16 x 16 MCUs, 9 across and 5 down.
Bytes peer420() {
    return peer_compress(test_picture(130, 67, 4), TJSAMP_420, 90, false);
}
Bytes peer420_progressive() {
    return peer_compress(test_picture(130, 67, 4), TJSAMP_420, 90, true);
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, RandomSeeks,
    ::testing::Values(SeekCase{"restarts", [] { return fixture("restart_420.jpg"); }, false},
                      SeekCase{"restarts_indexed", [] { return fixture("restart_420.jpg"); }, true},
                      SeekCase{"plain", peer420, false}, SeekCase{"plain_indexed", peer420, true},
                      SeekCase{"grey_indexed", [] { return fixture("grey_restart.jpg"); }, true},
                      SeekCase{"four_one_one_indexed", [] { return fixture("sampled_411.jpg"); }, true},
                      SeekCase{"progressive", peer420_progressive, false},
                      SeekCase{"progressive_restarts", [] { return fixture("progressive_restart_420.jpg"); }, false},
                      SeekCase{"several_scans", [] { return fixture("scans_444.jpg"); }, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Every MCU's quantised coefficients through a seek in coefficient mode.
std::vector<int16_t> all_coefficients(const Bytes& jpeg) {
    // All coefficients go into one buffer prefilled with 0x7777, so MCUs the seek never wrote keep
    // that value. The stride is counted in int16 values per MCU row (across x blocks x 64). One
    // request from (0, 0) for across x rows MCUs covers the whole picture.
    TestDecoder dec(jpeg);
    EXPECT_EQ(dec.created(), 0);
    const McuGeometry g = geometry(dec.get());
    const int64_t row_values = g.across * g.blocks * 64;
    std::vector<int16_t> values(static_cast<size_t>(row_values * g.rows), 0x7777);
    JpegPlanes planes{{reinterpret_cast<uint8_t*>(values.data()), nullptr, nullptr}};
    int32_t strides[3] = {static_cast<int32_t>(row_values), 0, 0};
    JpegSeekOutput output{&planes, strides};
    JpegSeekRequest request{JPEG_SEEK_COEFFICIENTS, g.across * g.rows, 0, 0, &output};
    EXPECT_EQ(jpeg_dec_seek(dec.get(), &request), 0);
    return values;
}

TEST(JpegSeekCoefficients, SequentialAndProgressiveTwinsAgree) {
    // Same quantisation, so the same coefficients in both codings.
    const auto sequential = all_coefficients(peer420());
    const auto progressive = all_coefficients(peer420_progressive());
    EXPECT_EQ(sequential, progressive);
    int nonzero = 0;
    // Counts coefficients that are both written and nonzero.
    for (int16_t v : sequential) nonzero += v != 0 && v != 0x7777;
    EXPECT_GT(nonzero, 1000);
    // No value is left at 0x7777, so every MCU was written.
    EXPECT_EQ(std::count(sequential.begin(), sequential.end(), int16_t{0x7777}), 0) << "every MCU delivered";
}

// restart_420.jpg has 4 x 3 MCUs. The buffer holds two MCU rows and stands for rows 1 and 2.
TEST(JpegSeekCoefficients, ARunFromAColumnLandsAtItsColumns) {
    const Bytes jpeg = fixture("restart_420.jpg");
    const auto all = all_coefficients(jpeg);
    TestDecoder dec(jpeg);
    const McuGeometry g = geometry(dec.get());
    const int64_t row_values = g.across * g.blocks * 64;
    std::vector<int16_t> values(static_cast<size_t>(row_values * 2), 0x7777);
    JpegPlanes planes{{reinterpret_cast<uint8_t*>(values.data()), nullptr, nullptr}};
    int32_t strides[3] = {static_cast<int32_t>(row_values), 0, 0};
    JpegSeekOutput output{&planes, strides};
    // From MCU (2, 1) for five MCUs: the rest of row 1 and three of row 2.
    JpegSeekRequest request{JPEG_SEEK_COEFFICIENTS, 5, 2, 1, &output};
    ASSERT_EQ(jpeg_dec_seek(dec.get(), &request), 0);
    for (int64_t m = 0; m < 2 * g.across; ++m) {
        // Buffer MCUs 2 and 3 are row 1, columns 2 and 3. Buffer MCUs 4 to 6 are row 2, columns 0
        // to 2. Adding across maps buffer MCU m to MCU m + across of the full run.
        const bool delivered = m >= 2 && m < 7;
        for (int64_t i = 0; i < g.blocks * 64; ++i) {
            const int16_t got = values[static_cast<size_t>(m * g.blocks * 64 + i)];
            const int16_t want = delivered ? all[static_cast<size_t>((m + g.across) * g.blocks * 64 + i)] : 0x7777;
            ASSERT_EQ(got, want) << "MCU " << m << " value " << i;
        }
    }
}

TEST(JpegRowIndex, BuiltIndexHasItsSizeAndLoadsIntoACopyWithALongerHeader) {
    const Bytes a = peer420();
    TestDecoder first(a);
    const McuGeometry g = geometry(first.get());
    JpegIndexBlock block{0, nullptr};
    // Before any index exists, reading it gives JPEG_ERR_NOT_READY. Building is refused while the
    // spacing is 0 and no budget is set.
    EXPECT_EQ(jpeg_dec_get_param(first.get(), JPEG_DEC_ROW_INDEX, &block, sizeof block), JPEG_ERR_NOT_READY);
    int64_t unused = 0;
    EXPECT_EQ(jpeg_dec_get_param(first.get(), JPEG_DEC_BUILD_INDEX, &unused, 8), JPEG_ERR_ARG) << "no index yet";
    const uint32_t budget = 10000;
    // A value size of 0 is refused. The 8-byte budget is then accepted.
    ASSERT_EQ(jpeg_dec_set_param(first.get(), JPEG_DEC_INDEX_BUDGET, &budget, 0), JPEG_ERR_ARG);
    const int64_t budget64 = budget;
    ASSERT_EQ(jpeg_dec_set_param(first.get(), JPEG_DEC_INDEX_BUDGET, &budget64, 8), 0);
    ASSERT_EQ(jpeg_dec_get_param(first.get(), JPEG_DEC_BUILD_INDEX, &unused, 8), 0);
    ASSERT_EQ(jpeg_dec_get_param(first.get(), JPEG_DEC_ROW_INDEX, &block, sizeof block), 0);
    // Budget 10000 over 5 MCU rows of 3 components: 1000 entries a row, so one
    // entry per MCU (N = 9 across / 1000, at least 1).
    const auto* bytes = static_cast<const uint8_t*>(block.data);
    // The head holds the spacing at byte 4 and the entry count at byte 8, as 32-bit values.
    const uint32_t spacing = row_index_load32(bytes + 4), entries = row_index_load32(bytes + 8);
    EXPECT_EQ(spacing, 1u);
    EXPECT_EQ(entries, static_cast<uint32_t>(g.across * g.rows));
    // Each entry is 10 bytes (2 x 3 + 4) after a 16-byte head. For 9 x 5 = 45 entries that is 466
    // bytes.
    EXPECT_EQ(static_cast<uint32_t>(block.size), (2 * 3 + 4) * entries + 16);
    const Bytes saved(bytes, bytes + static_cast<uint32_t>(block.size));

    // The copy: a comment segment makes its header longer, and the first
    // third of its entropy-coded data is garbled.
    Bytes comment{0xFF, 0xFE, 0x03, 0xEA};
    // The length field 0x3EA counts itself and 1000 bytes of 'x'. Inserted after the
    // start-of-image, the segment moves everything after it 1004 bytes later.
    comment.resize(2 + 0x3EA, 'x');
    Bytes b = insert_at(a, 2, comment);
    const size_t sos = find_marker(b, 0xDA);
    const size_t data = sos + segment_at(b, sos).size();
    // Zeroes the first third of the bytes after the scan header.
    for (size_t i = data; i < data + (b.size() - data) / 3; ++i) b[i] = 0x00;

    const Planes want = decode_ours(a);
    for (bool with_index : {true, false}) {
        TestDecoder second(b);
        ASSERT_EQ(second.created(), 0);
        if (with_index) {
            // The block takes a non-const pointer, hence the const_cast.
            JpegIndexBlock load{static_cast<int64_t>(saved.size()), const_cast<uint8_t*>(saved.data())};
            ASSERT_EQ(jpeg_dec_set_param(second.get(), JPEG_DEC_ROW_INDEX, &load, sizeof load), 0);
            // The loaded index was taken over as it was.
            JpegIndexBlock back{0, nullptr};
            ASSERT_EQ(jpeg_dec_get_param(second.get(), JPEG_DEC_ROW_INDEX, &back, sizeof back), 0);
            EXPECT_EQ(Bytes(static_cast<uint8_t*>(back.data), static_cast<uint8_t*>(back.data) + saved.size()),
                      saved);
        }
        // An MCU of the last row, past the garbled data.
        Planes out;
        plane_sizes(second.get(), out);
        JpegPlanes planes{};
        int32_t strides[3];
        for (int c = 0; c < 3; ++c) {
            // Pointers to the start of the last MCU row: 16 luma rows and 8 chroma rows per MCU
            // row at 4:2:0.
            planes.plane[c] = out.plane[c].data() + (g.rows - 1) * (c ? 8 : 16) * out.width[c];
            strides[c] = static_cast<int32_t>(out.width[c]);
        }
        JpegSeekOutput output{&planes, strides};
        JpegSeekRequest request{JPEG_SEEK_PIXELS, 1, 5, g.rows - 1, &output};
        ASSERT_EQ(jpeg_dec_seek(second.get(), &request), 0);
        // The samples are compared with a decode of the unedited picture a. The test expects an
        // exact match only when the index was loaded.
        const bool same = mcu_samples(second.get(), out, 0, 5, g.rows - 1) == mcu_samples(second.get(), want, 0, 5, g.rows - 1);
        EXPECT_EQ(same, with_index) << (with_index ? "the index skips the garbled data"
                                                   : "without it the seek decodes through the garbled data");
    }
}

TEST(JpegRowIndex, RefusedBlocks) {
    TestDecoder source(fixture("restart_420.jpg"));
    // A budget of 1 << 20 lets the build record an index for the picture.
    const int64_t budget = 1 << 20;
    ASSERT_EQ(jpeg_dec_set_param(source.get(), JPEG_DEC_INDEX_BUDGET, &budget, 8), 0);
    int64_t unused = 0;
    ASSERT_EQ(jpeg_dec_get_param(source.get(), JPEG_DEC_BUILD_INDEX, &unused, 8), 0);
    JpegIndexBlock block{0, nullptr};
    ASSERT_EQ(jpeg_dec_get_param(source.get(), JPEG_DEC_ROW_INDEX, &block, sizeof block), 0);
    const Bytes good(static_cast<uint8_t*>(block.data), static_cast<uint8_t*>(block.data) + static_cast<uint32_t>(block.size));

    auto load = [](JpegContext* dec, const Bytes& bytes, int64_t size) {
        JpegIndexBlock b{size, const_cast<uint8_t*>(bytes.data())};
        return jpeg_dec_set_param(dec, JPEG_DEC_ROW_INDEX, &b, sizeof b);
    };
    TestDecoder dec(fixture("restart_420.jpg"));
    Bytes tag = good, spacing0 = good, no_base = good;
    // Four damaged blocks: a changed first byte, a spacing of 0, two bytes short, and a zero at
    // byte 16 (the first entry). All four are refused as unsupported. A null data pointer is
    // refused as an argument error instead.
    tag[0] ^= 0xFF;
    row_index_store32(spacing0.data() + 4, 0);
    row_index_store32(no_base.data() + 16, 0);
    EXPECT_EQ(load(dec.get(), tag, static_cast<int64_t>(tag.size())), JPEG_ERR_UNSUPPORTED);
    EXPECT_EQ(load(dec.get(), spacing0, static_cast<int64_t>(spacing0.size())), JPEG_ERR_UNSUPPORTED);
    EXPECT_EQ(load(dec.get(), good, static_cast<int64_t>(good.size()) - 2), JPEG_ERR_UNSUPPORTED);
    EXPECT_EQ(load(dec.get(), no_base, static_cast<int64_t>(no_base.size())), JPEG_ERR_UNSUPPORTED);
    JpegIndexBlock null_block{static_cast<int64_t>(good.size()), nullptr};
    EXPECT_EQ(jpeg_dec_set_param(dec.get(), JPEG_DEC_ROW_INDEX, &null_block, sizeof null_block), JPEG_ERR_ARG);
    // A block of another picture: other MCU counts.
    TestDecoder other(fixture("grey_restart.jpg"));
    // The same block is refused by a picture with other MCU counts.
    EXPECT_EQ(load(other.get(), good, static_cast<int64_t>(good.size())), JPEG_ERR_UNSUPPORTED);
    // Progressive pictures have no index.
    TestDecoder progressive(fixture("progressive_422.jpg"));
    // A progressive picture refuses a loaded index and refuses to build one, though its budget is
    // accepted.
    EXPECT_EQ(load(progressive.get(), good, static_cast<int64_t>(good.size())), JPEG_ERR_UNSUPPORTED);
    EXPECT_EQ(jpeg_dec_set_param(progressive.get(), JPEG_DEC_INDEX_BUDGET, &budget, 8), 0);
    EXPECT_EQ(jpeg_dec_get_param(progressive.get(), JPEG_DEC_BUILD_INDEX, &unused, 8), JPEG_ERR_ARG);
    // After all these refusals, dec still loads the good block.
    EXPECT_EQ(load(dec.get(), good, static_cast<int64_t>(good.size())), 0);
}

TEST(JpegRowIndex, FinerIndexBesideACompleteOne) {
    const Bytes jpeg = peer420();
    TestDecoder dec(jpeg);
    const McuGeometry g = geometry(dec.get());
    // 5 MCU rows x 10 bytes an entry: a budget of 100 gives 2 entries a row.
    const int64_t coarse = 100, fine = 1 << 16;
    // The budget is set before the full read, so the read records the index.
    ASSERT_EQ(jpeg_dec_set_param(dec.get(), JPEG_DEC_INDEX_BUDGET, &coarse, 8), 0);
    Planes full;
    ASSERT_EQ(read_all(dec.get(), full), 0);
    JpegIndexBlock block{0, nullptr};
    ASSERT_EQ(jpeg_dec_get_param(dec.get(), JPEG_DEC_ROW_INDEX, &block, sizeof block), 0)
        << "a full read records every entry";
    // The spacing is across / 2, which is 4 for 9 MCUs across.
    EXPECT_EQ(row_index_load32(static_cast<uint8_t*>(block.data) + 4), static_cast<uint32_t>(g.across / 2));
    // Raising the budget after a complete index leaves the reported spacing unchanged. Seeks still
    // match the full decode.
    ASSERT_EQ(jpeg_dec_set_param(dec.get(), JPEG_DEC_INDEX_BUDGET, &fine, 8), 0);
    ASSERT_EQ(jpeg_dec_get_param(dec.get(), JPEG_DEC_ROW_INDEX, &block, sizeof block), 0);
    EXPECT_EQ(row_index_load32(static_cast<uint8_t*>(block.data) + 4), static_cast<uint32_t>(g.across / 2))
        << "the main index stays";
    std::mt19937 rng(3);
    for (int trial = 0; trial < 30; ++trial)
        check_pixel_seek(dec.get(), full, static_cast<int64_t>(rng() % g.across),
                         static_cast<int64_t>(rng() % g.rows), 1 + static_cast<int64_t>(rng() % 4));
}

// Reads MCU row 0 (16 rows), builds the index, then reads the next 32 rows with pointers moved one
// MCU row on. The full 48 rows must equal a plain decode, so the build left the read position
// where it was.
TEST(JpegRowIndex, BuildingKeepsTheReadPosition) {
    const Bytes jpeg = fixture("restart_420.jpg");
    JpegDecConfig config{};
    config.index_spacing = 2;
    TestDecoder dec(jpeg, config);
    Planes planes;
    plane_sizes(dec.get(), planes);
    JpegPlanes p = plane_pointers(planes);
    int64_t rows = 16;
    ASSERT_EQ(read_rows(dec.get(), p, planes, rows), 0);
    int64_t unused = 0;
    ASSERT_EQ(jpeg_dec_get_param(dec.get(), JPEG_DEC_BUILD_INDEX, &unused, 8), 0);
    for (int c = 0; c < 3; ++c) p.plane[c] += (c ? 8 : 16) * planes.width[c];
    rows = 32;
    ASSERT_EQ(read_rows(dec.get(), p, planes, rows), 0);
    EXPECT_EQ(compare(planes, decode_ours(jpeg)).max, 0);
}

TEST(JpegSeek, CountModeMovesThePositionAndRowsFollowFromThere) {
    const Bytes jpeg = fixture("restart_420.jpg");
    const Planes full = decode_ours(jpeg);
    TestDecoder dec(jpeg);
    // Four MCUs make one full row across, so rows read after this seek belong to MCU row 1. The
    // plane pointers are moved by 16 luma rows and 8 chroma rows to match.
    JpegSeekRequest request{JPEG_SEEK_COUNT, 4, 0, 0, nullptr};  // 4 MCUs: to the start of row 1
    ASSERT_EQ(jpeg_dec_seek(dec.get(), &request), 0);
    Planes out;
    plane_sizes(dec.get(), out);
    JpegPlanes p{{out.plane[0].data() + 16 * out.width[0], out.plane[1].data() + 8 * out.width[1],
                  out.plane[2].data() + 8 * out.width[2]}};
    int64_t rows = 16;
    ASSERT_EQ(read_rows(dec.get(), p, out, rows), 0);
    for (int64_t col = 0; col < 4; ++col)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(mcu_samples(dec.get(), out, c, col, 1), mcu_samples(dec.get(), full, c, col, 1));
}

TEST(JpegSeek, RefusedRequests) {
    TestDecoder dec(fixture("restart_420.jpg"));  // 4 x 3 MCUs
    // On 4 x 3 MCUs, column 4, row 3 and column -1 are outside the grid.
    JpegSeekRequest outside{JPEG_SEEK_POSITION, 1, 4, 0, nullptr};
    EXPECT_EQ(jpeg_dec_seek(dec.get(), &outside), JPEG_ERR_ARG);
    outside = {JPEG_SEEK_POSITION, 1, 0, 3, nullptr};
    EXPECT_EQ(jpeg_dec_seek(dec.get(), &outside), JPEG_ERR_ARG);
    outside = {JPEG_SEEK_POSITION, 1, -1, 0, nullptr};
    EXPECT_EQ(jpeg_dec_seek(dec.get(), &outside), JPEG_ERR_ARG);
    // Refused as well: a negative count, mode 4, and pixel mode with no output.
    JpegSeekRequest negative{JPEG_SEEK_POSITION, -1, 0, 0, nullptr};
    EXPECT_EQ(jpeg_dec_seek(dec.get(), &negative), JPEG_ERR_ARG);
    JpegSeekRequest mode4{4, 1, 0, 0, nullptr};
    EXPECT_EQ(jpeg_dec_seek(dec.get(), &mode4), JPEG_ERR_ARG);
    JpegSeekRequest no_output{JPEG_SEEK_PIXELS, 1, 0, 0, nullptr};
    EXPECT_EQ(jpeg_dec_seek(dec.get(), &no_output), JPEG_ERR_ARG);
    // Position mode accepts a count of 0 at the last MCU (3, 2) with no output.
    JpegSeekRequest position{JPEG_SEEK_POSITION, 0, 3, 2, nullptr};
    EXPECT_EQ(jpeg_dec_seek(dec.get(), &position), 0);

    TestDecoder progressive(fixture("progressive_422.jpg"));
    // A progressive picture refuses position and count seeks as unsupported.
    for (int32_t mode : {JPEG_SEEK_POSITION, JPEG_SEEK_COUNT}) {
        JpegSeekRequest r{mode, 1, 0, 0, nullptr};
        EXPECT_EQ(jpeg_dec_seek(progressive.get(), &r), JPEG_ERR_UNSUPPORTED) << mode;
    }
}

}  // namespace
