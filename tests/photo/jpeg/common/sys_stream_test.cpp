// Stream access: the callback's requests, the FILE functions with the
// encoder's capture copy, null handles, and the memory stream.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "photo/jpeg/common/sys_stream.h"
#include "photo/jpeg_memory_stream.h"

namespace {

// The callback logs each operation code and transfer count. Reads and writes return half the count
// so the test can see that the callback's result is passed back; tell returns 1234.
struct Recorder {
    std::vector<int> ops;
    std::vector<int32_t> counts;
    JpegStreamSeek last_seek{};
    static long io(int op, void* handle, void* request) {
        auto* r = static_cast<Recorder*>(handle);
        r->ops.push_back(op);
        if (op == JPEG_STREAM_READ || op == JPEG_STREAM_WRITE) {
            auto* data = static_cast<JpegStreamData*>(request);
            r->counts.push_back(data->count);
            return data->count / 2;
        }
        if (op == JPEG_STREAM_SEEK) r->last_seek = *static_cast<JpegStreamSeek*>(request);
        if (op == JPEG_STREAM_TELL) return 1234;
        return 0;
    }
};

TEST(JpegStream, TheCallbackGetsTheOperationsAndRequests) {
    Recorder rec;
    uint8_t buffer[10] = {};
    // Half of 10 is 5 and half of 8 is 4. The null first argument of jpeg_sys_write is the
    // capture, so no copy is made.
    EXPECT_EQ(jpeg_sys_read(&rec, buffer, 10, &Recorder::io), 5);
    EXPECT_EQ(jpeg_sys_write(nullptr, &rec, buffer, 8, &Recorder::io), 4);
    EXPECT_EQ(jpeg_sys_flush(&rec, &Recorder::io), 0);
    EXPECT_EQ(jpeg_sys_seek(&rec, SEEK_END, -7, &Recorder::io), 0);
    EXPECT_EQ(jpeg_sys_tell(&rec, &Recorder::io), 1234);
    // The codes recorded in call order are 0 to 4: read, write, flush, seek, tell.
    EXPECT_EQ(rec.ops, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(rec.counts, (std::vector<int32_t>{10, 8}));
    EXPECT_EQ(rec.last_seek.whence, SEEK_END);
    EXPECT_EQ(rec.last_seek.offset, -7);
}

TEST(JpegStream, NullHandlesAndEmptyCountsDoNothing) {
    Recorder rec;
    uint8_t buffer[4] = {};
    // A null handle returns 0 without calling the callback, as do counts of 0 and below; the log
    // stays empty.
    EXPECT_EQ(jpeg_sys_read(nullptr, buffer, 4, &Recorder::io), 0);
    EXPECT_EQ(jpeg_sys_write(nullptr, nullptr, buffer, 4, &Recorder::io), 0);
    EXPECT_EQ(jpeg_sys_flush(nullptr, &Recorder::io), 0);
    EXPECT_EQ(jpeg_sys_seek(nullptr, SEEK_SET, 0, &Recorder::io), 0);
    EXPECT_EQ(jpeg_sys_tell(nullptr, &Recorder::io), 0);
    EXPECT_EQ(jpeg_sys_read(&rec, buffer, 0, &Recorder::io), 0);
    EXPECT_EQ(jpeg_sys_read(&rec, buffer, -5, &Recorder::io), 0);
    EXPECT_TRUE(rec.ops.empty());
}

TEST(JpegStream, FileWritesAreCopiedIntoTheCaptureAtItsFillCount) {
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    JpegCapture capture;
    const std::string a = "header", b = "HE";
    // A null callback makes the handle a FILE*, and each write is also copied into the capture at
    // its fill position.
    EXPECT_EQ(jpeg_sys_write(&capture, file, a.data(), 6, nullptr), 6);
    // A rewrite at the start, as after a seek of the stream to 0.
    capture.fill = 0;
    EXPECT_EQ(jpeg_sys_seek(file, SEEK_SET, 0, nullptr), 0);
    EXPECT_EQ(jpeg_sys_write(&capture, file, b.data(), 2, nullptr), 2);
    EXPECT_EQ(jpeg_sys_flush(file, nullptr), 0);
    // The file position is 2 after seeking to 0 and writing 2 bytes.
    EXPECT_EQ(jpeg_sys_tell(file, nullptr), 2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(capture.data), static_cast<size_t>(capture.length)),
              "HEader");
    EXPECT_EQ(capture.fill, 2);
    // The file holds the same bytes.
    char back[7] = {};
    EXPECT_EQ(jpeg_sys_seek(file, SEEK_SET, 0, nullptr), 0);
    EXPECT_EQ(jpeg_sys_read(file, back, 6, nullptr), 6);
    EXPECT_STREQ(back, "HEader");
    std::fclose(file);
}

TEST(JpegStream, TheCaptureGrowsBeyondAnyFirstGuess) {
    JpegCapture capture;
    std::vector<uint8_t> chunk(5000, 0xAB);
    // 50 writes of 5000 bytes give 250000, far past any initial reserve, with the last byte in
    // place.
    for (int i = 0; i < 50; ++i) capture.put(chunk.data(), static_cast<int64_t>(chunk.size()));
    EXPECT_FALSE(capture.failed);
    EXPECT_EQ(capture.length, 250000);
    EXPECT_EQ(capture.data[249999], 0xAB);
    // A reservation beyond INT32_MAX is refused.
    EXPECT_FALSE(capture.reserve(int64_t{INT32_MAX} + 1));
}

TEST(JpegMemoryStreamTest, ReadsSeeksAndWritesLikeAFile) {
    const std::string text = "0123456789";
    // A stream over existing bytes: reads advance, a seek to 3 before the end lands on 7, and the
    // next read gets only the three bytes left.
    JpegMemoryStream in(text.data(), text.size());
    char buffer[8] = {};
    JpegStreamData read{buffer, 4};
    EXPECT_EQ(jpeg_memory_stream_io(JPEG_STREAM_READ, &in, &read), 4);
    JpegStreamSeek seek{SEEK_END, -3};
    EXPECT_EQ(jpeg_memory_stream_io(JPEG_STREAM_SEEK, &in, &seek), 0);
    EXPECT_EQ(jpeg_memory_stream_io(JPEG_STREAM_TELL, &in, nullptr), 7);
    EXPECT_EQ(jpeg_memory_stream_io(JPEG_STREAM_READ, &in, &read), 3);
    EXPECT_EQ(std::string(buffer, 3), "789");
    // Reading at the end gives 0; a seek to before the start is refused with a non-zero result.
    EXPECT_EQ(jpeg_memory_stream_io(JPEG_STREAM_READ, &in, &read), 0);
    JpegStreamSeek before{SEEK_SET, -1};
    EXPECT_NE(jpeg_memory_stream_io(JPEG_STREAM_SEEK, &in, &before), 0);
    JpegStreamData write{buffer, 2};
    EXPECT_EQ(jpeg_memory_stream_io(JPEG_STREAM_WRITE, &in, &write), 0) << "a view is read-only";
    // 7 is both the total read (4 + 3) and the position at the end.
    EXPECT_EQ(in.bytes_read(), 7);

    JpegMemoryStream out;
    // With a 5-byte limit the first 3-byte write goes through whole and the second is cut to 2,
    // leaving "abcab".
    out.set_write_limit(5);
    JpegStreamData three{const_cast<char*>("abc"), 3};
    EXPECT_EQ(jpeg_memory_stream_io(JPEG_STREAM_WRITE, &out, &three), 3);
    EXPECT_EQ(jpeg_memory_stream_io(JPEG_STREAM_WRITE, &out, &three), 2) << "short write at the limit";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data()), out.size()), "abcab");

    // A non-seekable stream refuses seeks with a non-zero result and reports a negative position.
    out.set_seekable(false);
    JpegStreamSeek home{SEEK_SET, 0};
    EXPECT_NE(jpeg_memory_stream_io(JPEG_STREAM_SEEK, &out, &home), 0);
    EXPECT_LT(jpeg_memory_stream_io(JPEG_STREAM_TELL, &out, nullptr), 0);
}

}  // namespace
