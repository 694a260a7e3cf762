// The allocation registry: alignment, the 18 callback slots, the heap
// fallback, release to the right owner, and sizes that overflow.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "photo/jpeg/common/sys_alloc.h"

namespace {

// A user allocator that records what it handed out and what came back.
struct Pool {
    std::set<void*> live;
    int calls = 0;
    int frees = 0;
    // -1 never fails; 0 makes every call fail.
    int fail_after = -1;       // calls that succeed before every call fails
    uintptr_t misalign = 0;    // bytes added to each block's address
    std::vector<void*> raw;    // what malloc returned, for misaligned blocks

    // 16 spare bytes are allocated so a misaligned handout plus the requested size stays inside
    // the malloc block. `calls` counts only successful calls.
    static void* alloc(unsigned size, void* user) {
        auto* pool = static_cast<Pool*>(user);
        if (pool->fail_after >= 0 && pool->calls >= pool->fail_after) return nullptr;
        ++pool->calls;
        auto* block = static_cast<uint8_t*>(std::malloc(size + 16));
        pool->raw.push_back(block);
        void* handed = block + pool->misalign;
        pool->live.insert(handed);
        return handed;
    }
    // Only bookkeeping: erase returns 1 only for an address this pool handed out. The memory
    // itself is freed by the destructor.
    static void release(void* block, void* user) {
        auto* pool = static_cast<Pool*>(user);
        EXPECT_EQ(pool->live.erase(block), 1u) << "a block the pool never handed out came back";
        ++pool->frees;
    }
    ~Pool() {
        for (void* p : raw) std::free(p);
    }
};

TEST(JpegAlloc, BlocksAreAlignedZeroedAndCarryTheirDistance) {
    // Sizes 0, 1, 15, 16 and 1000 cover empty, sub-alignment, exactly one alignment step and a
    // larger block.
    for (size_t size : {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{1000}}) {
        Pool pool;
        JpegAllocator allocator;
        ASSERT_EQ(allocator.setup(&Pool::alloc, &Pool::release, &pool), JPEG_OK);
        auto* block = static_cast<uint8_t*>(allocator.allocate(size));
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
        for (size_t i = 0; i < size; ++i) ASSERT_EQ(block[i], 0) << i;
        uint64_t distance = 0;
        // The eight bytes before the block hold a uint64 distance back to the callback's address;
        // memcpy reads them without an unaligned load.
        std::memcpy(&distance, block - 8, 8);
        EXPECT_TRUE(pool.live.count(block - distance)) << "the distance leads back to the callback's block";
        allocator.release(block);
        EXPECT_TRUE(pool.live.empty());
    }
}

// Of 25 requests only kJpegRegistrySlots go to the callback; the other seven come from the heap.
TEST(JpegAlloc, EighteenBlocksFromTheCallbackThenTheHeap) {
    Pool pool;
    JpegAllocator allocator;
    ASSERT_EQ(allocator.setup(&Pool::alloc, &Pool::release, &pool), JPEG_OK);
    std::vector<void*> blocks;
    for (int i = 0; i < 25; ++i) blocks.push_back(allocator.allocate(64));
    EXPECT_EQ(pool.calls, kJpegRegistrySlots);
    EXPECT_EQ(allocator.registered_blocks(), kJpegRegistrySlots);
    // Releasing one callback block frees its slot for the next request.
    allocator.release(blocks[3]);
    EXPECT_EQ(pool.frees, 1);
    blocks[3] = allocator.allocate(64);
    EXPECT_EQ(pool.calls, kJpegRegistrySlots + 1);
    for (void* b : blocks) allocator.release(b);
    EXPECT_EQ(pool.frees, kJpegRegistrySlots + 1);
    EXPECT_TRUE(pool.live.empty());
    EXPECT_EQ(allocator.registered_blocks(), 0);
}

TEST(JpegAlloc, AFailingCallbackFallsBackToTheHeap) {
    Pool pool;
    // The first callback call already fails, so the block comes from the heap, is not registered,
    // and its release never calls the pool.
    pool.fail_after = 0;
    JpegAllocator allocator;
    ASSERT_EQ(allocator.setup(&Pool::alloc, &Pool::release, &pool), JPEG_OK);
    void* block = allocator.allocate(100);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(allocator.registered_blocks(), 0);
    allocator.release(block);
    EXPECT_EQ(pool.frees, 0);
}

TEST(JpegAlloc, ABadlyAlignedCallbackBlockIsKeptAsideAndReturnedAtTheEnd) {
    Pool pool;
    pool.misalign = 11;  // leaves only 5 bytes before the next 16-byte boundary
    {
        JpegAllocator allocator;
        ASSERT_EQ(allocator.setup(&Pool::alloc, &Pool::release, &pool), JPEG_OK);
        void* block = allocator.allocate(100);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
        allocator.release(block);
    }
    EXPECT_TRUE(pool.live.empty()) << "the unusable block went back to the free callback";
}

TEST(JpegAlloc, SizesThatOverflowAreRefused) {
    JpegAllocator heap_only;
    ASSERT_EQ(heap_only.setup(nullptr, nullptr, nullptr), JPEG_OK);
    // SIZE_MAX and SIZE_MAX - 15 would wrap once padding is added, so both return null instead of
    // a tiny block.
    EXPECT_EQ(heap_only.allocate(SIZE_MAX), nullptr);
    EXPECT_EQ(heap_only.allocate(SIZE_MAX - 15), nullptr);
    EXPECT_EQ(jpeg_sys_alloc(SIZE_MAX - 8, nullptr, nullptr, nullptr), nullptr);
    JpegArray<int64_t> array;
    // SIZE_MAX / 4 elements of 8 bytes each exceed SIZE_MAX; the failed allocation leaves the
    // array empty.
    EXPECT_FALSE(array.allocate(heap_only, SIZE_MAX / 4));
    EXPECT_TRUE(array.empty());
}

TEST(JpegAlloc, NullIsIgnoredAndSmallCountsDoNothing) {
    jpeg_sys_free(nullptr, nullptr, nullptr, nullptr);
    uint8_t bytes[4] = {1, 2, 3, 4};
    // Counts of 0 or below are ignored, so the bytes stay 1, 2, 3, 4 until the 2-byte set and copy
    // below.
    jpeg_sys_memset(bytes, 0, 0);
    jpeg_sys_memset(bytes, 0, -3);
    jpeg_sys_memcpy(bytes, "zz", -1);
    EXPECT_EQ(bytes[0], 1);
    jpeg_sys_memset(bytes, 9, 2);
    jpeg_sys_memcpy(bytes + 2, "ab", 2);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 4), (std::vector<uint8_t>{9, 9, 'a', 'b'}));
}

}  // namespace
