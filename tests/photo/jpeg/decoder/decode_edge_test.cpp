// The decoder's edge cases: damaged and truncated data, restart recovery,
// row bands, several-scan pictures, the DC-only reading at 1/8, refused
// coding processes and corrupt headers, the allocator registry, small read
// buffers, progress, a restart on a new stream, and the vector kernels.
#include <gtest/gtest.h>

#include <ostream>
#include <turbojpeg.h>

#include <array>
#include <set>

#include "photo/jpeg/idct/idct_kernels.h"
#include "tests/photo/jpeg/decoder/jpeg_stream_edit.h"
#include "tests/photo/jpeg/decoder/jpeg_test_util.h"

namespace {

using namespace jpeg_test;

// JPEG_DEC_MCU_COUNT fills two int64 values, index 0 the MCUs across and index 1 the MCU rows, as
// the tests below use them; the array starts at zero.
int64_t mcu_count(JpegContext* dec, int i) {
    int64_t count[2] = {};
    jpeg_dec_get_param(dec, JPEG_DEC_MCU_COUNT, count, sizeof count);
    return count[i];
}

// Offsets of the entropy-coded data of every scan: from after its SOS
// segment to the next marker that is not RSTn.
std::vector<std::pair<size_t, size_t>> scan_data(const Bytes& jpeg) {
    std::vector<std::pair<size_t, size_t>> scans;
    for (int n = 0;; ++n) {
        // find_marker returns size_t(-1) once there is no n-th SOS, which ends the loop.
        const size_t sos = find_marker(jpeg, 0xDA, n);
        if (sos == static_cast<size_t>(-1)) break;
        // segment_at includes the marker bytes, so start is the first byte after the scan header.
        const size_t start = sos + segment_at(jpeg, sos).size();
        size_t end = start;
        // Data ends at 0xFF followed by a byte that is neither 0 (a stuffed byte) nor D0-D7 (a
        // restart marker). Without such a marker, end stops at the file's last byte. The pairs are
        // half-open [start, end).
        while (end + 1 < jpeg.size() &&
               !(jpeg[end] == 0xFF && jpeg[end + 1] != 0 && (jpeg[end + 1] < 0xD0 || jpeg[end + 1] > 0xD7)))
            ++end;
        scans.emplace_back(start, end);
    }
    return scans;
}

TEST(JpegDecodeDamage, TruncatedStreamDecodesToItsEndThenGrey) {
    const auto picture = test_picture(130, 67, 21);
    // 130x67 at 4:2:0 is 9 by 5 MCUs of 16x16, coded in one scan because progressive is false.
    const Bytes whole = peer_compress(picture, TJSAMP_420, 90, false);
    const auto scans = scan_data(whole);
    ASSERT_EQ(scans.size(), 1u);
    // The cut lands 60% into the entropy-coded data: data from 600 to 4600 would be cut at 3000.
    const size_t cut = scans[0].first + (scans[0].second - scans[0].first) * 6 / 10;
    const Bytes truncated(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(cut));

    TestDecoder intact(whole), damaged(truncated);
    ASSERT_EQ(damaged.created(), 0);
    Planes good, bad;
    ASSERT_EQ(read_all(intact.get(), good), 0);
    EXPECT_EQ(read_all(damaged.get(), bad), 0) << "damaged data does not fail a row read";
    // MCUs in stream order: identical up to the break, grey after it.
    const int64_t across = mcu_count(damaged.get(), 0), rows = mcu_count(damaged.get(), 1);
    int64_t first_bad = -1;
    // The search stops once first_bad is set; it stays -1 when nothing differs, and then the next
    // assertion fails.
    for (int64_t m = 0; m < across * rows && first_bad < 0; ++m)
        for (int c = 0; c < 3; ++c)
            if (mcu_samples(damaged.get(), bad, c, m % across, m / across) !=
                mcu_samples(intact.get(), good, c, m % across, m / across))
                first_bad = m;
    // first_bad > across puts the break past the first MCU row.
    ASSERT_GT(first_bad, across) << "the break lies well inside the picture";
    for (int64_t m = first_bad + 1; m < across * rows; ++m)
        for (int c = 0; c < 3; ++c)
            for (uint8_t v : mcu_samples(damaged.get(), bad, c, m % across, m / across))
                ASSERT_EQ(v, 128) << "MCU " << m;
    // The damaged MCU itself: blocks past the break are grey too.
    std::vector<uint8_t> broken = mcu_samples(damaged.get(), bad, 2, first_bad % across, first_bad / across);
    EXPECT_EQ(std::set<uint8_t>(broken.begin(), broken.end()), std::set<uint8_t>{128}) << "its last block";

    // libturbojpeg agrees on every MCU row before the break.
    Planes peer;
    ASSERT_TRUE(decode_peer(truncated, 1, peer));
    // Only whole MCU rows above the broken MCU count, 16 luma lines each: first_bad 25 with 9
    // across gives 2 rows, so 32 lines.
    const int64_t rows_ok = first_bad / across * 16;
    // Only the luma plane is compared with libturbojpeg.
    for (int64_t y = 0; y < rows_ok; ++y)
        for (int64_t x = 0; x < bad.width[0]; ++x)
            ASSERT_LE(std::abs(bad.plane[0][y * bad.width[0] + x] - peer.plane[0][y * peer.width[0] + x]), 3);
}

TEST(JpegDecodeDamage, MissingRestartMarkerGreysTheIntervalAfterIt) {
    const Bytes whole = fixture("restart_420.jpg");  // 64 x 48, a restart before every MCU
    // Restart markers count RST0 to RST7 from the first interval, so with one MCU per interval
    // RST2 stands before MCU 3 of the 4 by 3 MCUs.
    const size_t rst2 = find_marker(whole, 0xD2);
    ASSERT_NE(rst2, static_cast<size_t>(-1));
    // erase_at removes the two marker bytes, leaving MCU 3's data right after MCU 2's.
    const Bytes missing = erase_at(whole, rst2, 2);
    TestDecoder intact(whole), damaged(missing);
    Planes good, bad;
    ASSERT_EQ(read_all(intact.get(), good), 0);
    ASSERT_EQ(read_all(damaged.get(), bad), 0);
    const int64_t across = mcu_count(intact.get(), 0), total = across * mcu_count(intact.get(), 1);
    for (int64_t m = 0; m < total; ++m)
        for (int c = 0; c < 3; ++c) {
            const auto got = mcu_samples(damaged.get(), bad, c, m % across, m / across);
            if (m == 3) {
                // MCU 3 followed the lost RST2; RST3 was found in its place.
                EXPECT_EQ(std::set<uint8_t>(got.begin(), got.end()), std::set<uint8_t>{128}) << "component " << c;
            } else {
                EXPECT_EQ(got, mcu_samples(intact.get(), good, c, m % across, m / across)) << "MCU " << m;
            }
        }
}

TEST(JpegDecodeDamage, RestartMarkersOutOfOrderAreSkippedOrHonoured) {
    const Bytes whole = fixture("restart_420.jpg");
    // An extra RST1 (behind the expected RST2) before RST2 is skipped and
    // changes nothing; a garbled marker code far ahead is discarded.
    const size_t rst2 = find_marker(whole, 0xD2);
    // insert_at puts FF D1 right before RST2, so the decoder meets RST1 again where it expects
    // RST2.
    const Bytes behind = insert_at(whole, rst2, {0xFF, 0xD1});
    Bytes far_off = whole;
    // Only the code byte changes, so the file keeps its length.
    far_off[rst2 + 1] = 0xD6;  // RST6 where RST2 belongs
    TestDecoder intact(whole), a(behind), b(far_off);
    Planes good, pa, pb;
    ASSERT_EQ(read_all(intact.get(), good), 0);
    ASSERT_EQ(read_all(a.get(), pa), 0);
    ASSERT_EQ(read_all(b.get(), pb), 0);
    // A max of 0 means every sample equals the intact decode.
    EXPECT_EQ(compare(good, pa).max, 0);
    EXPECT_EQ(compare(good, pb).max, 0);
}

TEST(JpegDecodeRows, ThirtySevenRowsReadSixteenAtATime) {
    const Bytes jpeg = peer_compress(test_picture(40, 37, 2), TJSAMP_420, 85, false);
    TestDecoder dec(jpeg);
    ASSERT_EQ(dec.created(), 0);
    Planes planes;
    plane_sizes(dec.get(), planes);
    std::vector<int64_t> delivered;
    int64_t done = 0;
    for (int call = 0; call < 5; ++call) {
        // Each call writes at row done. min holds the pointer on the last row once done reaches
        // the height (37 after the third call), so the two calls that deliver nothing still get
        // pointers inside the planes. Chroma rows are half the luma rows.
        JpegPlanes p{{planes.plane[0].data() + std::min(done, planes.height[0] - 1) * planes.width[0],
                      planes.plane[1].data() + std::min(done / 2, planes.height[1] - 1) * planes.width[1],
                      planes.plane[2].data() + std::min(done / 2, planes.height[2] - 1) * planes.width[2]}};
        int64_t rows = 16;
        // rows goes in as the most to read and comes back as the count delivered: 16, 16, the
        // remaining 5, then 0 at the end.
        ASSERT_EQ(read_rows(dec.get(), p, planes, rows), 0);
        delivered.push_back(rows);
        done += rows;
    }
    EXPECT_EQ(delivered, (std::vector<int64_t>{16, 16, 5, 0, 0}));
    Planes peer;
    ASSERT_TRUE(decode_peer(jpeg, 1, peer));
    EXPECT_LE(compare(planes, peer).max, 3);
}

TEST(JpegDecodeScans, SeveralScansGiveTheSingleScanSamples) {
    const Bytes several = fixture("scans_444.jpg"), single = fixture("single_444.jpg");
    for (int64_t scale : {1, 2, 4, 8}) {
        // New decoders for each scale, because the scale is set before any row is read.
        TestDecoder a(several), b(single);
        int32_t mode_a = -1, mode_b = -1;
        jpeg_dec_get_param(a.get(), JPEG_DEC_SCAN_MODE, &mode_a, sizeof mode_a);
        jpeg_dec_get_param(b.get(), JPEG_DEC_SCAN_MODE, &mode_b, sizeof mode_b);
        // The several-scan fixture reports scan mode 2 and the single-scan one reports 0.
        EXPECT_EQ(mode_a, 2);
        EXPECT_EQ(mode_b, 0);
        jpeg_dec_set_param(a.get(), JPEG_DEC_SCALE, &scale, sizeof scale);
        jpeg_dec_set_param(b.get(), JPEG_DEC_SCALE, &scale, sizeof scale);
        Planes pa, pb;
        ASSERT_EQ(read_all(a.get(), pa), 0);
        ASSERT_EQ(read_all(b.get(), pb), 0);
        // A max of 0: the samples are identical at every scale, not merely close.
        EXPECT_EQ(compare(pa, pb).max, 0) << "scale " << scale;
    }
}

TEST(JpegDecodeScans, ProgressiveRowsComeOutAlikeInAnyBand) {
    const Bytes jpeg = peer_compress(test_picture(70, 61, 5), TJSAMP_420, 90, true);
    // The options are scale and band; a band of 1 << 20 rows takes the whole picture in one call.
    const Planes whole = decode_ours(jpeg, {1, 1 << 20});
    ASSERT_EQ(whole.result, 0);
    // Bands of one, two and three MCU rows must reproduce the one-call result exactly.
    for (int64_t band : {16, 32, 48}) {
        const Planes banded = decode_ours(jpeg, {1, band});
        ASSERT_EQ(banded.result, 0);
        EXPECT_EQ(compare(whole, banded).max, 0) << band;
    }
}

TEST(JpegDecodeScans, EighthScaleReadsOnlyTheDcScans) {
    const Bytes jpeg = peer_compress(test_picture(90, 50, 8), TJSAMP_420, 90, true);
    // Overwrite the data of every AC scan (Ss > 0) with bytes that are no marker.
    Bytes garbled = jpeg;
    int ac_scans = 0;
    const auto scans = scan_data(jpeg);
    for (size_t i = 0; i < scans.size(); ++i) {
        const size_t sos = find_marker(jpeg, 0xDA, static_cast<int>(i));
        const Bytes header = segment_at(jpeg, sos);
        // The SOS segment ends with Ss, Se and the Ah/Al byte, so size - 3 is Ss; Ss 0 marks a DC
        // scan, which is left intact.
        const int ss = header[header.size() - 3];
        if (ss == 0) continue;
        ++ac_scans;
        // 0x5A is not 0xFF, so the garbled data holds no marker and every scan still ends where it
        // did.
        for (size_t b = scans[i].first; b < scans[i].second; ++b) garbled[b] = 0x5A;
    }
    ASSERT_GT(ac_scans, 2);
    const Planes intact8 = decode_ours(jpeg, {8}), garbled8 = decode_ours(garbled, {8});
    ASSERT_EQ(intact8.result, 0);
    ASSERT_EQ(garbled8.result, 0);
    // At 1/8 each block gives one sample from its DC coefficient alone, so garbled AC data must
    // change nothing.
    EXPECT_EQ(compare(intact8, garbled8).max, 0);
    // At full size the AC scans count.
    EXPECT_GT(compare(decode_ours(jpeg), decode_ours(garbled)).max, 20);
}

TEST(JpegDecodeScans, TruncatedLastProgressiveScanLeavesItsRefinementsOut) {
    const Bytes jpeg = peer_compress(test_picture(120, 80, 13), TJSAMP_420, 90, true);
    const auto scans = scan_data(jpeg);
    const auto [start, end] = scans.back();
    // The cut lands halfway into the last scan's data.
    const Bytes truncated(jpeg.begin(), jpeg.begin() + static_cast<ptrdiff_t>(start + (end - start) / 2));
    const Planes ours = decode_ours(truncated);
    EXPECT_EQ(ours.result, 0);
    Planes peer;
    ASSERT_TRUE(decode_peer(truncated, 1, peer));
    const Difference d = compare(ours, peer);
    EXPECT_LE(d.mean, 0.6);
    EXPECT_GE(d.psnr, 45.0) << "max " << d.max;
    // Closer to the whole picture than a picture without the last scan would be.
    EXPECT_GT(compare(ours, decode_ours(jpeg)).psnr, 30.0);
}

// Streams with one thing wrong, and the code create returns.
struct BadStream {
    // name labels the test case, make builds the stream, and want is the code create must return.
    const char* name;
    Bytes (*make)();
    int want;
};

// A small 24x16 4:4:4 baseline stream with three components; each bad stream edits this one.
Bytes baseline444() {
    return peer_compress(test_picture(24, 16, 1), TJSAMP_444, 80, false);
}

Bytes with_marker(int from, int to) {
    Bytes jpeg = baseline444();
    // find_marker gives the offset of the FF byte, so + 1 is the code byte that gets replaced,
    // e.g. C0 becomes C3.
    jpeg[find_marker(jpeg, from) + 1] = static_cast<uint8_t>(to);
    return jpeg;
}

// The frame header rebuilt with the given component records (id, factors, table).
Bytes with_frame(const std::vector<std::array<uint8_t, 3>>& comps, int precision = 8) {
    Bytes jpeg = baseline444();
    const size_t sof = find_marker(jpeg, 0xC0);
    Bytes seg = segment_at(jpeg, sof);
    Bytes fresh(seg.begin(), seg.begin() + 9);  // marker, length, precision, height, width
    // Low length byte: 8 plus 3 per component, 17 for three. The high byte is kept from the
    // original.
    fresh[3] = static_cast<uint8_t>(8 + 3 * comps.size());
    fresh[4] = static_cast<uint8_t>(precision);
    fresh.push_back(static_cast<uint8_t>(comps.size()));
    // Each record is id, sampling byte H << 4 | V, quant table, so 0x51 means H 5, V 1 and 0x22
    // means 2 by 2.
    for (const auto& c : comps) fresh.insert(fresh.end(), c.begin(), c.end());
    return replace_segment(jpeg, sof, fresh);
}

// The scan header with one byte changed (offsets within the segment).
Bytes with_scan_byte(size_t offset, uint8_t value) {
    Bytes jpeg = baseline444();
    // With three components the pairs fill offsets 5 to 10, so 11 is Ss, 12 is Se and 13 is Ah/Al.
    // Offset 6 is the first component's DC/AC table byte.
    jpeg[find_marker(jpeg, 0xDA) + offset] = value;
    return jpeg;
}

Bytes with_dht_number(uint8_t class_number) {
    Bytes jpeg = baseline444();
    // Offset 4 is the class/number byte of the first table in the first DHT, class in the high
    // nibble and number in the low one: 0x04 is table 4, 0x20 is class 2.
    jpeg[find_marker(jpeg, 0xC4) + 4] = class_number;
    return jpeg;
}

// Each entry changes the baseline444 stream in one place. Twelve-bit precision counts as
// JPEG_ERR_DATA, not as unsupported.
const BadStream kBadStreams[] = {
    {"lossless_sof3", [] { return with_marker(0xC0, 0xC3); }, JPEG_ERR_UNSUPPORTED},
    {"arithmetic_sof9", [] { return with_marker(0xC0, 0xC9); }, JPEG_ERR_UNSUPPORTED},
    {"hierarchical_sof5", [] { return with_marker(0xC0, 0xC5); }, JPEG_ERR_UNSUPPORTED},
    {"four_components", [] { return with_frame({{1, 0x11, 0}, {2, 0x11, 1}, {3, 0x11, 1}, {4, 0x11, 1}}); },
     JPEG_ERR_UNSUPPORTED},
    {"twelve_bit", [] { return with_frame({{1, 0x11, 0}, {2, 0x11, 1}, {3, 0x11, 1}}, 12); }, JPEG_ERR_DATA},
    {"duplicate_component_ids", [] { return with_frame({{1, 0x11, 0}, {2, 0x11, 1}, {2, 0x11, 1}}); },
     JPEG_ERR_DATA},
    {"sampling_factor_5", [] { return with_frame({{1, 0x51, 0}, {2, 0x11, 1}, {3, 0x11, 1}}); }, JPEG_ERR_DATA},
    {"chroma_larger_than_luma", [] { return with_frame({{1, 0x11, 0}, {2, 0x22, 1}, {3, 0x22, 1}}); },
     JPEG_ERR_UNSUPPORTED},
    {"quant_table_4", [] { return with_frame({{1, 0x11, 4}, {2, 0x11, 1}, {3, 0x11, 1}}); }, JPEG_ERR_DATA},
    {"dht_table_number_4", [] { return with_dht_number(0x04); }, JPEG_ERR_DATA},
    {"dht_class_2", [] { return with_dht_number(0x20); }, JPEG_ERR_DATA},
    // SOS: length, count, then (id, tables) per component from offset 5.
    {"scan_table_2_in_baseline", [] { return with_scan_byte(6, 0x22); }, JPEG_ERR_DATA},
    {"scan_unknown_component", [] { return with_scan_byte(5, 9); }, JPEG_ERR_DATA},
    {"scan_spectral_end_40", [] { return with_scan_byte(12, 40); }, JPEG_ERR_DATA},
    {"jpg_marker", [] { return with_marker(0xC4, 0xC8); }, JPEG_ERR_UNSUPPORTED},
    {"second_soi", [] {
         Bytes j = baseline444();
         // A second SOI goes before the first DQT, inside the header.
         return insert_at(j, find_marker(j, 0xDB), {0xFF, 0xD8});
     }, JPEG_ERR_DATA},
    {"no_huffman_tables", [] {
         Bytes j = baseline444();
         // The search starts over after each erase, since offsets shift, until no DHT segment is
         // left.
         for (size_t at; (at = find_marker(j, 0xC4)) != static_cast<size_t>(-1);)
             j = erase_at(j, at, segment_at(j, at).size());
         return j;
     }, JPEG_ERR_DATA},
    {"codes_that_do_not_fit", [] {
         // Three codes of length 1.
         Bytes j = baseline444();
         // Length 22 is 2 length bytes, the class/number byte, 16 counts and 3 values. The count
         // for length 1 is 3, though only two 1-bit codes exist. This segment goes before the
         // first DHT.
         Bytes dht{0xFF, 0xC4, 0, 2 + 17 + 3, 0x00, 3};
         dht.insert(dht.end(), 15, 0);
         dht.insert(dht.end(), {0, 1, 2});
         return insert_at(j, find_marker(j, 0xC4), dht);
     }, JPEG_ERR_ARG},
    {"empty", [] { return Bytes{}; }, JPEG_ERR_DATA},
    {"header_cut_in_dqt", [] {
         Bytes j = baseline444();
         // 20 bytes from the DQT marker on are kept, so the header ends inside the table.
         return Bytes(j.begin(), j.begin() + static_cast<ptrdiff_t>(find_marker(j, 0xDB) + 20));
     }, JPEG_ERR_DATA},
};

// gtest prints each parameter through this overload, by its name.
void PrintTo(const BadStream& c, std::ostream* os) {
    *os << c.name;
}

class BadStreams : public ::testing::TestWithParam<BadStream> {};

TEST_P(BadStreams, CreateReturnsTheCode) {
    const BadStream& c = GetParam();
    int not_a_decoder = 0;
    // The config is built here instead of with TestDecoder, so the pointer create returns can be
    // checked directly.
    const Bytes jpeg = c.make();
    JpegMemoryStream in(jpeg.data(), jpeg.size());
    JpegDecConfig config{};
    config.stream = &in;
    config.stream_io = jpeg_memory_stream_io;
    JpegContext* dec = reinterpret_cast<JpegContext*>(&not_a_decoder);  // must come back null
    EXPECT_EQ(jpeg_dec_create(&dec, &config), c.want);
    // A failed create must also null the output pointer and not leave the caller's value.
    EXPECT_EQ(dec, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Headers, BadStreams, ::testing::ValuesIn(kBadStreams),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(JpegDecodeHeaders, ProgressiveScanHeadersAreChecked) {
    const Bytes jpeg = peer_compress(test_picture(24, 16, 1), TJSAMP_420, 80, true);
    // The first AC scan (one component, Ss > 0): Al 14, then a band that ends before it starts.
    size_t sos = 0;
    // Scans are tried in order until one has one component and Ss > 0; ASSERT_NE ends the test if
    // none is found.
    for (int n = 0;; ++n) {
        sos = find_marker(jpeg, 0xDA, n);
        ASSERT_NE(sos, static_cast<size_t>(-1));
        if (jpeg[sos + 4] == 1 && jpeg[sos + 7] > 0) break;  // one component, Ss > 0
    }
    Bytes al14 = jpeg, reversed = jpeg;
    // In a one-component SOS, +7 is Ss, +8 is Se and +9 is Ah/Al; 0x0E is Ah 0, Al 14.
    al14[sos + 9] = 0x0E;
    reversed[sos + 8] = static_cast<uint8_t>(jpeg[sos + 7] - 1);
    for (const Bytes& bad : {al14, reversed}) {
        TestDecoder dec(bad);
        EXPECT_EQ(dec.created(), JPEG_ERR_DATA);
    }
}

// An allocator that counts what it hands out and gets back.
struct CountingPool {
    // live counts blocks not yet released, peak its highest value, calls all allocations.
    int live = 0, peak = 0, calls = 0;
    static void* alloc(unsigned size, void* user) {
        auto* pool = static_cast<CountingPool*>(user);
        ++pool->calls;
        // Every call counts, whatever malloc returns.
        pool->peak = std::max(pool->peak, ++pool->live);
        return std::malloc(size);
    }
    static void release(void* block, void* user) {
        --static_cast<CountingPool*>(user)->live;
        std::free(block);
    }
};

TEST(JpegDecodeMemory, UserAllocatorGetsEveryBlockBack) {
    for (const char* name : {"restart_420.jpg", "progressive_restart_420.jpg", "scans_444.jpg"}) {
        CountingPool pool;
        JpegDecConfig config{};
        config.alloc = &CountingPool::alloc;
        config.free = &CountingPool::release;
        config.alloc_user = &pool;
        config.index_spacing = 1;
        Planes planes;
        {
            TestDecoder dec(fixture(name), config);
            ASSERT_EQ(dec.created(), 0) << name;
            EXPECT_EQ(read_all(dec.get(), planes), 0);
        }
        EXPECT_GT(pool.calls, 0) << name;
        // With index_spacing 1, these fixtures must never hold more than 18 blocks at once.
        EXPECT_LE(pool.peak, 18) << name;
        EXPECT_EQ(pool.live, 0) << name;
        // The user allocator must not change the output of a default decode.
        EXPECT_EQ(compare(planes, decode_ours(fixture(name))).max, 0) << name;
    }
}

TEST(JpegDecodeMemory, ACreateThatFailsReturnsEveryBlock) {
    CountingPool pool;
    JpegDecConfig config{};
    config.alloc = &CountingPool::alloc;
    config.free = &CountingPool::release;
    config.alloc_user = &pool;
    // A progressive picture whose fourth scan names a component the frame
    // lacks: create fails after three scans and their readers were made.
    Bytes jpeg = fixture("progressive_422.jpg");
    // n = 3 picks the fourth SOS; offset 5 is its first component id, and 9 names no component of
    // the frame.
    jpeg[find_marker(jpeg, 0xDA, 3) + 5] = 9;
    TestDecoder dec(jpeg, config);
    EXPECT_EQ(dec.created(), JPEG_ERR_DATA);
    // More than six allocations means create got past several scans before failing; live 0 means
    // each block came back.
    EXPECT_GT(pool.calls, 6);
    EXPECT_EQ(pool.live, 0);
}

TEST(JpegDecodeBuffers, EveryReadSizeGivesTheSameSamples) {
    for (const char* name : {"restart_420.jpg", "progressive_restart_420.jpg", "scans_444.jpg", "grey_restart.jpg"}) {
        const Bytes jpeg = fixture(name);
        const Planes reference = decode_ours(jpeg);
        ASSERT_EQ(reference.result, 0) << name;
        // Read sizes run from 1 byte, smaller than any segment, up to 5000.
        for (int32_t size : {1, 2, 7, 100, 513, 5000}) {
            SCOPED_TRACE(name + std::string(" read size ") + std::to_string(size));
            const Planes p = decode_ours(jpeg, {1, 0, size});
            ASSERT_EQ(p.result, 0) << name << " " << size;
            EXPECT_EQ(compare(reference, p).max, 0) << name << " read size " << size;
        }
    }
    JpegDecConfig negative{};
    // A negative read_buffer_size must fail create with JPEG_ERR_ARG.
    negative.read_buffer_size = -1;
    TestDecoder dec(fixture("restart_420.jpg"), negative);
    EXPECT_EQ(dec.created(), JPEG_ERR_ARG);
}

struct ProgressLog {
    std::vector<int> percents;
    int stop_at = -1;
    // Each percent is recorded. A nonzero return asks the decoder to stop, which happens once
    // stop_at is set and reached.
    static int callback(int percent, void* user) {
        auto* log = static_cast<ProgressLog*>(user);
        log->percents.push_back(percent);
        return log->stop_at >= 0 && percent >= log->stop_at;
    }
};

TEST(JpegDecodeProgress, PercentsFollowTheMcuRowsOfTheCall) {
    // 64 x 48 at 4:2:0: three MCU rows of 16.
    struct Case {
        const char* name;
        std::vector<int> first_call, second_call;
    };
    // Expected percents for a sequential and a progressive fixture, first for a call of 32 rows,
    // then for the last 16.
    for (const Case& c : {Case{"restart_420.jpg", {50, 100}, {}}, Case{"progressive_restart_420.jpg", {0, 50}, {0}}}) {
        TestDecoder dec(fixture(c.name));
        ProgressLog log;
        JpegProgress progress{&ProgressLog::callback, &log};
        ASSERT_EQ(jpeg_dec_set_param(dec.get(), JPEG_DEC_PROGRESS, &progress, sizeof progress), 0);
        Planes planes;
        plane_sizes(dec.get(), planes);
        JpegPlanes p = plane_pointers(planes);
        int64_t rows = 32;
        ASSERT_EQ(read_rows(dec.get(), p, planes, rows), 0);
        EXPECT_EQ(log.percents, c.first_call) << c.name;
        log.percents.clear();
        rows = 16;
        ASSERT_EQ(read_rows(dec.get(), p, planes, rows), 0);
        EXPECT_EQ(log.percents, c.second_call) << c.name << ": the picture's last row";
    }
    TestDecoder dec(fixture("restart_420.jpg"));
    ProgressLog log;
    // With stop_at 0 the first report stops the decode, so reading fails with JPEG_ERR_STOPPED.
    log.stop_at = 0;
    JpegProgress progress{&ProgressLog::callback, &log};
    jpeg_dec_set_param(dec.get(), JPEG_DEC_PROGRESS, &progress, sizeof progress);
    Planes planes;
    EXPECT_EQ(read_all(dec.get(), planes, 48), JPEG_ERR_STOPPED);
}

TEST(JpegDecodeRestart, ANewStreamDecodesWithTheSameDecoder) {
    const Bytes first = peer_compress(test_picture(48, 32, 1), TJSAMP_420, 85, false);
    const Bytes second = peer_compress(test_picture(40, 24, 2), TJSAMP_420, 70, false);
    TestDecoder dec(first);
    Planes p1;
    ASSERT_EQ(read_all(dec.get(), p1), 0);
    // The new stream stands after its start-of-image marker.
    JpegMemoryStream next(second.data(), second.size());
    JpegStreamData skip{nullptr, 0};
    uint8_t soi[2];
    skip.buffer = soi;
    skip.count = 2;
    // The two SOI bytes are read straight from the stream, so the decoder gets it already past the
    // marker.
    jpeg_memory_stream_io(JPEG_STREAM_READ, &next, &skip);
    Planes p2;
    p2.ncomp = 3;
    // 40x24 at 4:2:0 gives 20x12 chroma planes; the strides equal the widths.
    const int64_t w[3] = {40, 20, 20}, h[3] = {24, 12, 12};
    for (int c = 0; c < 3; ++c) {
        p2.width[c] = w[c];
        p2.height[c] = h[c];
        p2.plane[c].assign(static_cast<size_t>(w[c] * h[c]), 0);
    }
    JpegPlanes planes{{p2.plane[0].data(), p2.plane[1].data(), p2.plane[2].data()}};
    JpegStrides strides{{40, 20, 20}};
    int64_t rows = 24;
    // rows goes in as 24 and must come back as 24, the whole picture.
    ASSERT_EQ(jpeg_dec_decode(dec.get(), &planes, &strides, nullptr, &rows, &next), 0);
    EXPECT_EQ(rows, 24);
    EXPECT_EQ(compare(p2, decode_ours(second)).max, 0);
    // A progressive picture cannot follow on a restarted decoder.
    const Bytes progressive = peer_compress(test_picture(40, 24, 2), TJSAMP_420, 70, true);
    // The progressive stream also starts 2 bytes in, past its SOI, like the one above.
    JpegMemoryStream third(progressive.data() + 2, progressive.size() - 2);
    rows = 24;
    EXPECT_EQ(jpeg_dec_decode(dec.get(), &planes, &strides, nullptr, &rows, &third), JPEG_ERR_UNSUPPORTED);
}

TEST(JpegDecodeStreams, ANewHandleTakesOverWhereTheOldStood) {
    const Bytes jpeg = fixture("restart_420.jpg");
    TestDecoder dec(jpeg);
    Planes planes;
    plane_sizes(dec.get(), planes);
    JpegPlanes p = plane_pointers(planes);
    int64_t rows = 16;
    ASSERT_EQ(read_rows(dec.get(), p, planes, rows), 0);
    JpegMemoryStream copy(jpeg.data(), jpeg.size());  // at offset 0: the reader seeks
    void* handle = &copy;
    ASSERT_EQ(jpeg_dec_set_param(dec.get(), JPEG_DEC_STREAM, &handle, sizeof handle), 0);
    // Moves past the 16 luma and 8 chroma rows already written.
    for (int c = 0; c < 3; ++c) p.plane[c] += (c ? 8 : 16) * planes.width[c];
    rows = 32;
    ASSERT_EQ(read_rows(dec.get(), p, planes, rows), 0);
    // The two calls on the two handles together must equal a plain decode.
    EXPECT_EQ(compare(planes, decode_ours(jpeg)).max, 0);
}

TEST(JpegDecodeStreams, ProgressivePicturesNeedASeekableStream) {
    for (const char* name : {"restart_420.jpg", "progressive_422.jpg"}) {
        const Bytes jpeg = fixture(name);
        JpegMemoryStream stream(jpeg.data(), jpeg.size());
        stream.set_seekable(false);
        JpegDecConfig config{};
        config.stream = &stream;
        config.stream_io = jpeg_memory_stream_io;
        TestDecoder dec(jpeg, config);
        // find == 0 means the name starts with "progressive".
        const bool progressive = std::string(name).find("progressive") == 0;
        if (!progressive) {
            ASSERT_EQ(dec.created(), 0);
            Planes planes;
            EXPECT_EQ(read_all(dec.get(), planes), 0);
            EXPECT_EQ(compare(planes, decode_ours(jpeg)).max, 0);
        } else {
            // Without seeking, create itself fails for the progressive file.
            EXPECT_EQ(dec.created(), JPEG_ERR_DATA);
        }
    }
}

TEST(JpegDecodeKernels, EveryVectorLevelDecodesAlike) {
    const Bytes jpeg = peer_compress(test_picture(150, 90, 17), TJSAMP_420, 95, false);
    const auto best = jpeg_idct::simd_available();
    std::vector<Planes> results;
    // Every vector level from 0 up to the best available one decodes the same stream.
    for (int level = 0; level <= static_cast<int>(best); ++level) {
        jpeg_idct::force_simd(static_cast<jpeg_idct::Simd>(level));
        results.push_back(decode_ours(jpeg));
    }
    // The best level is restored so later tests in the process use it.
    jpeg_idct::force_simd(best);
    // Each level must match level 0 exactly.
    for (size_t i = 1; i < results.size(); ++i) EXPECT_EQ(compare(results[0], results[i]).max, 0) << i;
}

TEST(JpegDecodeLayouts, AllComponentsAtTwoByOneHaveFullChromaPlanes) {
    // Every component 2 x 1: the chroma planes are as wide as the luma.
    TestDecoder dec(fixture("all_2x1.jpg"));
    ASSERT_EQ(dec.created(), 0);
    int32_t layout = -1;
    int64_t ratio[2] = {};
    jpeg_dec_get_param(dec.get(), JPEG_DEC_FORMAT, &layout, sizeof layout);
    jpeg_dec_get_param(dec.get(), JPEG_DEC_SUBSAMPLING, ratio, sizeof ratio);
    // Equal factors on every component are reported as the 4:4:4 layout with a 1:1 subsampling
    // ratio.
    EXPECT_EQ(layout, JPEG_LAYOUT_444);
    EXPECT_EQ(ratio[0], 1);
    EXPECT_EQ(ratio[1], 1);
    Planes planes;
    ASSERT_EQ(read_all(dec.get(), planes), 0);
    Planes peer;
    ASSERT_TRUE(decode_peer(fixture("all_2x1.jpg"), 1, peer));
    EXPECT_LE(compare(planes, peer).max, 3);
}

}  // namespace
