// The read-ahead cache: which blocks a read fills, end-of-file answers,
// cursor numbers, the private block of a cursor outside the window, and a
// randomised multi-cursor read that must agree with pread byte for byte.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <random>
#include <vector>

#include "media/cache_source.h"
#include "media/source/cache_context.h"
#include "tests/support/test_support.h"

using testing_support::TempDir;
using testing_support::write_file;

namespace {

// mt19937 with a fixed seed gives the same bytes on every run, and a different seed gives
// different content. Each byte is the low 8 bits of one draw.
std::vector<uint8_t> pattern(size_t n, uint32_t seed)
{
    std::vector<uint8_t> v(n);
    std::mt19937 rng(seed);
    for (auto& b : v) b = uint8_t(rng());
    return v;
}

// Open failures are only EXPECTed, so `cache` can stay null and a later test step fails instead of
// crashing here.
struct CacheFixture {
    TempDir dir;
    std::string path;
    CacheSource* cache = nullptr;
    explicit CacheFixture(size_t size, uint32_t seed = 1)
    {
        path = dir.file("in.bin");
        write_file(path, pattern(size, seed));
        EXPECT_EQ(CacheSource_OpenFile(path.c_str(), 0, &cache), 0);
    }
    ~CacheFixture() { CacheSource_Destroy(cache); }
    // The first cursor a fresh cache hands out is 1, as the tests below expect.
    uint32_t open_cursor()
    {
        uint32_t n = 0;
        EXPECT_EQ(CacheSource_OpenCursor(cache, &n, 2), 0);
        return n;
    }
};

TEST(CacheSource, FirstSmallReadFillsOneBlock)
{
    CacheFixture f(100000);
    uint32_t c = f.open_cursor();
    EXPECT_EQ(c, 1u);
    uint8_t buf[8];
    uint32_t n = 8;
    ASSERT_EQ(CacheSource_Read(f.cache, c, buf, &n), 0);
    EXPECT_EQ(n, 8u);
    // An 8-byte read fills the head block completely and leaves the next one empty. file_position
    // at 32768 shows that exactly one block was read from the file.
    EXPECT_EQ(f.cache->head->filled, kCacheBlockBytes);
    EXPECT_EQ(f.cache->head->next->filled, 0u);
    EXPECT_EQ(f.cache->file_position, 32768);
}

TEST(CacheSource, EndOfFileAndSeekAnswers)
{
    CacheFixture f(100000);
    uint32_t c = f.open_cursor();
    auto data = testing_support::read_file(f.path);
    ASSERT_EQ(CacheSource_Seek(f.cache, c, SYS_SEEK_START, 99995), 0);
    uint8_t buf[10];
    uint32_t n = 10;
    // With the file at 100000 bytes, a 10-byte read at 99995 returns the 5 bytes that remain and
    // 4099. A second read returns 0 bytes and 4099 again.
    EXPECT_EQ(CacheSource_Read(f.cache, c, buf, &n), 4099);
    EXPECT_EQ(n, 5u);
    EXPECT_TRUE(std::equal(buf, buf + 5, data.begin() + 99995));
    n = 10;
    EXPECT_EQ(CacheSource_Read(f.cache, c, buf, &n), 4099);
    EXPECT_EQ(n, 0u);

    int64_t pos = 0;
    ASSERT_EQ(CacheSource_Seek(f.cache, c, SYS_SEEK_START, 10), 0);
    // Both a negative absolute target and 10 - 11 = -1 from the current position are refused with
    // 4101. Tell shows the cursor still at 10.
    EXPECT_EQ(CacheSource_Seek(f.cache, c, SYS_SEEK_START, -1), 4101);
    EXPECT_EQ(CacheSource_Seek(f.cache, c, SYS_SEEK_CURRENT, -11), 4101);
    ASSERT_EQ(CacheSource_Tell(f.cache, c, &pos), 0);
    EXPECT_EQ(pos, 10);
    // A target past the end answers 4099 but still moves the cursor there.
    EXPECT_EQ(CacheSource_Seek(f.cache, c, SYS_SEEK_START, 200000), 4099);
    ASSERT_EQ(CacheSource_Tell(f.cache, c, &pos), 0);
    EXPECT_EQ(pos, 200000);
    // 100000 - 100 = 99900.
    EXPECT_EQ(CacheSource_Seek(f.cache, c, SYS_SEEK_END, -100), 0);
    ASSERT_EQ(CacheSource_Tell(f.cache, c, &pos), 0);
    EXPECT_EQ(pos, 99900);
    int64_t size = 0;
    ASSERT_EQ(CacheSource_GetSize(f.cache, &size), 0);
    EXPECT_EQ(size, 100000);
}

TEST(CacheSource, CursorNumbersAreCheckedOnEveryCall)
{
    CacheFixture f(1000);
    std::vector<uint32_t> numbers;
    // Cursors are numbered 1 to 60. The 61st open is refused with 4.
    for (int i = 0; i < 60; ++i) numbers.push_back(f.open_cursor());
    EXPECT_EQ(numbers.back(), 60u);
    uint32_t extra = 0;
    EXPECT_EQ(CacheSource_OpenCursor(f.cache, &extra, 2), 4);
    ASSERT_EQ(CacheSource_CloseCursor(f.cache, 7), 0);
    uint8_t buf[4];
    int64_t pos;
    // The bad numbers are 0, the closed slot 7, one past the last (61) and a far one (1000). Read,
    // Tell and CloseCursor answer 2 for each, while Seek answers 4101.
    for (uint32_t bad : {0u, 7u, 61u, 1000u}) {
        uint32_t n = 4;
        EXPECT_EQ(CacheSource_Read(f.cache, bad, buf, &n), 2) << bad;
        EXPECT_EQ(CacheSource_Seek(f.cache, bad, SYS_SEEK_START, 0), 4101) << bad;
        EXPECT_EQ(CacheSource_Tell(f.cache, bad, &pos), 2) << bad;
        EXPECT_EQ(CacheSource_CloseCursor(f.cache, bad), 2) << bad;
    }
    _tag_Source_Ref_* ref = nullptr;
    // A closed slot and an out-of-range number get different codes from ReadRef: 4 and 2.
    EXPECT_EQ(CacheSource_ReadRef(f.cache, 7, 4, &ref), 4);
    EXPECT_EQ(CacheSource_ReadRef(f.cache, 61, 4, &ref), 2);
    uint32_t zero = 0;
    // A zero-length read on a valid cursor is refused with 2.
    EXPECT_EQ(CacheSource_Read(f.cache, 1, buf, &zero), 2);
    // The freed slot is handed out again.
    ASSERT_EQ(CacheSource_OpenCursor(f.cache, &extra, 2), 0);
    EXPECT_EQ(extra, 7u);
}

TEST(CacheSource, CursorOutsideTheWindowReadsThroughItsOwnBlock)
{
    // b seeks to 1000000, well past a window ending at 4 * 32768 = 131072. It is served from its
    // own block, and the shared head stays at 0 where cursor a stands.
    CacheFixture f(3000000);
    auto data = testing_support::read_file(f.path);
    uint32_t a = f.open_cursor(), b = f.open_cursor();
    uint8_t buf[64];
    uint32_t n = 16;
    ASSERT_EQ(CacheSource_Read(f.cache, a, buf, &n), 0);  // a stands in the first block
    ASSERT_EQ(CacheSource_Seek(f.cache, b, SYS_SEEK_START, 1000000), 0);
    n = 64;
    ASSERT_EQ(CacheSource_Read(f.cache, b, buf, &n), 0);
    EXPECT_TRUE(std::equal(buf, buf + 64, data.begin() + 1000000));
    CacheCursor* cb = f.cache->cursor(b);
    EXPECT_TRUE(cb->uses_own());
    EXPECT_EQ(cb->own.position, 1000000);
    EXPECT_EQ(f.cache->head->position, 0);
    EXPECT_EQ(f.cache->window_end(), 4 * 32768);
}

TEST(CacheSource, StreamingCursorSlidesTheWindow)
{
    CacheFixture f(3000000);
    auto data = testing_support::read_file(f.path);
    uint32_t a = f.open_cursor();
    std::vector<uint8_t> buf(200000);
    uint32_t n = 200000;
    // One 200000-byte read carries the cursor past 131072 bytes, and its sequence becomes 1. After
    // that a far seek moves the window itself instead of falling back to the cursor's own block.
    ASSERT_EQ(CacheSource_Read(f.cache, a, buf.data(), &n), 0);  // a passes 128 KB: number 1
    EXPECT_EQ(f.cache->cursor(a)->sequence, 1);
    ASSERT_EQ(CacheSource_Seek(f.cache, a, SYS_SEEK_START, 2500000), 0);
    n = 100;
    ASSERT_EQ(CacheSource_Read(f.cache, a, buf.data(), &n), 0);
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 100, data.begin() + 2500000));
    EXPECT_FALSE(f.cache->cursor(a)->uses_own());
    EXPECT_LE(f.cache->head_position(), 2500000);
    EXPECT_GT(f.cache->window_end(), 2500000);
}

TEST(CacheSource, WindowParameters)
{
    CacheFixture f(1000);
    uint32_t bytes = 100000;
    ASSERT_EQ(CacheSource_SetParam(f.cache, kCacheWindowParam, &bytes), 0);
    // Window sizes are rounded up to whole 32768-byte blocks. 100000 becomes 4 blocks (131072),
    // and 1000000 becomes 31 blocks (1015808), which is written back through the pointer.
    EXPECT_EQ(bytes, 131072u);
    uint32_t span = 0, len = 0;
    ASSERT_EQ(CacheSource_GetParam(f.cache, kCacheWindowParam, &span, &len), 0);
    EXPECT_EQ(span, 131072u);
    EXPECT_EQ(len, 4u);
    bytes = 1000000;
    ASSERT_EQ(CacheSource_SetParam(f.cache, kCacheWindowParam, &bytes), 0);
    EXPECT_EQ(bytes, 31u * 32768);
    ASSERT_EQ(CacheSource_GetParam(f.cache, kCacheWindowParam, &span, &len), 0);
    EXPECT_EQ(span, 31u * 32768);
    // An unknown parameter number answers 3.
    EXPECT_EQ(CacheSource_SetParam(f.cache, 5, &bytes), 3);
    EXPECT_EQ(CacheSource_GetParam(f.cache, kCacheSpareParam, &span, &len), 0);
    EXPECT_EQ(span, 0u);
}

TEST(CacheSource, ReadByReference)
{
    CacheFixture f(40000);
    auto data = testing_support::read_file(f.path);
    uint32_t c = f.open_cursor();
    ASSERT_EQ(CacheSource_Seek(f.cache, c, SYS_SEEK_START, 32760), 0);
    _tag_Source_Ref_* ref = nullptr;
    ASSERT_EQ(CacheSource_ReadRef(f.cache, c, 100, &ref), 0);
    ASSERT_NE(ref, nullptr);
    // From 32760 a reference reaches only to the block end at 32768, so it is 8 bytes. The next
    // call gets the full 100 bytes.
    EXPECT_EQ(ref->length, 8u);  // one block at a time
    EXPECT_TRUE(std::equal(ref->data, ref->data + 8, data.begin() + 32760));
    ASSERT_EQ(CacheSource_ReadRef(f.cache, c, 100, &ref), 0);
    EXPECT_EQ(ref->length, 100u);
    EXPECT_TRUE(std::equal(ref->data, ref->data + 100, data.begin() + 32768));
    // A zero length answers 4099 and clears ref, as does a read at end of file (40000).
    EXPECT_EQ(CacheSource_ReadRef(f.cache, c, 0, &ref), 4099);
    EXPECT_EQ(ref, nullptr);
    ASSERT_EQ(CacheSource_Seek(f.cache, c, SYS_SEEK_START, 40000), 0);
    EXPECT_EQ(CacheSource_ReadRef(f.cache, c, 10, &ref), 4099);
}

// Several cursors seek and read at random, near each other and far apart,
// through a stdio file and through an in-memory file.
TEST(CacheSource, RandomMultiCursorReadsAgreeWithPread)
{
    TempDir dir;
    std::string path = dir.file("in.bin");
    // The extra 1234 bytes leave the last 32768-byte block partly filled.
    const size_t size = 2500000 + 1234;
    auto data = pattern(size, 99);
    write_file(path, data);
    // pread on a separate descriptor gives the expected bytes without moving any shared offset.
    int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    for (int use_memory = 0; use_memory < 2; ++use_memory) {
        CacheSource* cache = nullptr;
        SysFileHandle* mem = nullptr;
        if (use_memory) {
            mem = MemFile_OpenBuffer(data.data(), int64_t(data.size()));
            // The same bytes are served from memory, so both passes check the same data.
            ASSERT_EQ(CacheSource_Create(mem, 3, 0, &cache), 0);
        } else {
            ASSERT_EQ(CacheSource_OpenFile(path.c_str(), 0, &cache), 0);
        }
        std::mt19937 rng(7 + use_memory);
        std::vector<uint32_t> cursors;
        for (int i = 0; i < 6; ++i) {
            uint32_t n;
            // The first cursor is opened with 1 and the rest with 2.
            ASSERT_EQ(CacheSource_OpenCursor(cache, &n, i == 0 ? 1 : 2), 0);
            cursors.push_back(n);
        }
        std::vector<int64_t> pos(cursors.size(), 0);
        std::vector<uint8_t> got(300000), want(300000);
        for (int step = 0; step < 4000; ++step) {
            size_t i = rng() % cursors.size();
            // About one step in three seeks.
            if (rng() % 3 == 0) {
                int64_t target;
                switch (rng() % 4) {
                // Case 0 can land up to 99 bytes past the end. Case 1 moves between -20000 and
                // +49999 from the cursor's position and can go negative. Case 2 lands near the
                // next cursor, and case 3 lands within 40000 of the end.
                case 0: target = int64_t(rng() % (size + 100)); break;
                case 1: target = pos[i] + int64_t(rng() % 70000) - 20000; break;
                case 2: target = pos[(i + 1) % pos.size()] + int64_t(rng() % 5000); break;
                default: target = int64_t(size) - int64_t(rng() % 40000); break;
                }
                int32_t r = CacheSource_Seek(cache, cursors[i], SYS_SEEK_START, target);
                // A refused seek leaves the model position unchanged. A seek past the end still
                // moves it, while the call answers 4099.
                if (target < 0) {
                    ASSERT_EQ(r, 4101);
                } else {
                    ASSERT_EQ(r, target > int64_t(size) ? 4099 : 0);
                    pos[i] = target;
                }
                continue;
            }
            uint32_t len = 1 + rng() % (rng() % 10 == 0 ? 300000 : 600);
            uint32_t n = len;
            int32_t r = CacheSource_Read(cache, cursors[i], got.data(), &n);
            // At or past the end, pread is skipped and zero bytes are expected.
            ssize_t p = pos[i] < int64_t(size) ? ::pread(fd, want.data(), len, pos[i]) : 0;
            ASSERT_GE(p, 0);
            ASSERT_EQ(n, uint32_t(p)) << "step " << step;
            // A full read answers 0 and a short one 4099.
            ASSERT_EQ(r, n == len ? 0 : 4099) << "step " << step;
            ASSERT_TRUE(std::equal(got.begin(), got.begin() + n, want.begin())) << "step " << step;
            pos[i] += n;
            int64_t tell = -1;
            ASSERT_EQ(CacheSource_Tell(cache, cursors[i], &tell), 0);
            ASSERT_EQ(tell, pos[i]);
        }
        // The window never grew past 16 blocks through reads.
        EXPECT_LE(cache->window_end() - cache->head_position(), 16 * 32768);
        CacheSource_Destroy(cache);
        // The memory handle is closed only after the cache that reads from it has been destroyed.
        if (mem) SysFile_Close(mem);
    }
    ::close(fd);
}

}  // namespace
