#include "app/player/video_output.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

class VideoOutputTest : public ::testing::Test {
protected:
    PixelBufferRef picture(double time, int serial = 0, bool first = false) {
        PixelBufferRef p = pool_.take(8, 8);
        p->place(time, 0.1, serial, first);
        return p;
    }
    platform::ManualHostClock host_;
    PlaybackClock clock_{host_};
    VideoOutput output_{clock_, 3};
    PixelBufferPool pool_;
};

}  // namespace

TEST_F(VideoOutputTest, GivesTheNewestPictureDueAndDropsTheOlderOnes) {
    ASSERT_TRUE(output_.push(picture(0.0)));
    ASSERT_TRUE(output_.push(picture(0.1)));
    ASSERT_TRUE(output_.push(picture(0.2)));
    EXPECT_FALSE(output_.copyPixelBufferForItemTime(-0.05));
    EXPECT_TRUE(output_.hasNewPixelBufferForItemTime(0.15));
    PixelBufferRef p = output_.copyPixelBufferForItemTime(0.15);
    ASSERT_TRUE(p);
    EXPECT_DOUBLE_EQ(p->time(), 0.1);
    EXPECT_EQ(output_.queued(), 1u);
    EXPECT_FALSE(output_.copyPixelBufferForItemTime(0.15));   // nothing new until 0.2
    EXPECT_FALSE(output_.hasNewPixelBufferForItemTime(0.19));
    EXPECT_DOUBLE_EQ(output_.copyPixelBufferForItemTime(0.2)->time(), 0.2);   // due exactly at its time
}

TEST_F(VideoOutputTest, TheFirstPictureOfASeekIsDueAtOnce) {
    output_.flush(1);
    ASSERT_TRUE(output_.push(picture(2.5, 1, true)));
    ASSERT_TRUE(output_.push(picture(2.6, 1)));
    PixelBufferRef p = output_.copyPixelBufferForItemTime(0.0);   // whatever the time
    ASSERT_TRUE(p);
    EXPECT_DOUBLE_EQ(p->time(), 2.5);
    EXPECT_FALSE(output_.copyPixelBufferForItemTime(2.55));
}

TEST_F(VideoOutputTest, PicturesOfASupersededSeekAreRefused) {
    ASSERT_TRUE(output_.push(picture(0.0, 0)));
    output_.flush(2);
    EXPECT_EQ(output_.queued(), 0u);
    EXPECT_FALSE(output_.push(picture(0.1, 0)));
    EXPECT_FALSE(output_.push(picture(0.1, 1, true)));
    EXPECT_TRUE(output_.push(picture(5.0, 2, true)));
}

// The main thread publishes a seek and flushes the output afterwards; a
// decoder quicker than that flush has already queued the seek's first
// picture. A paused scrub must still show it: the flush drops only pictures
// of earlier seeks.
TEST_F(VideoOutputTest, ALateFlushKeepsThePicturesOfItsOwnSeek) {
    ASSERT_TRUE(output_.push(picture(0.9, 0)));         // from before the seek
    ASSERT_TRUE(output_.push(picture(2.5, 1, true)));   // the seek's first, before its flush
    output_.flush(1);
    EXPECT_EQ(output_.queued(), 1u);
    PixelBufferRef p = output_.copyPixelBufferForItemTime(0.0);   // paused far before it
    ASSERT_TRUE(p) << "the seek's own picture was flushed";
    EXPECT_DOUBLE_EQ(p->time(), 2.5);
    EXPECT_FALSE(output_.push(picture(1.0, 0)));
}

TEST_F(VideoOutputTest, AFullQueueDropsAPictureOnceItsSuccessorIsDue) {
    clock_.set(0.0);
    for (double t : {0.0, 0.1, 0.2}) ASSERT_TRUE(output_.push(picture(t)));
    // Nobody takes pictures, and the clock moves on: the decoder must not wait
    // for good.
    std::thread decoder([&] { output_.push(picture(0.3)); });
    clock_.setRunning(true);
    host_.advance(0.25);
    decoder.join();
    clock_.setRunning(false);
    EXPECT_EQ(output_.queued(), 3u);
    EXPECT_DOUBLE_EQ(output_.copyPixelBufferForItemTime(0.25)->time(), 0.2);
}

TEST_F(VideoOutputTest, AbortEndsAWaitingPush) {
    for (double t : {0.0, 0.1, 0.2}) ASSERT_TRUE(output_.push(picture(t)));
    bool pushed = true;
    std::thread decoder([&] { pushed = output_.push(picture(0.3)); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    output_.abort();
    decoder.join();
    EXPECT_FALSE(pushed);
}
