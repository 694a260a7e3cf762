/*
 * Tests the large-block allocator and images placed in its memory. It covers the alignment each
 * request size gets and the zero-size and null cases. It checks that an image keeps the row stride
 * Qt itself would choose for that size and format, and that a JPEG reader decodes straight into
 * such an image without replacing its memory.
 */
#include "platform/large_memory.h"

#include <QImageReader>
#include <QBuffer>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

using namespace platform;

TEST(LargeMemory, LargeBlocksStartOnTwoMebibytesSmallOnesOnACacheLine) {
    struct Case {
        size_t bytes;
        uintptr_t alignment;
    };
    // Sizes at, above and far past kLargeBlock must start on a kLargeBlock boundary (3840 x 1920 x
    // 4 is 29,491,200 bytes), while 1 and 1000 bytes only need a 64-byte boundary.
    for (const Case c : {Case{kLargeBlock, kLargeBlock}, Case{size_t(3840) * 1920 * 4, kLargeBlock},
                         Case{kLargeBlock + 1, kLargeBlock}, Case{1000, 64}, Case{1, 64}}) {
        void* p = allocate_large(c.bytes);
        ASSERT_NE(p, nullptr) << c.bytes;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % c.alignment, 0u) << c.bytes;
        std::memset(p, 0xA5, c.bytes);   // all of it is ours to write
        free_large(p);
    }
    // A zero-byte request yields null, and freeing null must be accepted without effect.
    EXPECT_EQ(allocate_large(0), nullptr);
    free_large(nullptr);
}

TEST(LargeMemory, AnImageInItHasQtsLayoutAndTakesADecodedPicture) {
    struct Case {
        QSize size;
        QImage::Format format;
    };
    for (const Case c : {Case{{5760, 2880}, QImage::Format_RGB32}, Case{{3, 5}, QImage::Format_Grayscale8},
                         Case{{1001, 7}, QImage::Format_RGB888}}) {
        const QImage image = large_image(c.size, c.format);
        ASSERT_FALSE(image.isNull());
        const QImage qt(c.size, c.format);
        EXPECT_EQ(image.size(), c.size);
        EXPECT_EQ(image.format(), c.format);
        // Equal strides mean rows are padded exactly as Qt pads them: 1001 RGB888 pixels take 3003
        // bytes, which Qt rounds up to 3004.
        EXPECT_EQ(image.bytesPerLine(), qt.bytesPerLine());
    }
    EXPECT_TRUE(large_image({0, 10}, QImage::Format_RGB32).isNull());
    EXPECT_TRUE(large_image({10, 10}, QImage::Format_Invalid).isNull());

    // A JPEG read into such an image lands in it, as Qt alone reads it.
    QImage source(640, 360, QImage::Format_RGB32);
    // The pattern varies along both axes, so the decoded picture is not uniform and a mismatch
    // would show.
    for (int y = 0; y < source.height(); ++y)
        for (int x = 0; x < source.width(); ++x) source.setPixel(x, y, qRgb(x % 256, y % 256, (x * y) % 256));
    QByteArray jpeg;
    QBuffer out(&jpeg);
    out.open(QIODevice::WriteOnly);
    ASSERT_TRUE(source.save(&out, "JPEG", 90));
    auto reader_of = [&](QBuffer& in) {
        in.setData(jpeg);
        in.open(QIODevice::ReadOnly);
        return std::make_unique<QImageReader>(&in, "JPEG");
    };
    QBuffer a, b;
    auto first = reader_of(a);
    // The target is sized and formatted from the reader's header, so read() can fill it in place;
    // memory holds the old pointer to prove no new buffer was taken.
    QImage target = large_image(first->size(), first->imageFormat());
    const uchar* memory = target.constBits();
    ASSERT_TRUE(first->read(&target));
    EXPECT_EQ(target.constBits(), memory);   // decoded in place
    // A second reader over the same bytes decodes into an image Qt allocates itself; both must
    // match pixel for pixel.
    EXPECT_EQ(target, reader_of(b)->read());
}
