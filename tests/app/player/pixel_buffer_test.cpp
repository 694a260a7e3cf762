/*
 * Tests that a buffer goes back to the pool for reuse only once every reference to it has gone,
 * that a take of another size makes a new buffer, and that a buffer stays usable after its pool is
 * destroyed.
 */
#include "app/player/pixel_buffer.h"

#include <gtest/gtest.h>

TEST(PixelBufferPool, GivesABufferBackWhenItsLastReferenceGoes) {
    PixelBufferPool pool;
    PixelBufferRef a = pool.take(64, 32);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->width(), 64);
    EXPECT_EQ(a->height(), 32);
    // Rows are padded to a multiple of 64 bytes and hold at least four bytes per pixel.
    EXPECT_EQ(a->bytesPerRow() % 64, 0);
    EXPECT_GE(a->bytesPerRow(), 64 * 4);
    const uint8_t* bytes = a->data();
    PixelBufferRef copy = a;   // the render thread's reference
    a.reset();
    PixelBufferRef b = pool.take(64, 32);
    EXPECT_NE(b->data(), bytes);   // still held by `copy`
    copy.reset();
    b.reset();
    PixelBufferRef c = pool.take(64, 32);
    PixelBufferRef d = pool.take(64, 32);
    EXPECT_TRUE(c->data() == bytes || d->data() == bytes);
    // `a` made the first buffer, and `b` made a second because `copy` still held the first; `c`
    // and `d` reuse both.
    EXPECT_EQ(pool.made(), 2u);   // two buffers served four takes
}

TEST(PixelBufferPool, ANewSizeGetsNewBuffers) {
    PixelBufferPool pool;
    // The returned 64 x 32 buffer cannot serve a 128 x 64 take, so a second buffer is made.
    pool.take(64, 32).reset();
    PixelBufferRef big = pool.take(128, 64);
    EXPECT_EQ(big->width(), 128);
    EXPECT_EQ(pool.made(), 2u);
}

TEST(PixelBufferPool, ABufferMayOutliveItsPool) {
    PixelBufferRef kept;
    {
        PixelBufferPool pool;
        kept = pool.take(16, 16);
        kept->place(1.5, 0.1, 3, true);
    }
    kept->data()[0] = 7;   // still valid memory
    EXPECT_DOUBLE_EQ(kept->time(), 1.5);
    EXPECT_EQ(kept->serial(), 3);
    kept.reset();
}
