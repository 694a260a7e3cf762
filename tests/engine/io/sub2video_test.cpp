// The subtitle canvas in process: a subtitle stream with one filter input
// (a buffer source feeding a sink, as a "-filter_complex" input of a
// subtitle stream is built) gets decoded subtitles drawn into its canvas and
// sent at their times; the heartbeat resends the canvas while other packets
// of its file are read and clears it when the subtitle has ended.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/io/ffmpeg_filter.h"
#include "engine/io/input_file.h"
#include "engine/io/sub2video.h"
#include "engine/run/run_state.h"
#include "tests/support/engine_log_capture.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/mem.h>
}

namespace {

using engine_test::LogCapture;

constexpr int kW = 64;
constexpr int kH = 48;
constexpr AVRational kTimeBase{1, 1000};  // stream time base: milliseconds
constexpr uint32_t kRed = 0xffff0000;      // palette words: native ARGB
constexpr uint32_t kHalfBlue = 0x800000ff;

// One canvas frame taken from the sink: its time and its pixels as native
// ARGB words, row by row.
struct Shown {
    int64_t pts;
    std::vector<uint32_t> pixels;
};

// A one-stream input file whose subtitle stream feeds one graph input.
class CanvasStream {
public:
    explicit CanvasStream(int w = kW, int h = kH) {
        av_log_set_level(AV_LOG_QUIET);  // a LogCapture made later listens
        fmt_ = avformat_alloc_context();
        st_ = avformat_new_stream(fmt_, nullptr);
        st_->time_base = kTimeBase;
        ist_.st = st_;
        ist_.sub2video.w = w;
        ist_.sub2video.h = h;
        ist_.sub2video.frame = av_frame_alloc();
        file_.ctx = fmt_;
        file_.nb_streams = 1;
        files_[0] = &file_;
        streams_[0] = &ist_;
        input_files = files_;
        nb_input_files = 1;
        input_streams = streams_;
        nb_input_streams = 1;
        taken_ = av_frame_alloc();
    }
    ~CanvasStream() {
        input_files = nullptr;
        nb_input_files = 0;
        input_streams = nullptr;
        nb_input_streams = 0;
        av_frame_free(&ist_.sub2video.frame);
        av_frame_free(&taken_);
        avfilter_graph_free(&graph_);
        avformat_free_context(fmt_);
    }
    CanvasStream(const CanvasStream&) = delete;
    CanvasStream& operator=(const CanvasStream&) = delete;

    // Builds "buffer -> buffersink" for the canvas and binds it as the
    // stream's filter input.
    bool connect() {
        graph_ = avfilter_graph_alloc();
        const std::string args = "video_size=" + std::to_string(ist_.sub2video.w) + "x" +
                                 std::to_string(ist_.sub2video.h) + ":pix_fmt=" + std::to_string(AV_PIX_FMT_RGB32) +
                                 ":time_base=1/1000:pixel_aspect=1/1";
        if (avfilter_graph_create_filter(&source_, avfilter_get_by_name("buffer"), "in", args.c_str(), nullptr,
                                         graph_) < 0 ||
            avfilter_graph_create_filter(&sink_, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr,
                                         graph_) < 0 ||
            avfilter_link(source_, 0, sink_, 0) < 0 || avfilter_graph_config(graph_, nullptr) < 0)
            return false;
        ifilter_.filter = source_;
        ifilter_.ist = &ist_;
        filters_[0] = &ifilter_;
        ist_.filters = filters_;
        ist_.nb_filters = 1;
        return true;
    }

    // The graph asks for a frame it does not have, as a waiting filter
    // does (frames already there are kept for take()).
    void ask() {
        int ret = 0;
        while ((ret = av_buffersink_get_frame(sink_, taken_)) >= 0) keep_taken();
        ASSERT_EQ(ret, AVERROR(EAGAIN));
    }

    // Every frame the sink received since the last call, in order.
    std::vector<Shown> take() {
        while (av_buffersink_get_frame_flags(sink_, taken_, AV_BUFFERSINK_FLAG_NO_REQUEST) >= 0) keep_taken();
        return std::exchange(shown_, {});
    }

    InputStream* ist() { return &ist_; }

private:
    void keep_taken() {
        Shown s{taken_->pts, {}};
        for (int y = 0; y < taken_->height; y++) {
            const uint8_t* row = taken_->data[0] + ptrdiff_t(y) * taken_->linesize[0];
            for (int x = 0; x < taken_->width; x++) {
                uint32_t v;
                memcpy(&v, row + 4 * x, 4);
                s.pixels.push_back(v);
            }
        }
        shown_.push_back(std::move(s));
        av_frame_unref(taken_);
    }

    AVFormatContext* fmt_ = nullptr;
    AVStream* st_ = nullptr;
    InputStream ist_{};
    InputFile file_{};
    InputFile* files_[1] = {};
    InputStream* streams_[1] = {};
    InputFilter ifilter_{};
    InputFilter* filters_[1] = {};
    AVFilterGraph* graph_ = nullptr;
    AVFilterContext* source_ = nullptr;
    AVFilterContext* sink_ = nullptr;
    AVFrame* taken_ = nullptr;
    std::vector<Shown> shown_;
};

// A decoded subtitle built the way bitmap decoders hand them out.
class Subtitle {
public:
    Subtitle(int64_t pts_us, uint32_t start_ms, uint32_t end_ms) {
        sub_.pts = pts_us;
        sub_.start_display_time = start_ms;
        sub_.end_display_time = end_ms;
    }
    ~Subtitle() { avsubtitle_free(&sub_); }
    Subtitle(const Subtitle&) = delete;
    Subtitle& operator=(const Subtitle&) = delete;

    // A bitmap rectangle whose pixel (x, y) has palette index index(x, y).
    template <typename F>
    AVSubtitleRect* add_bitmap(int x, int y, int w, int h, std::vector<uint32_t> palette, F index) {
        AVSubtitleRect* r = add(SUBTITLE_BITMAP);
        r->x = x;
        r->y = y;
        r->w = w;
        r->h = h;
        r->linesize[0] = w + 3;  // rows with padding, as decoders may give
        r->data[0] = static_cast<uint8_t*>(av_mallocz(size_t(r->linesize[0]) * size_t(std::max(h, 1))));
        for (int j = 0; j < h; j++)
            for (int i = 0; i < w; i++) r->data[0][j * r->linesize[0] + i] = index(i, j);
        r->nb_colors = int(palette.size());
        r->data[1] = static_cast<uint8_t*>(av_mallocz(std::max<size_t>(palette.size(), 1) * 4));
        memcpy(r->data[1], palette.data(), palette.size() * 4);
        return r;
    }
    // One opaque red pixel at (x, y).
    void add_dot(int x, int y) {
        add_bitmap(x, y, 1, 1, {0, kRed}, [](int, int) { return 1; });
    }
    void add_text(const char* ass) {
        AVSubtitleRect* r = add(SUBTITLE_ASS);
        r->ass = av_strdup(ass);
    }
    AVSubtitle* get() { return &sub_; }

private:
    AVSubtitleRect* add(AVSubtitleType type) {
        void* grown = av_realloc_array(sub_.rects, sub_.num_rects + 1, sizeof(*sub_.rects));
        sub_.rects = static_cast<AVSubtitleRect**>(grown);
        AVSubtitleRect* r = static_cast<AVSubtitleRect*>(av_mallocz(sizeof(AVSubtitleRect)));
        r->type = type;
        sub_.rects[sub_.num_rects++] = r;
        return r;
    }
    AVSubtitle sub_{};
};

uint32_t at(const Shown& s, int x, int y) {
    return s.pixels[size_t(y) * kW + size_t(x)];
}

bool blank(const Shown& s) {
    for (uint32_t v : s.pixels)
        if (v) return false;
    return true;
}

TEST(Sub2Video, BitmapsAreDrawnWhereTheySayWithTheirPalettes) {
    CanvasStream c;
    ASSERT_TRUE(c.connect());
    // Shown from 1.5 s + 250 ms.
    Subtitle sub(1500000, 250, 2000);
    // Index 1 on the first row and column, 2 elsewhere, 0 (transparent) on
    // the last row.
    sub.add_bitmap(10, 5, 6, 4, {0x00000000, kRed, kHalfBlue},
                   [](int x, int y) { return y == 3 ? 0 : (x == 0 || y == 0) ? 1 : 2; });
    sub.add_bitmap(kW - 3, kH - 2, 3, 2, {0, kRed}, [](int, int) { return 1; });  // touches both edges
    sub2video_update(c.ist(), sub.get());

    const auto shown = c.take();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].pts, 1750);
    std::vector<uint32_t> want(size_t(kW) * kH, 0);
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 6; x++) want[size_t(5 + y) * kW + size_t(10 + x)] = (x == 0 || y == 0) ? kRed : kHalfBlue;
    for (int y = kH - 2; y < kH; y++)
        for (int x = kW - 3; x < kW; x++) want[size_t(y) * kW + size_t(x)] = kRed;
    EXPECT_EQ(shown[0].pixels, want);
    EXPECT_EQ(c.ist()->sub2video.last_pts, 1750);
    EXPECT_EQ(c.ist()->sub2video.end_pts, 3500);
}

TEST(Sub2Video, RectanglesThatCannotBeDrawnAreLeftOut) {
    const struct {
        const char* name;
        int x, y, w, h;
        const char* message;  // null: drawn
    } cases[] = {
        {"left of the canvas", -1, 0, 4, 4, "sub2video: rectangle (-1 0 4 4) overflowing 64 48\n"},
        {"above the canvas", 0, -2, 4, 4, "sub2video: rectangle (0 -2 4 4) overflowing 64 48\n"},
        {"past the right edge", 61, 0, 4, 4, "sub2video: rectangle (61 0 4 4) overflowing 64 48\n"},
        {"past the bottom edge", 0, 45, 4, 4, "sub2video: rectangle (0 45 4 4) overflowing 64 48\n"},
        {"far past the right edge", 2147483600, 0, 100, 1,
         "sub2video: rectangle (2147483600 0 100 1) overflowing 64 48\n"},
        {"exactly filling the canvas", 0, 0, kW, kH, nullptr},
    };
    for (const auto& t : cases) {
        CanvasStream c;
        ASSERT_TRUE(c.connect());
        LogCapture log;
        Subtitle sub(0, 0, 1000);
        sub.add_bitmap(t.x, t.y, t.w, t.h, {0, kRed}, [](int, int) { return 1; });
        sub2video_update(c.ist(), sub.get());
        const auto shown = c.take();
        // The canvas is sent either way: the screen changes at that time.
        ASSERT_EQ(shown.size(), 1u) << t.name;
        if (t.message) {
            EXPECT_TRUE(log.contains(t.message)) << t.name << ": " << log.str();
            EXPECT_TRUE(blank(shown[0])) << t.name;
        } else {
            EXPECT_FALSE(log.contains("overflowing")) << t.name;
            EXPECT_EQ(at(shown[0], 0, 0), kRed);
            EXPECT_EQ(at(shown[0], kW - 1, kH - 1), kRed);
        }
    }
}

TEST(Sub2Video, TextIsNotDrawnButOtherBitmapsAre) {
    CanvasStream c;
    ASSERT_TRUE(c.connect());
    LogCapture log;
    Subtitle sub(0, 0, 1000);
    sub.add_text("Dialogue: 0,0:00:00.00,0:00:01.00,Default,,0,0,0,,Hello");
    sub.add_dot(1, 1);
    sub2video_update(c.ist(), sub.get());
    EXPECT_EQ(log.count("sub2video: non-bitmap subtitle\n"), 1u);
    const auto shown = c.take();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(at(shown[0], 1, 1), kRed);
    EXPECT_EQ(at(shown[0], 0, 0), 0u);
}

TEST(Sub2Video, IndicesPastThePaletteAreTransparent) {
    CanvasStream c;
    ASSERT_TRUE(c.connect());
    Subtitle sub(0, 0, 1000);
    // Two colours; index 255 has no entry.
    sub.add_bitmap(0, 0, 2, 1, {kHalfBlue, kRed}, [](int x, int) { return x == 0 ? 1 : 255; });
    sub2video_update(c.ist(), sub.get());
    const auto shown = c.take();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(at(shown[0], 0, 0), kRed);
    EXPECT_EQ(at(shown[0], 1, 0), 0u);
}

TEST(Sub2Video, HeartbeatResendsTheCanvasWhileTheGraphWaits) {
    CanvasStream c;
    ASSERT_TRUE(c.connect());
    InputStream* ist = c.ist();

    // First packet of the file: a blank canvas from the start.
    c.ask();
    sub2video_heartbeat(ist, 100);
    auto shown = c.take();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front().pts, 0);
    EXPECT_TRUE(blank(shown.front()));

    Subtitle sub(200000, 0, 500);  // 200 ms to 700 ms
    sub.add_dot(0, 0);
    sub2video_update(ist, sub.get());
    shown = c.take();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].pts, 200);

    // Nobody asked: nothing is sent.
    sub2video_heartbeat(ist, 300);
    EXPECT_TRUE(c.take().empty());

    // Asked: the same picture again, just before the packet's time.
    c.ask();
    sub2video_heartbeat(ist, 400);
    shown = c.take();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].pts, 399);
    EXPECT_EQ(at(shown[0], 0, 0), kRed);

    // A packet not later than what was sent changes nothing.
    c.ask();
    sub2video_heartbeat(ist, 399);
    sub2video_heartbeat(ist, 400);
    EXPECT_TRUE(c.take().empty());

    // Past the subtitle's end: cleared at its end (which answers the
    // request); the next packet resends the blank canvas.
    sub2video_heartbeat(ist, 900);
    shown = c.take();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].pts, 700);
    EXPECT_TRUE(blank(shown[0]));
    c.ask();
    sub2video_heartbeat(ist, 1000);
    shown = c.take();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].pts, 999);
    EXPECT_TRUE(blank(shown[0]));

    // Packets without a time are passed over.
    c.ask();
    sub2video_heartbeat(ist, AV_NOPTS_VALUE);
    EXPECT_TRUE(c.take().empty());
}

TEST(Sub2Video, EndOfInputClearsOnlyASubtitleWithAnEnd) {
    {
        CanvasStream c;
        ASSERT_TRUE(c.connect());
        Subtitle sub(1000000, 0, 400);
        sub.add_dot(0, 0);
        sub2video_update(c.ist(), sub.get());
        sub2video_flush(c.ist());
        const auto shown = c.take();
        ASSERT_EQ(shown.size(), 2u);
        EXPECT_EQ(shown[1].pts, 1400);
        EXPECT_TRUE(blank(shown[1]));
    }
    {
        // The largest display time means "until the next subtitle": no end
        // to clear at, neither at the end of input nor by the heartbeat.
        CanvasStream c;
        ASSERT_TRUE(c.connect());
        Subtitle sub(1000000, 0, UINT32_MAX);
        sub.add_dot(0, 0);
        sub2video_update(c.ist(), sub.get());
        EXPECT_EQ(c.ist()->sub2video.end_pts, INT64_MAX);
        c.ask();
        sub2video_heartbeat(c.ist(), 100000000);  // a day later
        sub2video_flush(c.ist());
        const auto shown = c.take();
        ASSERT_EQ(shown.size(), 2u);
        EXPECT_EQ(shown[1].pts, 99999999);
        EXPECT_EQ(at(shown[1], 0, 0), kRed);
    }
}

TEST(Sub2Video, CanvasThatCannotBeAllocatedIsReported) {
    // Too large for a picture buffer; no graph takes it.
    CanvasStream c(100000, 100000);
    LogCapture log;
    Subtitle sub(0, 0, 1000);
    sub.add_dot(0, 0);
    sub2video_update(c.ist(), sub.get());
    EXPECT_EQ(log.count("Impossible to get a blank canvas.\n"), 1u);
    EXPECT_EQ(c.ist()->sub2video.frame->data[0], nullptr);
    // The heartbeat tries again, and sends nothing.
    sub2video_heartbeat(c.ist(), 5000);
    EXPECT_EQ(log.count("Impossible to get a blank canvas.\n"), 2u);
}

TEST(Sub2Video, StreamsWithoutACanvasAreLeftAlone) {
    CanvasStream c;
    av_frame_free(&c.ist()->sub2video.frame);
    Subtitle sub(0, 0, 1000);
    sub.add_text("x");
    LogCapture log;
    sub2video_update(c.ist(), sub.get());
    sub2video_heartbeat(c.ist(), 1000);
    sub2video_flush(c.ist());
    EXPECT_FALSE(log.contains("sub2video"));
}

}  // namespace
