// Opening inputs and outputs in process: the input records against ffprobe,
// the seek pull-back for B-frames, the output streams and encoder options of
// the application's vectors, the filter graph chains, concat lists and the
// output failures. Fixtures are drawn by ffmpeg's lavfi sources.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/io/ffmpeg_filter.h"
#include "engine/io/input_file.h"
#include "engine/io/output_file.h"
#include "engine/options/cmdutils.h"
#include "engine/options/ffmpeg_opt.h"
#include "engine/run/ffmpeg_cleanup.h"
#include "engine/run/run_state.h"
#include "engine/transcode.h"
#include "tests/support/engine_log_capture.h"
#include "tests/support/test_support.h"

extern "C" {
#include <libavutil/opt.h>
}

namespace {

using engine_test::LogCapture;
using testing_support::run;
using testing_support::TempDir;

// Fixtures shared by the tests of this program, made once.
class Fixtures {
public:
    // Function-local static, so the fixtures are built once per process on the first call. Every
    // later test sees the same directory and the same success flag, so one failed build fails all
    // tests that need it.
    static Fixtures& get() {
        static Fixtures f;
        return f;
    }
    // Only joins the name onto the shared temporary directory; it does not check that the file
    // exists.
    std::string path(const std::string& name) const { return dir_.file(name); }
    bool have_tools() const { return have_tools_; }
    bool ok() const { return ok_; }
    const std::string& failure() const { return failure_; }

private:
    // Without both tools nothing is built and ok_ stays false, which SetUp turns into a skip. The
    // order matters: the .mkv files are remuxed from the .mp4 files made before them.
    Fixtures() {
        have_tools_ = testing_support::have_program("ffmpeg") && testing_support::have_program("ffprobe");
        ok_ = have_tools_;
        if (!ok_) return;
        // Three seconds at 30 fps with -g 30 puts key frames at 0, 1 and 2 s, which the seek test
        // relies on.
        const std::string v = "testsrc2=size=320x240:rate=30:duration=3";
        const std::string a = "sine=frequency=440:sample_rate=48000:duration=3";
        make({"-f", "lavfi", "-i", v, "-f", "lavfi", "-i", a, "-c:v", "libx264", "-bf", "2", "-g",
              "30", "-c:a", "aac", "-ac", "2", "-shortest", path("bframes.mp4")});
        make({"-f", "lavfi", "-i", v, "-c:v", "libx264", "-bf", "0", "-g", "30", path("nob.mp4")});
        // Stream copy keeps the B-frames. -an leaves bframes.mkv with video only.
        make({"-i", path("bframes.mp4"), "-c", "copy", "-an", path("bframes.mkv")});
        make({"-i", path("nob.mp4"), "-c", "copy", path("nob.mkv")});
        // A rotation tag given to a stream copy becomes the track's display matrix.
        for (const char* deg : {"90", "180", "270"})
            make({"-i", path("nob.mp4"), "-c", "copy", "-metadata:s:v:0", std::string("rotate=") + deg,
                  path(std::string("rot") + deg + ".mp4")});
        // The second stream (384x192) is larger than the first (192x96), so automatic selection is
        // expected to pick source stream 1.
        make({"-f", "lavfi", "-i", "testsrc2=size=192x96:rate=30:duration=2", "-f", "lavfi", "-i",
              "testsrc2=size=384x192:rate=30:duration=2", "-map", "0", "-map", "1", "-c:v", "libx264",
              path("twovideo.mp4")});
    }
    // Prepends quiet logging and -y so reruns overwrite. After the first failure every later call
    // is a no-op, and failure_ keeps that command's output path and stderr.
    void make(std::vector<std::string> args) {
        if (!ok_) return;
        args.insert(args.begin(), {"ffmpeg", "-v", "error", "-y"});
        const testing_support::CommandResult r = run(args);
        ok_ = r.status == 0;
        if (!ok_) failure_ = args.back() + ": " + r.err;
    }
    // Lives as long as the static instance, so the fixture files last the whole process.
    TempDir dir_;
    bool have_tools_ = false;
    bool ok_ = false;
    std::string failure_;
};

// One run's parse and opening, cleaned up like a run.
struct Opened {
    // Return value of ffmpeg_parse_options: 0 on success, a negative or TC_ERR code otherwise.
    int ret = 0;
    // The engine keeps files and streams in globals, so they are reset before each parse.
    // output_duration starts at -1 so a test can see whether the parse set it.
    explicit Opened(std::vector<std::string> words) {
        run_state_reset();
        output_duration = -1.0f;
        for (auto& w : words) args.push_back(w);
        // argv points into the strings held in args, so args must not change after this. The
        // trailing nullptr ends the list as in a C main.
        for (auto& s : args) argv.push_back(s.data());
        argv.push_back(nullptr);
        ret = ffmpeg_parse_options(int(args.size()), argv.data());
    }
    // Each run frees the engine's globals on scope exit. Copying is deleted because two copies
    // would each run the cleanup.
    ~Opened() { ffmpeg_cleanup(0); }
    Opened(const Opened&) = delete;
    Opened& operator=(const Opened&) = delete;
    std::vector<std::string> args;
    std::vector<char*> argv;
};

// Collects entries into a std::map so the text is sorted by key, whatever the order of insertion.
// With AV_DICT_IGNORE_SUFFIX the empty key matches every entry. For example {refs=2, b=10000k}
// gives "b=10000k,refs=2", and an empty or null dictionary gives "".
std::string dict_text(AVDictionary* d) {
    std::map<std::string, std::string> sorted;
    const AVDictionaryEntry* e = nullptr;
    while ((e = av_dict_get(d, "", e, AV_DICT_IGNORE_SUFFIX))) sorted[e->key] = e->value;
    std::string s;
    for (auto& [k, v] : sorted) s += (s.empty() ? "" : ",") + k + "=" + v;
    return s;
}

class OpenFiles : public ::testing::Test {
protected:
    // Missing tools mean a skip. Tools present but a fixture not built is a failure. Logging is
    // limited to errors for the library calls.
    void SetUp() override {
        if (!Fixtures::get().have_tools()) GTEST_SKIP() << "ffmpeg and ffprobe are needed for the fixtures";
        // With the tools there, a fixture that could not be made is a failure.
        ASSERT_TRUE(Fixtures::get().ok()) << Fixtures::get().failure();
        av_log_set_level(AV_LOG_ERROR);
    }
    std::string fx(const std::string& name) { return Fixtures::get().path(name); }
    // A fresh output directory for each test, separate from the shared fixtures.
    TempDir out_;
};

// ---- inputs ---------------------------------------------------------------------

TEST_F(OpenFiles, InputRecordsAgreeWithFfprobe) {
    for (const char* name : {"bframes.mp4", "twovideo.mp4", "nob.mp4"}) {
        Opened o({"ffmpeg", "-i", fx(name), "-f", "null", "-"});
        ASSERT_EQ(o.ret, 0) << name;
        // Exactly one file, because Opened reset the globals before parsing.
        ASSERT_EQ(nb_input_files, 1);
        InputFile* f = input_files[0];
        std::string ours;
        for (int i = 0; i < f->nb_streams; i++) {
            // ist_index is the file's first slot in the global input_streams array, so stream i of
            // the file sits at ist_index + i.
            InputStream* ist = input_streams[f->ist_index + i];
            const AVCodecParameters* par = ist->st->codecpar;
            // Builds one CSV line per stream in the same field order ffprobe uses below, so the
            // two texts can be compared whole.
            ours += std::to_string(ist->st->index) + "," + avcodec_get_name(par->codec_id) + "," +
                    av_get_media_type_string(par->codec_type);
            if (par->codec_type == AVMEDIA_TYPE_VIDEO)
                ours += "," + std::to_string(ist->dec_ctx->width) + "," + std::to_string(ist->dec_ctx->height);
            else
                ours += "," + std::to_string(ist->dec_ctx->sample_rate) + "," +
                        std::to_string(ist->dec_ctx->ch_layout.nb_channels);
            ours += "\n";
            EXPECT_EQ(ist->file_index, 0);
            EXPECT_NE(ist->dec, nullptr);
            // Only the denominators are compared: the decoder's packet time base must use the
            // stream's time scale.
            EXPECT_EQ(ist->dec_ctx->pkt_timebase.den, ist->st->time_base.den);
        }
        const auto probe = run({"ffprobe", "-v", "error", "-show_entries",
                                "stream=index,codec_name,codec_type,width,height,sample_rate,channels",
                                "-of", "csv=p=0", fx(name)});
        // ffprobe prints video as index,name,type,width,height and audio as
        // index,name,type,sample_rate,channels.
        EXPECT_EQ(ours, probe.out) << name;
        const auto dur = run({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                              "csv=p=0", fx(name)});
        // The parse sets output_duration from the input's container duration. It must match
        // ffprobe within 10 ms.
        EXPECT_NEAR(output_duration, std::stod(dur.out), 0.01) << name;
    }
}

// The first packet read after the seek shows where it landed: in a format
// that does not seek by presentation time, a file with B-frames is sought
// 0.13 s before the start, so with a key frame every second a start of 1 s
// lands on the key frame at 0. MP4 seeks by presentation time in these
// libraries and gets the start unchanged.
double first_video_packet_time(AVFormatContext* ic) {
    // Sets every stream to default discard so all packets are read. Reading continues from
    // wherever the open's seek left the file. Returns -1 when no video packet is found.
    for (unsigned i = 0; i < ic->nb_streams; i++) ic->streams[i]->discard = AVDISCARD_DEFAULT;
    AVPacket* pkt = av_packet_alloc();
    double t = -1;
    while (av_read_frame(ic, pkt) >= 0) {
        const AVStream* st = ic->streams[pkt->stream_index];
        const bool video = st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
        // Converts pts to seconds. For example pts 30 in a 1/30 time base gives 1.0 s.
        if (video) t = pkt->pts * av_q2d(st->time_base);
        av_packet_unref(pkt);
        // Audio packets read before the first video packet are released and skipped.
        if (video) break;
    }
    av_packet_free(&pkt);
    return t;
}

// Only bframes.mkv is expected to land at 0; the files without B-frames and the MP4 files keep the
// 1 s start.
TEST_F(OpenFiles, SeekPullsBackForBFrames) {
    const struct {
        const char* file;
        double landing;
    } cases[] = {{"bframes.mkv", 0.0}, {"nob.mkv", 1.0}, {"bframes.mp4", 1.0}, {"nob.mp4", 1.0}};
    for (const auto& c : cases) {
        Opened o({"ffmpeg", "-ss", "00:00:01", "-i", fx(c.file), "-f", "null", "-"});
        ASSERT_EQ(o.ret, 0) << c.file;
        // The offset is in microseconds: -1000000 shifts timestamps back by the requested 1 s
        // start, wherever the seek actually landed.
        EXPECT_EQ(input_files[0]->ts_offset, -1000000) << c.file;
        EXPECT_NEAR(first_video_packet_time(input_files[0]->ctx), c.landing, 0.01) << c.file;
    }
}

// First the default -1 is replaced by the input's 3 s. Then a preset 100 is brought down to the
// input's 3 s. The second block parses by hand because Opened would reset output_duration to -1,
// so it also calls ffmpeg_cleanup itself.
TEST_F(OpenFiles, DurationClampFollowsTheInput) {
    {
        Opened o({"ffmpeg", "-i", fx("bframes.mp4"), "-f", "null", "-"});
        EXPECT_NEAR(output_duration, 3.0, 0.05);
    }
    {
        run_state_reset();
        output_duration = 100;
        std::vector<std::string> w = {"ffmpeg", "-i", fx("bframes.mp4"), "-f", "null", "-"};
        std::vector<char*> argv;
        for (auto& s : w) argv.push_back(s.data());
        ASSERT_EQ(ffmpeg_parse_options(int(w.size()), argv.data()), 0);
        EXPECT_NEAR(output_duration, 3.0, 0.05);
        ffmpeg_cleanup(0);
    }
}

// A missing input gives -1, appends no InputFile, and logs both the system error and the engine's
// summary line.
TEST_F(OpenFiles, UnreadableInputFailsWithNothingAppended) {
    LogCapture log;
    Opened o({"ffmpeg", "-i", out_.file("missing.mp4"), "-f", "null", "-"});
    EXPECT_EQ(o.ret, -1);
    EXPECT_EQ(nb_input_files, 0);
    EXPECT_TRUE(log.contains("missing.mp4: No such file or directory"));
    EXPECT_TRUE(log.contains("Error opening input files: "));
}

// ---- outputs of the application's vectors ---------------------------------------

struct OutputCase {
    // Test name, also used by PrintTo and by the instantiation's name generator.
    const char* name;
    std::vector<std::string> parts;
    const char* video;   // encoder name, or "copy"
    const char* vopts;   // encoder options of the video stream
    int rate;            // output frame rate, 0 when none
};

// Names the case in test output (gtest would print its bytes).
void PrintTo(const OutputCase& c, std::ostream* os) {
    *os << c.name;
}

// Combines the tool checks of OpenFiles with one OutputCase per instance.
class AppOutputs : public OpenFiles, public ::testing::WithParamInterface<OutputCase> {};

TEST_P(AppOutputs, StreamsEncodersAndOptions) {
    const auto& c = GetParam();
    std::vector<std::string> v = {"-d", "-ss", "00:00:01", "-t", "00:00:01", "-i", fx("bframes.mp4")};
    v.insert(v.end(), c.parts.begin(), c.parts.end());
    v.push_back(out_.file("out.mp4"));
    Opened o(v);
    ASSERT_EQ(o.ret, 0);
    ASSERT_EQ(nb_output_files, 1);
    // Video comes first and audio second, following the stream order of bframes.mp4.
    ASSERT_EQ(nb_output_streams, 2);
    OutputStream* video = output_streams[0];
    OutputStream* audio = output_streams[1];
    EXPECT_EQ(video->st->codecpar->codec_type, AVMEDIA_TYPE_VIDEO);
    EXPECT_EQ(audio->st->codecpar->codec_type, AVMEDIA_TYPE_AUDIO);
    EXPECT_EQ(video->source_index, 0);
    EXPECT_EQ(audio->source_index, 1);
    if (std::string(c.video) == "copy") {
        EXPECT_EQ(video->stream_copy, 1);
        EXPECT_EQ(video->enc, nullptr);
        EXPECT_EQ(video->encoding_needed, 0);
        EXPECT_EQ(audio->stream_copy, 1);
        // A pure stream copy needs no decoder for the video input.
        EXPECT_EQ(input_streams[0]->decoding_needed, 0);
    } else {
        ASSERT_NE(video->enc, nullptr);
        EXPECT_STREQ(video->enc->name, c.video);
        ASSERT_NE(audio->enc, nullptr);
        EXPECT_STREQ(audio->enc->name, "aac");
        EXPECT_EQ(video->encoding_needed, 1);
        // Only the lowest bit of decoding_needed is checked.
        EXPECT_EQ(input_streams[0]->decoding_needed & 1, 1);
        EXPECT_EQ(input_streams[1]->decoding_needed & 1, 1);
        // Options are compared as sorted text. For example the medium case gives -b:v, -profile:v,
        // -preset, -refs and -bf as b, profile, preset, refs and bf, in key order.
        EXPECT_EQ(dict_text(video->encoder_opts), c.vopts);
        // No -vf or -af was given, so the default pass-through filters are expected.
        EXPECT_STREQ(video->avfilter, "null");
        EXPECT_STREQ(audio->avfilter, "anull");
    }
    // 15 only where -r 15 was given; 0 means no frame rate was set for the output.
    EXPECT_EQ(video->frame_rate.num, c.rate);
    // -ss and -t are stored on the input file in microseconds, so the output itself has no time
    // limit.
    EXPECT_EQ(input_files[0]->start_time, 1000000);
    EXPECT_EQ(input_files[0]->recording_time, 1000000);
    EXPECT_EQ(output_files[0]->recording_time, INT64_MAX);
    // The global metadata comes from the input, without the creation time.
    EXPECT_EQ(av_dict_get(output_files[0]->ctx->metadata, "creation_time", nullptr, 0), nullptr);
    EXPECT_NE(av_dict_get(output_files[0]->ctx->metadata, "major_brand", nullptr, 0), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Engine, AppOutputs,
    ::testing::Values(
        OutputCase{"copy", {"-c", "copy"}, "copy", "", 0},
        OutputCase{"high", {"-b:v", "20000k"}, "libx264", "b=20000k", 0},
        OutputCase{"medium",
                   {"-b:v", "10000k", "-profile:v", "main", "-preset", "veryfast", "-refs", "2", "-bf", "1"},
                   "libx264", "b=10000k,bf=1,preset=veryfast,profile=main,refs=2", 0},
        OutputCase{"low",
                   {"-b:v", "4096k", "-r", "15", "-profile:v", "main", "-preset", "veryfast", "-refs",
                    "1", "-bf", "0"},
                   "libx264", "b=4096k,bf=0,preset=veryfast,profile=main,refs=1", 15}),
    [](const auto& info) { return std::string(info.param.name); });

// Default mapping picks one video stream: the 384x192 one at source index 1.
TEST_F(OpenFiles, BestVideoStreamIsTheLargest) {
    Opened o({"ffmpeg", "-i", fx("twovideo.mp4"), "-c", "copy", out_.file("out.mp4")});
    ASSERT_EQ(o.ret, 0);
    ASSERT_EQ(nb_output_streams, 1);
    EXPECT_EQ(output_streams[0]->source_index, 1);
}

// ---- filter graphs -----------------------------------------------------------------

// The filter names from a buffer source to its sink; a transpose shows its
// direction (1 clockwise, 2 counter-clockwise).
std::string chain_of(AVFilterContext* source) {
    std::string s;
    // Follows each filter's first output link to its destination and stops at a filter with no
    // outputs, the sink. Any branch past the first output is ignored.
    for (AVFilterContext* f = source; f;) {
        s += (s.empty() ? "" : ",") + std::string(f->filter->name);
        int64_t dir = 0;
        // A failed read of dir just leaves the direction out.
        if (!strcmp(f->filter->name, "transpose") && av_opt_get_int(f, "dir", AV_OPT_SEARCH_CHILDREN, &dir) >= 0)
            s += "(" + std::to_string(dir) + ")";
        f = f->nb_outputs ? f->outputs[0]->dst : nullptr;
    }
    return s;
}

// Builds and configures a simple graph for each output stream from its source input stream, and
// records the chain as text while Opened is still alive. A graph that fails to configure is
// reported as a test failure and left out, so the list can be shorter than the number of streams.
std::vector<std::string> encoding_chains(const std::vector<std::string>& args) {
    std::vector<std::string> chains;
    Opened o(args);
    EXPECT_EQ(o.ret, 0);
    for (int i = 0; i < nb_output_streams; i++) {
        OutputStream* ost = output_streams[i];
        FilterGraph* fg = init_simple_filtergraph(input_streams[ost->source_index], ost);
        EXPECT_NE(fg, nullptr);
        const int r = configure_filtergraph(fg);
        EXPECT_EQ(r, 0);
        if (r == 0) chains.push_back(chain_of(fg->inputs[0]->filter));
    }
    return chains;
}

TEST_F(OpenFiles, EncodingRunGraphsHoldTheExpectedChain) {
    const auto chains = encoding_chains({"ffmpeg", "-ss", "00:00:01", "-t", "00:00:01", "-i",
                                         fx("bframes.mp4"), "-b:v", "10000k", out_.file("out.mp4")});
    ASSERT_EQ(chains.size(), 2u);
    // trim and atrim come from the -ss/-t window, null and anull are the default filters, and
    // format and aformat come just before the sinks.
    EXPECT_EQ(chains[0], "buffer,trim,null,format,buffersink");
    EXPECT_EQ(chains[1], "abuffer,atrim,anull,aformat,abuffersink");
}

TEST_F(OpenFiles, RotationFiltersFollowTheDisplayMatrix) {
    // The directions the ffmpeg tool chooses for the same files.
    const std::map<std::string, std::string> want = {
        {"rot90.mp4", "buffer,transpose(2),null,format,buffersink"},
        {"rot180.mp4", "buffer,hflip,vflip,null,format,buffersink"},
        {"rot270.mp4", "buffer,transpose(1),null,format,buffersink"}};
    for (const auto& [file, chain] : want) {
        const auto chains = encoding_chains({"ffmpeg", "-i", fx(file), out_.file("out.mp4")});
        ASSERT_EQ(chains.size(), 1u) << file;
        EXPECT_EQ(chains[0], chain) << file;
        // The ffmpeg tool run at verbose level logs " dir:" followed by the direction digit of its
        // transpose.
        const auto peer = run({"ffmpeg", "-v", "verbose", "-i", fx(file), "-frames:v", "1", "-f", "null", "-"});
        // The peer names the direction of its transpose (its flips log nothing).
        const size_t dir = peer.err.find(" dir:");
        if (chain.find("transpose") != std::string::npos) {
            ASSERT_NE(dir, std::string::npos) << file;
            // Takes the one character after the five-character " dir:" and expects it in
            // parentheses in the chain.
            EXPECT_NE(chain.find("(" + peer.err.substr(dir + 5, 1) + ")"), std::string::npos) << file;
        }
    }
    // With autorotation off the display matrix adds no filters.
    const auto off = encoding_chains({"ffmpeg", "-autorotate", "0", "-i", fx("rot90.mp4"), out_.file("o.mp4")});
    ASSERT_EQ(off.size(), 1u);
    EXPECT_EQ(off[0], "buffer,null,format,buffersink");
}

// The parse succeeds because filters are only looked up when the graph is configured, and then
// scale is missing from the build.
TEST_F(OpenFiles, FiltersOutsideTheBuildFail) {
    LogCapture log;
    av_log_set_level(AV_LOG_ERROR);
    Opened o({"ffmpeg", "-i", fx("bframes.mp4"), "-vf", "scale=100:50", "-an", out_.file("out.mp4")});
    ASSERT_EQ(o.ret, 0);
    FilterGraph* fg = init_simple_filtergraph(input_streams[0], output_streams[0]);
    ASSERT_NE(fg, nullptr);
    EXPECT_EQ(configure_filtergraph(fg), AVERROR_FILTER_NOT_FOUND);
    EXPECT_TRUE(log.contains("Filter 'scale' is not available."));
}

// ---- concat lists ------------------------------------------------------------------

TEST_F(OpenFiles, ConcatListWithAQuoteIsReadFully) {
    // The apostrophe in the directory name exercises the list's quoting.
    const std::string dir = out_.file("it's here");
    std::filesystem::create_directories(dir);
    std::string list;
    for (int i = 0; i < 3; i++) {
        const std::string clip = dir + "/clip" + std::to_string(i) + ".mp4";
        ASSERT_EQ(run({"ffmpeg", "-v", "error", "-y", "-i", fx("bframes.mp4"), "-t", "1", "-c", "copy", clip}).status, 0);
        // The list's quoting: a quote inside the path is written '\''.
        std::string quoted;
        // Each quote becomes '\'': close the quote, add an escaped quote, reopen. For example it's
        // becomes it'\''s.
        for (char ch : clip) quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
        list += "file '" + quoted + "'\n";
    }
    testing_support::write_file(out_.file("filelist.txt"), list);

    Opened o({"ffmpeg", "-f", "concat", "-i", out_.file("filelist.txt"), "-c", "copy", out_.file("temp.mp4")});
    ASSERT_EQ(o.ret, 0);
    // The list's duration is unknown when it is opened: no garbage duration
    // for the progress report.
    EXPECT_EQ(input_files[0]->ctx->duration, AV_NOPTS_VALUE);
    // Still the -1 Opened set, since the list had no duration to take.
    EXPECT_FLOAT_EQ(output_duration, -1.0f);
    AVFormatContext* ic = input_files[0]->ctx;
    for (unsigned i = 0; i < ic->nb_streams; i++) ic->streams[i]->discard = AVDISCARD_DEFAULT;
    std::map<int, int> counts;
    AVPacket* pkt = av_packet_alloc();
    // Reads every packet across all three clips and counts them per stream.
    while (av_read_frame(ic, pkt) >= 0) {
        counts[pkt->stream_index]++;
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    // -safe 0 lets ffprobe accept the absolute paths. -count_packets prints one count per stream,
    // in stream order.
    const auto probe = run({"ffprobe", "-v", "error", "-f", "concat", "-safe", "0", "-count_packets",
                            "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0",
                            out_.file("filelist.txt")});
    std::istringstream in(probe.out);
    for (int idx = 0; idx < 2; idx++) {
        // Starts at -1 so a missing line from ffprobe cannot pass as a count.
        int n = -1;
        in >> n;
        EXPECT_EQ(counts[idx], n) << "stream " << idx;
        EXPECT_GT(n, 0);
    }
}

// ---- output failures ----------------------------------------------------------------

TEST_F(OpenFiles, OutputThatCannotBeOpenedGivesItsOwnCode) {
    LogCapture log;
    const std::string blocker = out_.file("not-a-folder");
    // A regular file standing where a directory is needed, so blocker/out.mp4 cannot be created.
    testing_support::write_file(blocker, std::string("x"));
    Opened o({"ffmpeg", "-i", fx("bframes.mp4"), "-c", "copy", blocker + "/out.mp4"});
    EXPECT_EQ(o.ret, TC_ERR_OUTPUT_OPEN);
    EXPECT_TRUE(log.contains("Error opening output files: ret = -1013\n"));
    EXPECT_FALSE(std::filesystem::exists(blocker + "/out.mp4"));
}

TEST_F(OpenFiles, NoOverwriteKeepsAnExistingFile) {
    const std::string existing = out_.file("keep.mp4");
    testing_support::write_file(existing, std::string("precious"));
    // The global is saved and restored so later tests keep the default. The inner scope runs the
    // cleanup before the restore.
    const int saved = no_file_overwrite;
    no_file_overwrite = 1;
    {
        Opened o({"ffmpeg", "-i", fx("bframes.mp4"), "-c", "copy", existing});
        EXPECT_EQ(o.ret, -1);
    }
    no_file_overwrite = saved;
    const auto bytes = testing_support::read_file(existing);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "precious");
}

TEST_F(OpenFiles, ShortQuantiserMatrixFails) {
    LogCapture log;
    // Three coefficients are given where a full matrix is needed, so parsing stops at coefficient
    // 3.
    Opened o({"ffmpeg", "-i", fx("bframes.mp4"), "-c:v", "mpeg2video", "-intra_matrix", "8,16,19",
              "-an", out_.file("out.mpg")});
    EXPECT_EQ(o.ret, -1);
    EXPECT_TRUE(log.contains("Syntax error in matrix \"8,16,19\" at coeff 3"));
}

TEST_F(OpenFiles, ConcatListsReachPlainFilesOnly) {
    LogCapture log;
    testing_support::write_file(out_.file("list.txt"),
                                "file '" + fx("nob.mp4") + "'\nfile 'data:text/plain,hello'\n");
    {
        // The first entry is a plain file, and opening this list succeeds.
        Opened o({"ffmpeg", "-f", "concat", "-i", out_.file("list.txt"), "-c", "copy", out_.file("a.mp4")});
        EXPECT_EQ(o.ret, 0);
    }
    testing_support::write_file(out_.file("list2.txt"), std::string("file 'data:text/plain,hello'\n"));
    // With only the data: entry, the open fails on the protocol whitelist.
    Opened o({"ffmpeg", "-f", "concat", "-i", out_.file("list2.txt"), "-c", "copy", out_.file("b.mp4")});
    EXPECT_EQ(o.ret, -1);
    EXPECT_TRUE(log.contains("not on whitelist 'file'")) << log.str();
}

TEST_F(OpenFiles, FdkAacNameResolvesToTheNativeEncoder) {
    LogCapture log;
    // Warnings are captured here, because the substitution is reported at warning level.
    av_log_set_level(AV_LOG_WARNING);
    Opened o({"ffmpeg", "-i", fx("bframes.mp4"), "-c:v", "copy", "-c:a", "libfdk_aac", out_.file("out.mp4")});
    ASSERT_EQ(o.ret, 0);
    ASSERT_EQ(nb_output_streams, 2);
    ASSERT_NE(output_streams[1]->enc, nullptr);
    EXPECT_STREQ(output_streams[1]->enc->name, "aac");
    EXPECT_TRUE(log.contains("libfdk_aac"));
}

TEST_F(OpenFiles, InvalidMetadataMapsFailTheOutput) {
    LogCapture log;
    // Three invalid specifiers, each expected to fail the parse.
    for (const char* rule : {"0:s:9", "0:c:3", "0:x"}) {
        Opened o({"ffmpeg", "-i", fx("bframes.mp4"), "-c", "copy", "-map_metadata", rule, out_.file("out.mp4")});
        EXPECT_EQ(o.ret, -1) << rule;
    }
    // -1 maps no input metadata and title=x is added. The empty major_brand value leaves no
    // major_brand entry, so only the title remains.
    Opened ok({"ffmpeg", "-i", fx("bframes.mp4"), "-c", "copy", "-map_metadata", "-1", "-metadata",
               "title=x", "-metadata", "major_brand=", out_.file("out.mp4")});
    ASSERT_EQ(ok.ret, 0);
    EXPECT_EQ(dict_text(output_files[0]->ctx->metadata), "title=x");
}

TEST_F(OpenFiles, AttachmentDumpUsesOnlyTheTagsBaseName) {
    const std::string mkv = out_.file("attached.mkv");
    testing_support::write_file(out_.file("font.ttf"), std::string("font bytes"));
    // The filename tag tries to climb two directories above the working directory.
    ASSERT_EQ(run({"ffmpeg", "-v", "error", "-y", "-i", fx("nob.mp4"), "-c", "copy", "-attach",
                   out_.file("font.ttf"), "-metadata:s:t", "mimetype=application/x-truetype-font",
                   "-metadata:s:t", "filename=../../escape.ttf", mkv})
                  .status,
              0);
    const auto cwd = std::filesystem::current_path();
    const std::string work = out_.file("work");
    std::filesystem::create_directories(work);
    // The dump writes into the current directory, so the work directory is switched in for the run
    // and restored after Opened has cleaned up.
    std::filesystem::current_path(work);
    {
        // An empty dump filename makes the attachment's filename tag the name used.
        Opened o({"ffmpeg", "-dump_attachment:t", "", "-i", mkv, "-f", "null", "-"});
        EXPECT_EQ(o.ret, 0);
    }
    std::filesystem::current_path(cwd);
    // Only the base name of the tag was used: the file sits in work and not two levels up.
    EXPECT_TRUE(std::filesystem::exists(work + "/escape.ttf"));
    EXPECT_FALSE(std::filesystem::exists(out_.file("escape.ttf")));
    const auto bytes = testing_support::read_file(work + "/escape.ttf");
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "font bytes");
}

TEST_F(OpenFiles, ThreeRunsLeaveNothingBehind) {
    for (int i = 0; i < 3; i++) {
        Opened o({"ffmpeg", "-ss", "1", "-i", fx("bframes.mp4"), "-b:v", "1M", "-metadata", "title=x",
                  out_.file("out.mp4")});
        EXPECT_EQ(o.ret, 0);
    }
    // The cleanup leaves the counts of the last run (video and audio) until the next reset.
    EXPECT_EQ(nb_input_streams, 2);  // counts stay until the next run resets them
    run_state_reset();
    EXPECT_EQ(input_files, nullptr);
}

}  // namespace
