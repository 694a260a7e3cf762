// The Huffman block coder and bit writer: coded blocks read back bit by bit
// with the code tables (stuffing removed), the T.81 special cases, the range
// errors and the writer's flush.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "photo/jpeg/blockcode/bit_writer.h"
#include "photo/jpeg/blockcode/block_symbols.h"
#include "photo/jpeg/blockcode/huffman_tables.h"
#include "photo/jpeg/common/zigzag.h"
#include "photo/jpeg_memory_stream.h"

namespace {

struct Tables {
    JpegHuffmanTable dc_table{}, ac_table{};
    JpegCode dc[kJpegDcCodes]{}, ac[kJpegAcCodes]{};
    Tables() {
        jpeg_load_huffman_table(&dc_table, kAnnexKDcLumaCounts, kAnnexKDcLumaValues);
        jpeg_load_huffman_table(&ac_table, kAnnexKAcLumaCounts, kAnnexKAcLumaValues);
        EXPECT_TRUE(jpeg_derive_huffman_codes(&dc_table, dc, kJpegDcCodes));
        EXPECT_TRUE(jpeg_derive_huffman_codes(&ac_table, ac, kJpegAcCodes));
    }
};

// A writer over a memory stream with a small buffer, so that blocks cross
// flushes.
struct Writer {
    JpegMemoryStream stream;
    std::vector<uint8_t> buffer;
    JpegBitWriter w;
    explicit Writer(int capacity = 256) : buffer(static_cast<size_t>(capacity) + kJpegWriterMargin) {
        w.buffer = buffer.data();
        w.capacity = capacity;
        w.io = jpeg_memory_stream_io;
        jpeg_writer_reset(&w, &stream);
    }
    std::vector<uint8_t> finish() {
        jpeg_writer_pad_byte(&w);
        EXPECT_EQ(jpeg_writer_flush(&w), 0);
        return {stream.data(), stream.data() + stream.size()};
    }
};

// Reads entropy-coded bits back: FF 00 yields FF.
class BitReader {
public:
    explicit BitReader(const std::vector<uint8_t>& bytes) {
        for (size_t i = 0; i < bytes.size(); ++i) {
            data_.push_back(bytes[i]);
            if (bytes[i] == 0xFF) {
                EXPECT_TRUE(i + 1 < bytes.size() && bytes[i + 1] == 0) << "FF without stuffing at " << i;
                ++i;
            }
        }
    }
    int bit() {
        if (pos_ >= data_.size() * 8) return -1;
        const int b = (data_[pos_ / 8] >> (7 - pos_ % 8)) & 1;
        ++pos_;
        return b;
    }
    uint32_t bits(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) v = v << 1 | static_cast<uint32_t>(bit());
        return v;
    }
    int symbol(const JpegCode* codes, int count) {
        uint32_t code = 0;
        for (int len = 1; len <= 16; ++len) {
            code = code << 1 | static_cast<uint32_t>(bit());
            for (int s = 0; s < count; ++s) {
                if (codes[s].length == len && codes[s].code == code) return s;
            }
        }
        return -1;
    }
    int value(int category) {
        if (category == 0) return 0;
        const auto v = static_cast<int>(bits(category));
        return v < (1 << (category - 1)) ? v - (1 << category) + 1 : v;
    }
    size_t position() const { return pos_; }

private:
    std::vector<uint8_t> data_;
    size_t pos_ = 0;
};

// Decodes one block (natural order) as T.81 F.2.2 reads it.
std::vector<int16_t> read_block(BitReader& r, const Tables& t, int& prediction) {
    std::vector<int16_t> block(64, 0);
    const int dc_category = r.symbol(t.dc, kJpegDcCodes);
    EXPECT_GE(dc_category, 0);
    prediction += r.value(dc_category);
    block[0] = static_cast<int16_t>(prediction);
    for (int k = 1; k < 64;) {
        const int rs = r.symbol(t.ac, kJpegAcCodes);
        EXPECT_GE(rs, 0);
        if (rs < 0) break;
        if (rs == 0) break;  // EOB
        k += rs >> 4;
        if ((rs & 15) == 0) {  // ZRL
            ++k;
            continue;
        }
        if (k < 64) block[jpeg_zigzag[k]] = static_cast<int16_t>(r.value(rs & 15));
        ++k;
    }
    return block;
}

TEST(BlockCoder, RandomBlocksReadBackExactlyThroughFlushesAndStuffing) {
    const Tables t;
    Writer writer(64);
    std::mt19937 rng(7);
    std::vector<std::vector<int16_t>> blocks;
    for (int n = 0; n < 400; ++n) {
        std::vector<int16_t> b(64, 0);
        const int density = n % 5;  // from nearly empty to full
        for (int i = 0; i < 64; ++i) {
            if (static_cast<int>(rng() % 5) <= density - 1 || i == 0) {
                const int range = (n % 7 == 0) ? 1023 : 40;
                b[i] = static_cast<int16_t>(static_cast<int>(rng() % (2 * range + 1)) - range);
            }
        }
        if (n % 11 == 0) b[63] = 5;  // last position set: no EOB
        blocks.push_back(b);
    }
    int32_t prediction = 0, last = 0;
    for (const auto& b : blocks) {
        ASSERT_EQ(jpeg_encode_block(&writer.w, b.data(), t.dc, t.ac, &prediction, &last), 0);
    }
    const std::vector<uint8_t> bytes = writer.finish();
    BitReader reader(bytes);
    int decoded_prediction = 0;
    for (size_t n = 0; n < blocks.size(); ++n) {
        ASSERT_EQ(read_block(reader, t, decoded_prediction), blocks[n]) << "block " << n;
    }
}

// Random blocks of every density, magnitudes of every category (and some
// beyond the baseline categories), and the edges of the 16-bit range.
std::vector<int16_t> random_block(std::mt19937& rng, int n) {
    std::vector<int16_t> b(64, 0);
    const unsigned keep = rng() % 65;
    const int range = n % 13 == 0 ? 4000 : (n % 3 == 0 ? 1023 : 1 << (rng() % 10));
    for (int i = 0; i < 64; ++i) {
        if (rng() % 64 < keep || i == 0) b[i] = static_cast<int16_t>(static_cast<int>(rng() % (2 * range + 1)) - range);
    }
    if (n % 97 == 0) b[rng() % 64] = -32768;
    if (n % 89 == 0) b[1 + rng() % 63] = 32767;
    if (n % 17 == 0) b[63] = static_cast<int16_t>(rng() % 2 ? 1 : -1);
    return b;
}

TEST(BlockSymbols, VectorKernelMatchesTheScalarTwin) {
    if (jpeg_blockcode::simd_level().available() != jpeg_blockcode::Simd::kAvx2)
        GTEST_SKIP() << "no AVX2 on this processor";
    std::mt19937 rng(11);
    for (int n = 0; n < 20000; ++n) {
        const std::vector<int16_t> b = random_block(rng, n);
        JpegBlockSymbols vector{}, scalar{};
        jpeg_blockcode::block_symbols_avx2(b.data(), &vector);
        jpeg_blockcode::block_symbols_scalar(b.data(), &scalar);
        ASSERT_EQ(std::memcmp(vector.entry, scalar.entry, sizeof vector.entry), 0) << n;
        ASSERT_EQ(vector.nonzero, scalar.nonzero) << n;
        ASSERT_EQ(vector.wide, scalar.wide) << n;
    }
}

TEST(BlockSymbols, EntriesHoldTheValueBitsBehindALeadingOne) {
    int16_t block[64] = {};
    const int16_t values[] = {0, 1, -1, 2, -2, 3, -3, 1023, -1023, 1024, -1024, 32767, -32767};
    for (int i = 0; i < 13; ++i) block[i] = values[i];
    block[20] = 0;
    block[63] = 5;
    JpegBlockSymbols s{};
    jpeg_blockcode::block_symbols_scalar(block, &s);
    const uint16_t want[] = {1, 0b11, 0b10, 0b110, 0b101, 0b111, 0b100, 0x7FF, 0x400, 0xC00, 0xBFF, 0xFFFF, 0x8000};
    for (int i = 0; i < 13; ++i) EXPECT_EQ(s.entry[i], want[i]) << "value " << values[i];
    EXPECT_EQ(s.entry[63], 0b1101);
    EXPECT_TRUE(s.wide);
    // Zigzag positions of natural 1..12 and 63 (position 0, the DC, is not an AC value).
    uint64_t want_nonzero = 0;
    for (int k = 1; k < 64; ++k) {
        const int natural = jpeg_zigzag[k];
        if ((natural >= 1 && natural <= 12) || natural == 63) want_nonzero |= uint64_t{1} << k;
    }
    EXPECT_EQ(s.nonzero, want_nonzero);
    block[9] = block[10] = block[11] = block[12] = 0;
    jpeg_blockcode::block_symbols_scalar(block, &s);
    EXPECT_FALSE(s.wide) << "magnitudes of up to 1023";
    block[0] = -2047;
    jpeg_blockcode::block_symbols_scalar(block, &s);
    EXPECT_FALSE(s.wide) << "the DC does not count";
}

// The coder against its plain twin: the same bytes block after block, across
// flushes and stuffing, and the same result and bytes when a code is
// missing or a value is too large.
TEST(BlockCoder, SymbolPathWritesWhatThePlainPathWrites) {
    Tables t;
    Tables sparse;
    // Codes missing: ZRL and a few run/size symbols, as a table built for
    // other pictures may lack them.
    for (int symbol : {0xF0, 0x13, 0x3A, 0x91}) sparse.ac[symbol] = JpegCode{0, 0};
    for (jpeg_blockcode::Simd level : {jpeg_blockcode::Simd::kScalar, jpeg_blockcode::Simd::kAvx2}) {
        if (static_cast<int>(level) > static_cast<int>(jpeg_blockcode::simd_level().available())) continue;
        jpeg_blockcode::simd_level().force(level);
        for (const Tables* tables : {&t, &sparse}) {
            SCOPED_TRACE(testing::Message()
                         << "level " << static_cast<int>(level) << (tables == &t ? " Annex K" : " sparse"));
            Writer fast(96), plain(96);
            std::mt19937 rng(23);
            int32_t pred_fast = 0, pred_plain = 0, last_fast = -1, last_plain = -1;
            for (int n = 0; n < 6000; ++n) {
                const std::vector<int16_t> b = random_block(rng, n);
                const int rc_fast =
                    jpeg_encode_block(&fast.w, b.data(), tables->dc, tables->ac, &pred_fast, &last_fast);
                const int rc_plain =
                    jpeg_encode_block_plain(&plain.w, b.data(), tables->dc, tables->ac, &pred_plain, &last_plain);
                ASSERT_EQ(rc_fast, rc_plain) << "block " << n;
                ASSERT_EQ(pred_fast, pred_plain);
                ASSERT_EQ(last_fast, last_plain) << "block " << n;
                ASSERT_EQ(fast.w.bits_placed, plain.w.bits_placed);
                ASSERT_EQ(jpeg_writer_bit_position(&fast.w), jpeg_writer_bit_position(&plain.w)) << "block " << n;
            }
            ASSERT_EQ(fast.finish(), plain.finish());
        }
    }
    jpeg_blockcode::simd_level().force(jpeg_blockcode::simd_level().available());
}

// The blocks of an MCU in one call write what block-by-block plain coding
// writes, also when an error stops the MCU part way; with the coder's tables
// too (the chroma one incomplete, so its blocks take the checked path).
TEST(BlockCoder, McuAtOnceWritesWhatBlockByBlockWrites) {
    Tables luma, chroma;
    chroma.ac[0x23] = JpegCode{0, 0};  // a symbol without a code stops some MCUs
    JpegAcCoderTable coder[2];
    jpeg_ac_coder_table(luma.ac, &coder[0]);
    jpeg_ac_coder_table(chroma.ac, &coder[1]);
    EXPECT_TRUE(coder[0].complete);
    EXPECT_FALSE(coder[1].complete);
    for (jpeg_blockcode::Simd level : {jpeg_blockcode::Simd::kScalar, jpeg_blockcode::Simd::kAvx2}) {
        if (static_cast<int>(level) > static_cast<int>(jpeg_blockcode::simd_level().available())) continue;
        jpeg_blockcode::simd_level().force(level);
        for (const bool with_coder : {false, true}) {
            SCOPED_TRACE(testing::Message() << "level " << static_cast<int>(level) << " coder tables " << with_coder);
            Writer mcu(200), plain(200);
            std::mt19937 rng(29);
            int32_t pred_mcu[3] = {}, pred_plain[3] = {}, last_mcu[3] = {}, last_plain[3] = {};
            for (int n = 0; n < 1500; ++n) {
                std::vector<std::vector<int16_t>> b;
                for (int i = 0; i < 6; ++i) b.push_back(random_block(rng, 6 * n + i));
                JpegCodedBlock blocks[6];
                for (int i = 0; i < 6; ++i) {
                    const int c = i < 4 ? 0 : i - 3;
                    const Tables& t = c == 0 ? luma : chroma;
                    blocks[i] = JpegCodedBlock{b[i].data(), t.dc, t.ac, &pred_mcu[c], &last_mcu[c],
                                               with_coder ? &coder[c == 0 ? 0 : 1] : nullptr};
                }
                const int rc_mcu = jpeg_encode_blocks(&mcu.w, blocks, 6);
                int rc_plain = 0;
                for (int i = 0; i < 6 && rc_plain == 0; ++i) {
                    const int c = i < 4 ? 0 : i - 3;
                    const Tables& t = c == 0 ? luma : chroma;
                    rc_plain =
                        jpeg_encode_block_plain(&plain.w, b[i].data(), t.dc, t.ac, &pred_plain[c], &last_plain[c]);
                }
                ASSERT_EQ(rc_mcu, rc_plain) << "MCU " << n;
                ASSERT_EQ(std::memcmp(pred_mcu, pred_plain, sizeof pred_mcu), 0);
                ASSERT_EQ(std::memcmp(last_mcu, last_plain, sizeof last_mcu), 0);
                ASSERT_EQ(jpeg_writer_bit_position(&mcu.w), jpeg_writer_bit_position(&plain.w)) << "MCU " << n;
            }
            ASSERT_EQ(mcu.finish(), plain.finish());
        }
    }
    jpeg_blockcode::simd_level().force(jpeg_blockcode::simd_level().available());
}

// Runs of zeros on either side of 16, which the coder's table cannot code
// (they need ZRL), placed at every position: the same bits as the plain twin.
TEST(BlockCoder, CoderTableBlocksAroundRunsOfSixteen) {
    const Tables t;
    JpegAcCoderTable coder;
    jpeg_ac_coder_table(t.ac, &coder);
    for (jpeg_blockcode::Simd level : {jpeg_blockcode::Simd::kScalar, jpeg_blockcode::Simd::kAvx2}) {
        if (static_cast<int>(level) > static_cast<int>(jpeg_blockcode::simd_level().available())) continue;
        jpeg_blockcode::simd_level().force(level);
        Writer fast(96), plain(96);
        int32_t pred_fast = 0, pred_plain = 0, last_fast = 0, last_plain = 0;
        for (int run = 14; run <= 48; ++run) {
            for (int start = 1; start + run < 64; ++start) {
                // Nonzero values up to `start`, a run, then one value (and a
                // dense tail on every other block).
                std::vector<int16_t> b(64, 0);
                b[0] = static_cast<int16_t>(run);
                for (int k = 1; k < start; ++k) b[jpeg_zigzag[k]] = static_cast<int16_t>(k % 3 == 0 ? -k : k);
                b[jpeg_zigzag[start + run]] = static_cast<int16_t>(-300);
                if (start % 2) {
                    for (int k = start + run + 1; k < 64; ++k) b[jpeg_zigzag[k]] = 7;
                }
                JpegCodedBlock block{b.data(), t.dc, t.ac, &pred_fast, &last_fast, &coder};
                ASSERT_EQ(jpeg_encode_blocks(&fast.w, &block, 1), 0);
                ASSERT_EQ(jpeg_encode_block_plain(&plain.w, b.data(), t.dc, t.ac, &pred_plain, &last_plain), 0);
                ASSERT_EQ(last_fast, last_plain);
                ASSERT_EQ(jpeg_writer_bit_position(&fast.w), jpeg_writer_bit_position(&plain.w))
                    << "run " << run << " from " << start;
            }
        }
        ASSERT_EQ(fast.finish(), plain.finish()) << "level " << static_cast<int>(level);
    }
    jpeg_blockcode::simd_level().force(jpeg_blockcode::simd_level().available());
}

TEST(BlockCoder, VectorNonzeroSetMatchesTheScalarTwin) {
    std::mt19937 rng(5);
    for (int trial = 0; trial < 5000; ++trial) {
        int16_t block[64];
        const unsigned keep = rng() % 64;  // density
        for (int16_t& v : block) {
            v = (rng() % 64) < keep ? static_cast<int16_t>(static_cast<int>(rng() % 4001) - 2000) : 0;
            if (trial % 97 == 0) v = static_cast<int16_t>(-32768 + static_cast<int>(rng() % 3));
        }
        int16_t zz_a[64], zz_b[64];
        const uint64_t a = jpeg_zigzag_nonzero(block, zz_a);
        const uint64_t b = jpeg_zigzag_nonzero_scalar(block, zz_b);
        ASSERT_EQ(a, b) << trial;
        ASSERT_EQ(std::memcmp(zz_a, zz_b, sizeof zz_a), 0) << trial;
    }
}

TEST(BlockCoder, OnlyPosition63CodesThreeZrlTheSymbolAndNoEob) {
    const Tables t;
    Writer writer;
    std::vector<int16_t> block(64, 0);
    block[63] = -3;  // category 2
    int32_t prediction = 0, last = -1;
    ASSERT_EQ(jpeg_encode_block(&writer.w, block.data(), t.dc, t.ac, &prediction, &last), 0);
    EXPECT_EQ(last, 63);
    BitReader r(writer.finish());
    EXPECT_EQ(r.symbol(t.dc, kJpegDcCodes), 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(r.symbol(t.ac, kJpegAcCodes), 0xF0);
    EXPECT_EQ(r.symbol(t.ac, kJpegAcCodes), 14 * 16 + 2);
    EXPECT_EQ(r.value(2), -3);
    // Only the 1-bits of the final padding follow: no EOB.
    const size_t end = r.position();
    int ones = 0;
    for (int b; (b = r.bit()) == 1;) ++ones;
    EXPECT_EQ((end + ones) % 8, 0u);
}

TEST(BlockCoder, DcOutOfRangeWritesNothingAndAcOutOfRangeStopsMidBlock) {
    const Tables t;
    Writer writer;
    std::vector<int16_t> block(64, 0);
    block[0] = 2048;  // difference 2048: category 12
    int32_t prediction = 0, last = 0;
    EXPECT_EQ(jpeg_encode_block(&writer.w, block.data(), t.dc, t.ac, &prediction, &last), JPEG_ERR_RANGE);
    EXPECT_EQ(prediction, 2048);
    EXPECT_EQ(writer.w.write_ptr, writer.w.buffer);
    EXPECT_EQ(writer.w.bits_placed, 0);

    block[0] = 2048;  // difference 0 now
    block[jpeg_zigzag[1]] = 5;
    block[jpeg_zigzag[2]] = 1024;  // category 11
    EXPECT_EQ(jpeg_encode_block(&writer.w, block.data(), t.dc, t.ac, &prediction, &last), JPEG_ERR_RANGE);
    EXPECT_EQ(last, 1);
    BitReader r(writer.finish());
    EXPECT_EQ(r.symbol(t.dc, kJpegDcCodes), 0);
    EXPECT_EQ(r.symbol(t.ac, kJpegAcCodes), 0x03);
    EXPECT_EQ(r.value(3), 5);
}

// A block stopped by a range error has written part of itself; the buffer is
// flushed when full all the same, so blocks that keep failing never reach
// past the writer's margin.
TEST(BlockCoder, BlocksStoppedByRangeErrorsStillFlushAFullBuffer) {
    const Tables t;
    std::vector<int16_t> block(64, 0);
    for (int k = 1; k < 63; ++k) block[jpeg_zigzag[k]] = static_cast<int16_t>(k % 2 ? 1000 : -1000);
    block[jpeg_zigzag[63]] = 1024;  // category 11: the error comes after 62 values
    for (jpeg_blockcode::Simd level : {jpeg_blockcode::Simd::kScalar, jpeg_blockcode::Simd::kAvx2}) {
        if (static_cast<int>(level) > static_cast<int>(jpeg_blockcode::simd_level().available())) continue;
        jpeg_blockcode::simd_level().force(level);
        Writer writer(32);
        int32_t prediction = 0, last = 0;
        for (int n = 0; n < 200; ++n) {
            ASSERT_EQ(jpeg_encode_block(&writer.w, block.data(), t.dc, t.ac, &prediction, &last), JPEG_ERR_RANGE);
            ASSERT_GT(writer.w.bytes_free, 0) << "block " << n;
            ASSERT_EQ(last, 62);
        }
        JpegCodedBlock blocks[12];
        for (auto& b : blocks) b = JpegCodedBlock{block.data(), t.dc, t.ac, &prediction, &last};
        for (int n = 0; n < 50; ++n) {
            ASSERT_EQ(jpeg_encode_blocks(&writer.w, blocks, 12), JPEG_ERR_RANGE);
            ASSERT_GT(writer.w.bytes_free, 0) << "MCU " << n;
        }
    }
    jpeg_blockcode::simd_level().force(jpeg_blockcode::simd_level().available());
}

TEST(BlockCoder, SymbolWithoutCodeIsARangeError) {
    Tables t;
    t.ac[0x41] = JpegCode{0, 0};
    Writer writer;
    std::vector<int16_t> block(64, 0);
    block[jpeg_zigzag[5]] = 1;  // run 4, category 1
    int32_t prediction = 0, last = 0;
    EXPECT_EQ(jpeg_encode_block(&writer.w, block.data(), t.dc, t.ac, &prediction, &last), JPEG_ERR_RANGE);
}

TEST(BitWriter, FlushToANullStreamIsAShortWriteAndSegmentBytesFlushAtCapacity) {
    std::vector<uint8_t> buffer(16 + kJpegWriterMargin);
    JpegBitWriter w;
    w.buffer = buffer.data();
    w.capacity = 16;
    jpeg_writer_reset(&w, nullptr);
    jpeg_writer_put_byte(&w, 1);
    EXPECT_EQ(jpeg_writer_flush(&w), JPEG_ERR_WRITE);
    EXPECT_EQ(w.bytes_flushed, 1);  // counted as written all the same

    Writer writer(16);
    for (int i = 0; i < 40; ++i) ASSERT_EQ(jpeg_writer_put_byte(&writer.w, static_cast<uint8_t>(i)), 0);
    EXPECT_EQ(writer.stream.size(), 32u);  // two full buffers went out
    EXPECT_EQ(jpeg_writer_bit_position(&writer.w), 40 * 8);
}

TEST(HuffmanTables, AnnexKTablesDeriveAndBrokenTablesGiveUp) {
    EXPECT_EQ(jpeg_huffman_value_count(kAnnexKAcLumaCounts), 162);
    EXPECT_EQ(jpeg_huffman_value_count(kAnnexKAcChromaCounts), 162);
    const Tables t;
    // T.81 Table K.3: category 0 is 00, category 11 is 111111110.
    EXPECT_EQ(t.dc[0].length, 2);
    EXPECT_EQ(t.dc[0].code, 0);
    EXPECT_EQ(t.dc[11].length, 9);
    EXPECT_EQ(t.dc[11].code, 0x1FE);
    // Table K.5: EOB 1010, ZRL 11111111001.
    EXPECT_EQ(t.ac[0x00].length, 4);
    EXPECT_EQ(t.ac[0x00].code, 0xA);
    EXPECT_EQ(t.ac[0xF0].length, 11);
    EXPECT_EQ(t.ac[0xF0].code, 0x7F9);

    JpegHuffmanTable table{};
    JpegCode codes[kJpegAcCodes];
    const uint8_t too_many[17] = {0, 3};  // three codes of one bit
    const uint8_t values[3] = {0, 1, 2};
    jpeg_load_huffman_table(&table, too_many, values);
    EXPECT_FALSE(jpeg_derive_huffman_codes(&table, codes, kJpegAcCodes));
    EXPECT_EQ(table.pending, 0);
    const uint8_t twice[17] = {0, 0, 2};
    const uint8_t same[2] = {4, 4};
    jpeg_load_huffman_table(&table, twice, same);
    EXPECT_FALSE(jpeg_derive_huffman_codes(&table, codes, kJpegAcCodes));
}

}  // namespace

// Raw bits appended in pieces land as if written bit by bit with a 00 after
// every FF: random pieces from random offsets of data rich in FF bytes, into
// writers of every starting alignment and buffers small enough to flush in
// the middle of a piece, down to one byte.
TEST(BitWriter, RawBitsAppendAsStuffedCodedData) {
    std::mt19937 rng(11);
    for (int trial = 0; trial < 400; ++trial) {
        std::vector<uint8_t> raw(1 + rng() % 300);
        for (uint8_t& b : raw) b = rng() % 3 == 0 ? 0xFF : static_cast<uint8_t>(rng());
        const int64_t total = 8 * static_cast<int64_t>(raw.size());
        const int lead = static_cast<int>(rng() % 8);
        // Down to a buffer of one byte, which the margin serves.
        const int capacity = 1 + static_cast<int>(rng() % 232);

        Writer writer(capacity);
        std::vector<int> expected_bits;
        // Lead bits of ones, so that the first piece starts inside an FF.
        for (int i = 0; i < lead; ++i) expected_bits.push_back(1);
        if (lead > 0) {
            writer.w.bits_placed = lead;
            *writer.w.write_ptr = static_cast<uint8_t>(0xFF00 >> lead);
        }
        int64_t bit = static_cast<int64_t>(rng() % static_cast<uint64_t>(total));
        while (bit < total) {
            const int64_t end = std::min<int64_t>(total, bit + 1 + static_cast<int64_t>(rng() % 700));
            ASSERT_EQ(jpeg_writer_put_raw(&writer.w, raw.data(), bit, end), 0);
            for (int64_t i = bit; i < end; ++i) expected_bits.push_back((raw[i / 8] >> (7 - i % 8)) & 1);
            bit = end;
            ASSERT_EQ(jpeg_writer_bit_position(&writer.w) % 8, static_cast<int64_t>(expected_bits.size()) % 8);
        }
        const size_t placed = expected_bits.size();
        while (expected_bits.size() % 8) expected_bits.push_back(1);  // the pad byte's ones
        std::vector<uint8_t> expected;
        for (size_t i = 0; i < expected_bits.size(); i += 8) {
            uint8_t byte = 0;
            for (size_t k = 0; k < 8; ++k) byte = static_cast<uint8_t>(byte << 1 | expected_bits[i + k]);
            expected.push_back(byte);
            if (byte == 0xFF) expected.push_back(0);
        }
        ASSERT_EQ(writer.finish(), expected) << "trial " << trial << ", " << placed << " bits";
    }
}
