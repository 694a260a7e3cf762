// Frames drawn per second by the render view: the sphere of a 3840 x 1920
// panorama at 1280 x 720 and 1920 x 1080, with the picture uploaded once
// (a photo) and with a new BGRA frame uploaded every frame (a video), drawn
// with whatever OpenGL the display offers (Mesa's llvmpipe under Xvfb).
// Run through bench/render/run.sh.
#include "app/player/pixel_buffer.h"
#include "app/render/gl_render_view.h"
#include "app/render/projection.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>

#include <benchmark/benchmark.h>

#include <clocale>
#include <sys/resource.h>
#include <algorithm>
#include <cstring>

namespace {

constexpr int kPanoramaWidth = 3840;
constexpr int kPanoramaHeight = 1920;

// Hands the view a new video frame in onRendering(), as the viewer does.
class FrameFeeder final : public OnGLRenderDelegate {
public:
    explicit FrameFeeder(bool video) : video_(video) {}
    GLRenderView* view = nullptr;
    void dragInMediaFile(const std::vector<CommonMediaRef>&) override {}
    void onGLModelChange(int64_t) override {}
    void onSingleTouch() override {}
    void onGrapFrame(const uint8_t*, float, float) override {}
    void onRendering() override {
        if (!video_) return;
        PixelBufferRef frame = pool_.take(kPanoramaWidth, kPanoramaHeight);
        // A new picture each frame: one byte changes, as a decoder would write it.
        frame->data()[0] = uint8_t(++count_);
        view->displayPixelBuffer(std::move(frame));
    }

private:
    bool video_;
    PixelBufferPool pool_{4};
    int count_ = 0;
};

// Processor time of the whole process (every thread) so far, in seconds.
double process_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

QImage panorama() {
    QImage image(kPanoramaWidth, kPanoramaHeight, QImage::Format_RGBA8888);
    for (int y = 0; y < kPanoramaHeight; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(image.scanLine(y));
        for (int x = 0; x < kPanoramaWidth; ++x) row[x] = 0xff000000u | uint32_t((x * 7) ^ (y * 3)) * 2654435761u >> 8;
    }
    return image;
}

void frames(benchmark::State& state, bool video) {
    const int width = int(state.range(0)), height = int(state.range(1)), samples = int(state.range(2));
    auto link = std::make_unique<platform::ManualDisplayLink>();
    platform::ManualDisplayLink* manual = link.get();
    FrameFeeder feeder(video);
    GLRenderView view(std::move(link), std::make_unique<platform::RecordingSoundEffect>());
    feeder.view = &view;
    view.setFrameSamples(samples);
    view.setRenderDelegate(&feeder);
    view.resize(width, height);
    view.show();
    QElapsedTimer wait;
    wait.start();
    while (!view.isExposed() && wait.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (!view.isExposed()) {
        state.SkipWithError("the window was not shown");
        return;
    }
    view.updateDoubleFishModel(nullptr, nullptr, kPanoramaWidth, kPanoramaHeight);
    view.setGLMode(kModeSphere);
    if (!video) view.setupTextureWithImage(panorama());
    view.setIsReadyToDraw(true);
    for (int n = 0; n < 3; ++n) manual->tick();   // set-up, upload, first frames
    ShapeModel* sphere = view.model(kModeSphere);
    const double cpuStart = process_cpu_seconds();
    for (auto _ : state) {
        sphere->turnCamera(0.5, 0.0);   // a slow pan
        manual->tick();
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    // Processor time a frame costs over all threads (the renderer's workers
    // included): what the frame rate is bound by when other work competes.
    state.counters["cpu_ms_per_frame"] =
        1000.0 * (process_cpu_seconds() - cpuStart) / double(std::max<int64_t>(1, state.iterations()));
    state.counters["samples"] = view.frameSamples();
    view.setRenderDelegate(nullptr);
}

void BM_SpherePhoto(benchmark::State& state) { frames(state, false); }
void BM_SphereVideo(benchmark::State& state) { frames(state, true); }

// Arguments: width, height, samples (-1: the renderer's default, none on a
// software rasteriser; 4: the multisampling of graphics hardware).
void sizes(benchmark::internal::Benchmark* b) {
    for (int samples : {-1, 4})
        for (auto [w, h] : {std::pair{1280, 720}, std::pair{1920, 1080}}) b->Args({w, h, samples});
    b->ArgNames({"w", "h", "samples"})->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
}
BENCHMARK(BM_SpherePhoto)->Apply(sizes);
BENCHMARK(BM_SphereVideo)->Apply(sizes);

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
