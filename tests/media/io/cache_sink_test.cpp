// The write-behind cached sink: what reaches the file when, patches below and
// above the flushed mark, reads that straddle it, and a randomised comparison
// of the finished file against a byte-vector model.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <vector>

#include "media/media_io.h"
#include "tests/support/test_support.h"

using testing_support::read_file;
using testing_support::TempDir;

namespace {

std::vector<uint8_t> pattern(size_t n, uint32_t seed)
{
    std::vector<uint8_t> v(n);
    std::mt19937 rng(seed);
    for (auto& b : v) b = uint8_t(rng());
    return v;
}

int32_t write_all(void* sink, const std::vector<uint8_t>& data)
{
    uint32_t n = uint32_t(data.size());
    return CacheSink_Write(sink, data.data(), &n);
}

int64_t size_on_disk(const std::string& path) { return int64_t(std::filesystem::file_size(path)); }

TEST(CacheSink, SmallOutputStaysInTheCacheUntilClose)
{
    TempDir dir;
    std::string path = dir.file("out.mp4");
    void* sink = nullptr;
    ASSERT_EQ(MuxFile_Open(path.c_str(), &sink), 0);
    auto data = pattern(300000, 1);
    ASSERT_EQ(write_all(sink, data), 0);
    // The 'mdat' size patch at offset 32.
    ASSERT_EQ(CacheSink_Seek(sink, SYS_SEEK_START, 32), 0);
    uint8_t patch[4] = {0, 4, 0x93, 0xe0};
    uint32_t four = 4;
    ASSERT_EQ(CacheSink_Write(sink, patch, &four), 0);
    EXPECT_EQ(size_on_disk(path), 0);
    ASSERT_EQ(CacheSink_Seek(sink, SYS_SEEK_END, 0), 0);
    ASSERT_EQ(MuxFile_Close(sink), 0);
    std::copy(patch, patch + 4, data.begin() + 32);
    EXPECT_EQ(read_file(path), data);
}

TEST(CacheSink, LargeWriteLeavesWholeBlocksInTheFile)
{
    TempDir dir;
    std::string path = dir.file("out.mp4");
    void* sink = nullptr;
    ASSERT_EQ(MuxFile_Open(path.c_str(), &sink), 0);
    auto data = pattern(1300000, 2);
    ASSERT_EQ(write_all(sink, data), 0);
    EXPECT_EQ(size_on_disk(path), 1048576);
    int64_t end = 0, pos = 0;
    ASSERT_EQ(CacheSink_GetSize(sink, &end), 0);
    ASSERT_EQ(CacheSink_Tell(sink, &pos), 0);
    EXPECT_EQ(end, 1300000);
    EXPECT_EQ(pos, 1300000);

    // A patch below the flushed mark goes straight into the file.
    ASSERT_EQ(CacheSink_Seek(sink, SYS_SEEK_START, 32), 0);
    uint8_t patch[4] = {9, 8, 7, 6};
    uint32_t four = 4;
    ASSERT_EQ(CacheSink_Write(sink, patch, &four), 0);
    std::copy(patch, patch + 4, data.begin() + 32);

    // A read that straddles the flushed mark joins the file and the cache.
    // (The seek also pushes stdio's buffer out, so the patch is on disk.)
    ASSERT_EQ(CacheSink_Seek(sink, SYS_SEEK_START, 1048572), 0);
    auto on_disk = read_file(path);
    EXPECT_TRUE(std::equal(patch, patch + 4, on_disk.begin() + 32));
    EXPECT_EQ(on_disk.size(), 1048576u);
    uint8_t got[8];
    uint32_t eight = 8;
    ASSERT_EQ(CacheSink_Read(sink, got, &eight), 0);
    EXPECT_TRUE(std::equal(got, got + 8, data.begin() + 1048572));

    // A seek beyond the end is refused and leaves the position alone.
    EXPECT_EQ(CacheSink_Seek(sink, SYS_SEEK_START, 1300001), 2);
    ASSERT_EQ(CacheSink_Tell(sink, &pos), 0);
    EXPECT_EQ(pos, 1048580);
    // A read past the end is refused.
    ASSERT_EQ(CacheSink_Seek(sink, SYS_SEEK_END, -4), 0);
    EXPECT_EQ(CacheSink_Read(sink, got, &eight), 2);

    ASSERT_EQ(CacheSink_Seek(sink, SYS_SEEK_END, 0), 0);
    ASSERT_EQ(MuxFile_Close(sink), 0);
    EXPECT_EQ(read_file(path), data);
}

// The cached tail lands at its own offset even when the last thing the
// caller did was a patch in the file's first bytes.
TEST(CacheSink, TailIsWrittenAtItsOwnOffsetAfterAPatch)
{
    TempDir dir;
    std::string path = dir.file("out.mp4");
    void* sink = nullptr;
    ASSERT_EQ(MuxFile_Open(path.c_str(), &sink), 0);
    auto data = pattern(600000, 3);
    ASSERT_EQ(write_all(sink, data), 0);
    ASSERT_EQ(CacheSink_Seek(sink, SYS_SEEK_START, 8), 0);
    uint8_t patch[4] = {1, 2, 3, 4};
    uint32_t four = 4;
    ASSERT_EQ(CacheSink_Write(sink, patch, &four), 0);
    std::copy(patch, patch + 4, data.begin() + 8);
    ASSERT_EQ(MuxFile_Close(sink), 0);
    EXPECT_EQ(read_file(path), data);
}

TEST(CacheSink, ArgumentsAndParameters)
{
    TempDir dir;
    void* sink = nullptr;
    EXPECT_EQ(MuxFile_Open(nullptr, &sink), 2);
    EXPECT_EQ(MuxFile_Open(dir.file("x").c_str(), nullptr), 2);
    EXPECT_EQ(MuxFile_Open((dir.file("no-folder") + "/x").c_str(), &sink), 3);
    EXPECT_EQ(MuxFile_Close(nullptr), 2);
    ASSERT_EQ(MuxFile_Open(dir.file("x").c_str(), &sink), 0);
    uint8_t byte = 0;
    uint32_t one = 1;
    EXPECT_EQ(CacheSink_Read(sink, &byte, &one), 2);  // nothing written yet
    EXPECT_EQ(CacheSink_Write(sink, nullptr, &one), 2);
    EXPECT_EQ(CacheSink_Seek(sink, 5, 0), 4101);
    int64_t capacity = 4096;
    int32_t size = 0;
    EXPECT_EQ(CacheSink_SetParam(sink, kCacheSinkCapacityParam, &capacity, 4), 9);
    EXPECT_EQ(CacheSink_SetParam(sink, kCacheSinkCapacityParam, &capacity, 8), 0);
    EXPECT_EQ(CacheSink_SetParam(sink, 77, &capacity, 8), 0);  // other ids are ignored
    capacity = 0;
    EXPECT_EQ(CacheSink_GetParam(sink, kCacheSinkCapacityParam, &capacity, &size), 0);
    EXPECT_EQ(capacity, 4096);
    EXPECT_EQ(size, 8);
    EXPECT_EQ(CacheSink_Write(sink, &byte, &one), 0);
    EXPECT_EQ(CacheSink_SetParam(sink, kCacheSinkCapacityParam, &capacity, 8), 3);
    EXPECT_EQ(MuxFile_Close(sink), 0);
}

// Random appends, patches anywhere, seeks and reads on a sink with a small
// cache; every read and the finished file agree with a plain vector.
TEST(CacheSink, RandomOperationsMatchAVector)
{
    for (int64_t capacity : {int64_t(1000), int64_t(4096), int64_t(524288)}) {
        TempDir dir;
        std::string path = dir.file("out.bin");
        void* sink = nullptr;
        ASSERT_EQ(MuxFile_Open(path.c_str(), &sink), 0);
        ASSERT_EQ(CacheSink_SetParam(sink, kCacheSinkCapacityParam, &capacity, 8), 0);
        std::mt19937 rng{uint32_t(capacity)};
        std::vector<uint8_t> model;
        int64_t pos = 0;
        std::vector<uint8_t> buf(20000), got(20000);
        for (int step = 0; step < 2000; ++step) {
            int op = int(rng() % 4);
            uint32_t n = rng() % (rng() % 5 == 0 ? 12000 : 300) + 1;
            if (op <= 1) {
                for (uint32_t i = 0; i < n; ++i) buf[i] = uint8_t(rng());
                uint32_t len = n;
                ASSERT_EQ(CacheSink_Write(sink, buf.data(), &len), 0) << step;
                if (int64_t(model.size()) < pos + n) model.resize(size_t(pos + n));
                std::copy(buf.begin(), buf.begin() + n, model.begin() + pos);
                pos += n;
            } else if (op == 2) {
                int64_t target = model.empty() ? 0 : int64_t(rng() % (model.size() + 1));
                if (rng() % 3 == 0) target = int64_t(model.size());
                ASSERT_EQ(CacheSink_Seek(sink, SYS_SEEK_START, target), 0);
                pos = target;
            } else {
                int64_t want = std::min<int64_t>(n, int64_t(model.size()) - pos);
                if (want <= 0) continue;
                uint32_t len = uint32_t(want);
                ASSERT_EQ(CacheSink_Read(sink, got.data(), &len), 0) << step;
                ASSERT_TRUE(std::equal(got.begin(), got.begin() + want, model.begin() + pos)) << step;
                pos += want;
            }
        }
        ASSERT_EQ(MuxFile_Close(sink), 0);
        EXPECT_EQ(read_file(path), model) << "capacity " << capacity;
    }
}

}  // namespace
