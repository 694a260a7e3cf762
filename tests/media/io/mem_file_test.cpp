// In-memory streams through the file layer: chunk boundaries, seeking and a
// randomised comparison against a plain byte vector.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "media/io/file_handle.h"
#include "media/media_io.h"

namespace {

// Deleter for MemFilePtr, so every handle is closed through SysFile_Close even when an ASSERT
// returns from the test early.
struct MemFileCloser {
    void operator()(SysFileHandle* f) const { SysFile_Close(f); }
};
using MemFilePtr = std::unique_ptr<SysFileHandle, MemFileCloser>;

TEST(MemFile, WritesAcrossChunksAndReadsBack)
{
    MemFilePtr f(MemFile_Create());
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> data(40000);
    // The high byte is folded in so the pattern does not repeat every 256 bytes: byte 256 holds 1,
    // not 0, so data read from the wrong chunk shows up.
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i ^ (i >> 8));
    // 40000 bytes needs three 16384-byte chunks, because 2 × 16384 = 32768 is too few, which is
    // the allocation checked at the end.
    EXPECT_EQ(SysFile_Write(f.get(), data.data(), int64_t(data.size())), 40000);
    EXPECT_EQ(SysFile_GetSize(f.get()), 40000);
    EXPECT_EQ(SysFile_Tell(f.get()), 40000);
    // A seek to exactly a chunk boundary, then a read across the next one.
    ASSERT_EQ(SysFile_Seek(f.get(), SYS_SEEK_START, 16384), 0);
    EXPECT_EQ(SysFile_Tell(f.get()), 16384);
    std::vector<uint8_t> got(20000);
    // Reads bytes 16384 to 36383, so the read crosses the boundary at 32768.
    EXPECT_EQ(SysFile_Read(f.get(), got.data(), 20000), 20000);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin() + 16384));
    // Reads stop at the size; seeks are clamped to [0, size].
    EXPECT_EQ(SysFile_Read(f.get(), got.data(), 20000), 40000 - 36384);
    EXPECT_EQ(SysFile_Read(f.get(), got.data(), 1), 0);
    // Seeking past the end still succeeds, landing at the size rather than beyond it.
    ASSERT_EQ(SysFile_Seek(f.get(), SYS_SEEK_END, 100), 0);
    EXPECT_EQ(SysFile_Tell(f.get()), 40000);
    // 40000 − 50000 would be negative, so the position is clamped to 0.
    ASSERT_EQ(SysFile_Seek(f.get(), SYS_SEEK_CURRENT, -50000), 0);
    EXPECT_EQ(SysFile_Tell(f.get()), 0);
    // An unknown origin gives 1 here, while the stdio file layer's test expects −1 for the same
    // call.
    EXPECT_EQ(SysFile_Seek(f.get(), 9, 0), 1);
    EXPECT_EQ(f->allocated, 3 * 16384);
}

TEST(MemFile, FlatBufferReadsAndWritesInPlace)
{
    uint8_t bytes[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    // The handle reads and writes the caller's array directly, so the writes below show up in
    // bytes.
    MemFilePtr f(MemFile_OpenBuffer(bytes, sizeof bytes));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(SysFile_GetSize(f.get()), 10);
    ASSERT_EQ(SysFile_Seek(f.get(), SYS_SEEK_START, 8), 0);
    // From position 8 only two bytes fit; the buffer never grows, so "cd" is dropped and the size
    // stays 10.
    EXPECT_EQ(SysFile_Write(f.get(), "abcd", 4), 2);  // stays inside the buffer
    EXPECT_EQ(bytes[9], 'b');
    ASSERT_EQ(SysFile_Seek(f.get(), SYS_SEEK_START, 7), 0);
    uint8_t got[8] = {};
    // From position 7 three bytes remain: the original 7, then the 'a' and 'b' just written.
    EXPECT_EQ(SysFile_Read(f.get(), got, 8), 3);
    EXPECT_EQ(got[0], 7);
    EXPECT_EQ(got[1], 'a');
}

TEST(MemFile, RandomOperationsMatchAVector)
{
    // A fixed seed keeps each run's operation sequence the same, so a failing step number can be
    // reproduced.
    std::mt19937 rng(1234);
    MemFilePtr f(MemFile_Create());
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> model;
    int64_t pos = 0;
    std::vector<uint8_t> buf(70000);
    for (int step = 0; step < 3000; ++step) {
        int op = int(rng() % 3);
        // About one operation in eight draws up to 60000 bytes, so writes and reads span several
        // chunks; the rest stay under 600 bytes.
        int64_t n = int64_t(rng() % (rng() % 8 == 0 ? 60000 : 600));
        if (op == 0) {
            for (int64_t i = 0; i < n; ++i) buf[size_t(i)] = uint8_t(rng());
            ASSERT_EQ(SysFile_Write(f.get(), buf.data(), n), n);
            // A write that runs past the end grows the model; one inside it only overwrites, as
            // with the file.
            if (int64_t(model.size()) < pos + n) model.resize(size_t(pos + n));
            std::copy(buf.begin(), buf.begin() + n, model.begin() + pos);
            pos += n;
        } else if (op == 1) {
            // The read is expected to return only what lies between the position and the size.
            int64_t want = std::min<int64_t>(n, int64_t(model.size()) - pos);
            ASSERT_EQ(SysFile_Read(f.get(), buf.data(), n), std::max<int64_t>(want, 0));
            if (want > 0) {
                ASSERT_TRUE(std::equal(buf.begin(), buf.begin() + want, model.begin() + pos)) << step;
                pos += want;
            }
        } else {
            int64_t target = model.empty() ? 0 : int64_t(rng() % (model.size() + 1));
            // One seek in four aims at 0, 16384, 32768 or 49152, and is clamped below so it stays
            // within the size.
            if (rng() % 4 == 0) target = int64_t(rng() % 4) * 16384;  // chunk boundaries
            target = std::min<int64_t>(target, int64_t(model.size()));
            ASSERT_EQ(SysFile_Seek(f.get(), SYS_SEEK_START, target), 0);
            pos = target;
        }
        // Position and size are checked after every operation, and the step number is printed to
        // show where the file and the model first differ.
        ASSERT_EQ(SysFile_Tell(f.get()), pos) << step;
        ASSERT_EQ(SysFile_GetSize(f.get()), int64_t(model.size())) << step;
    }
}

}  // namespace
