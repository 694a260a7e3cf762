// Movies made by ffmpeg, read by mp4-dump and judged by ffprobe: codecs,
// sizes, rates, every sample's size, time (ms) and key flag, rotation and
// language. Edit lists are ignored on both sides, as the reader times
// samples by their decoding and composition tables.
#include <gtest/gtest.h>

#include <cstdlib>

#include "peer_probe.h"
#include "tests/support/test_support.h"

using peer::DumpTrack;
using peer::Fields;
using testing_support::TempDir;

namespace {

// Synthetic lavfi test pattern at 160x120 and 25 frames a second; the 25 fps frame-rate check
// further down depends on this rate.
const std::vector<std::string> kVideo = {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25"};
// Adds a 44,100 Hz sine as a second input, so movies built from this list hold a video track
// followed by a sound track.
const std::vector<std::string> kVideoSound = {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25",
                                              "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100"};
// Two seconds of H.264 with a key frame every 12 frames, so the sync flags compared per sample are
// a mix of set and clear.
const std::vector<std::string> kH264 = {"-t", "2", "-c:v", "libx264", "-g", "12"};

// Takes the first list by value and appends the second, so the shared argument lists are extended
// per case without being changed.
std::vector<std::string> join(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One movie recipe. The file extension picks the container (mp4, 3gp or mov), and the name becomes
// the test's suffix. The cases fill the trailing flags by position, in declaration order:
// fragmented, language, rotated, encrypted.
struct PeerCase {
    const char* name;
    const char* file;
    std::vector<std::string> inputs;
    std::vector<std::string> args;
    bool fragmented = false;
    const char* language = nullptr;  // of the last track
    bool rotated = false;            // the video track's rotation is set afterwards by a stream copy
    bool encrypted = false;          // protected entries; ffprobe cannot decode the sound
};

// Lets gtest print a failing case as its name instead of as raw bytes.
std::ostream& operator<<(std::ostream& o, const PeerCase& c) { return o << c.name; }

const PeerCase kCases[] = {
    {"h264_aac", "a.mp4", kVideoSound, join(kH264, {"-c:a", "aac"})},
    {"faststart", "a.mp4", kVideoSound, join(kH264, {"-c:a", "aac", "-movflags", "+faststart"})},
    {"3gp", "a.3gp", kVideoSound, join(kH264, {"-c:a", "aac", "-ar", "16000"})},
    {"mov_pcm", "a.mov", kVideoSound, join(kH264, {"-c:a", "pcm_s16le"})},
    // x265's encoder-information SEI would make the decoder configuration
    // larger than the reader accepts.
    {"h265", "a.mp4", kVideo, {"-t", "2", "-c:v", "libx265", "-x265-params", "log-level=none:info=0", "-tag:v",
                               "hvc1", "-g", "12"}},
    {"mpeg4_part2", "a.mp4", kVideoSound, {"-t", "2", "-c:v", "mpeg4", "-g", "12", "-c:a", "aac"}},
    // An ISO sound entry always says two channels: the sound is stereo.
    {"mp3", "a.mp4", kVideoSound, join(kH264, {"-c:a", "libmp3lame", "-ac", "2"})},
    {"ac3", "a.mp4", kVideoSound, join(kH264, {"-c:a", "ac3", "-ac", "2"})},
    {"rotation", "a.mp4", kVideo, {"-t", "1", "-c:v", "libx264"}, false, nullptr, true},
    {"language", "a.mp4", kVideoSound, {"-t", "1", "-c:v", "libx264", "-c:a", "aac", "-metadata:s:a:0",
                                        "language=fra"}, false, "fra"},
    {"mov_text", "a.mp4", join(kVideo, {"-i", "SUBTITLES"}), {"-t", "2", "-c:v", "libx264", "-c:s", "mov_text",
                                                              "-metadata:s:s:0", "language=eng"}, false, "eng"},
    {"fragmented", "a.mp4", kVideoSound, join(kH264, {"-c:a", "aac", "-movflags", "frag_keyframe+empty_moov"}),
     true},
    {"default_base_moof", "a.mp4", kVideoSound,
     join(kH264, {"-c:a", "aac", "-movflags", "frag_keyframe+empty_moov+default_base_moof"}), true},
    {"dash", "a.mp4", kVideoSound, join(kH264, {"-c:a", "aac", "-movflags", "dash"}), true},
    {"cmaf", "a.mp4", kVideoSound, join(kH264, {"-c:a", "aac", "-movflags", "cmaf"}), true},
    {"cenc_aes_ctr", "a.mp4", kVideoSound,
     join(kH264, {"-c:a", "aac", "-encryption_scheme", "cenc-aes-ctr", "-encryption_key",
                  "00112233445566778899aabbccddeeff", "-encryption_kid", "0123456789abcdef0123456789abcdef"}),
     false, nullptr, false, true},
};

// Two SRT cues, written to s.srt in place of the "SUBTITLES" placeholder; the text track should
// therefore hold one sample per cue, matched one by one against ffprobe's packets.
const char* kSubtitles = "1\n00:00:00,000 --> 00:00:00,800\nHello\n\n2\n00:00:01,000 --> 00:00:01,700\nWorld again\n";

// Maps the reader's codec code to ffprobe's codec_name. An unknown code comes back as "?" plus the
// code, so it can never equal ffprobe's name and the failure message shows what the reader
// reported.
std::string our_codec_name(const std::string& code)
{
    static const std::map<std::string, std::string> names = {
        {"264", "h264"}, {"hevc", "hevc"}, {"m4vs", "mpeg4"}, {"aac", "aac"},
        {"mp3", "mp3"},  {"ac3", "ac3"},   {"sowt", "pcm_s16le"}};
    auto it = names.find(code);
    return it == names.end() ? "?" + code : it->second;
}

// Translates ffprobe's codec_type into the reader's track type words; any other type maps to
// "other".
std::string our_type(const std::string& codec_type)
{
    if (codec_type == "video") return "video";
    if (codec_type == "audio") return "sound";
    if (codec_type == "subtitle") return "text";
    return "other";
}

class ReaderAgreesWithProbe : public ::testing::TestWithParam<PeerCase> {};

TEST_P(ReaderAgreesWithProbe, TracksAndEverySample)
{
    const PeerCase& c = GetParam();
    // Both tools are needed to build and judge the movies, so the test is skipped rather than
    // failed when either is absent.
    if (!testing_support::have_program("ffmpeg") || !testing_support::have_program("ffprobe"))
        GTEST_SKIP() << "ffmpeg and ffprobe are needed to make and judge the movies";
    TempDir dir;
    std::string path = dir.file(c.file), error;
    std::vector<std::string> inputs = c.inputs;
    // Replaces the placeholder input with a real subtitle file, since its path exists only inside
    // this temporary directory.
    for (auto& in : inputs) {
        if (in == "SUBTITLES") {
            testing_support::write_file(dir.file("s.srt"), std::string(kSubtitles));
            in = dir.file("s.srt");
        }
    }
    ASSERT_TRUE(peer::make_movie(path, inputs, c.args, error)) << error;
    // The rotation is added by a second ffmpeg pass that copies the streams unchanged and only
    // sets rotate=90 on the first video stream.
    if (c.rotated) {
        std::string turned = dir.file("turned.mp4");
        ASSERT_TRUE(peer::make_movie(turned, {"-i", path}, {"-c", "copy", "-metadata:s:v:0", "rotate=90"}, error))
            << error;
        path = turned;
    }
    peer::Probe probe;
    ASSERT_TRUE(peer::run_ffprobe(path, probe, error)) << error;
    std::vector<DumpTrack> tracks;
    ASSERT_TRUE(peer::run_dump(path, tracks, error)) << error;
    // Tracks are paired with ffprobe streams by position, so the counts must agree before
    // probe.streams[i] is indexed.
    ASSERT_EQ(tracks.size(), probe.streams.size());

    for (size_t i = 0; i < tracks.size(); ++i) {
        const DumpTrack& t = tracks[i];
        Fields s = probe.streams[i];
        SCOPED_TRACE("track " + std::to_string(t.id) + " " + s["codec_type"]);
        EXPECT_EQ(t.type, our_type(s["codec_type"]));
        // ffprobe names a protected entry by its original format.
        if (c.encrypted)
            EXPECT_EQ(t.format, t.type == "video" ? "encv" : "enca");
        else
            EXPECT_EQ(t.format, s["codec_tag_string"]);
        Fields desc = t.description;
        if (t.type == "video") {
            EXPECT_EQ(our_codec_name(desc["codec"]), s["codec_name"]);
            EXPECT_EQ(desc["width"], s["width"]);
            EXPECT_EQ(desc["height"], s["height"]);
            if (!c.fragmented) {
                EXPECT_NEAR(std::stod(desc["frame_rate"]), 25.0, 0.01);
            }
            int ours = std::stoi(desc["rotation"]);
            int theirs = s.count("rotation") ? std::stoi(s["rotation"]) : 0;
            // The two tools turn in opposite directions. For example, ffprobe's -90 gives (360 +
            // 90) % 360 = 90, and a missing rotation (0) gives 360 % 360 = 0.
            EXPECT_EQ(ours, (360 - theirs) % 360) << "the reader turns clockwise, ffprobe counterclockwise";
            if (c.rotated) {
                EXPECT_NE(ours, 0);
            }
        } else if (t.type == "sound") {
            EXPECT_EQ(our_codec_name(desc["codec"]), s["codec_name"]);
            // For encrypted movies only the codec name is compared on the sound track.
            if (!c.encrypted) {
                EXPECT_EQ(desc["sample_rate"], s["sample_rate"]);
                EXPECT_EQ(desc["channels"], s["channels"]);
            }
        }
        // The language is checked only on the last track listed: the sound track in "language" and
        // the text track in "mov_text".
        if (c.language && i + 1 == tracks.size()) {
            EXPECT_EQ(desc["language"], c.language);
        }
        // Both durations are compared in milliseconds; ffprobe's duration_ts ticks are converted
        // through the stream's time_base.
        if (!c.fragmented && t.type != "text") {
            EXPECT_EQ(t.duration_ms, peer::to_ms(s["duration_ts"], s["time_base"]));
        }

        std::vector<Fields> packets;
        // Keeps ffprobe's packet order for this stream, because frames and packets are then
        // compared index by index.
        for (const auto& p : probe.packets)
            if (p.at("stream_index") == s["index"]) packets.push_back(p);
        EXPECT_EQ(t.samples, t.frames.size());
        // A prefix test: any codec name starting with "pcm" takes the byte-total path.
        if (s["codec_name"].rfind("pcm", 0) == 0) {
            // PCM is handed out in groups of samples, not ffprobe's packets:
            // the bytes and the time they cover must agree.
            long long ours = 0, theirs = 0, covered = 0;
            for (const auto& f : t.frames) ours += std::stoll(f.at("size")), covered += std::stoll(f.at("duration"));
            for (const auto& p : packets) theirs += std::stoll(p.at("size"));
            EXPECT_EQ(ours, theirs);
            // Each reader group may round its millisecond duration, so the summed coverage may
            // drift from the stream's duration by up to one millisecond per group.
            EXPECT_NEAR(double(covered), double(peer::to_ms(s["duration_ts"], s["time_base"])), double(t.frames.size()));
            continue;
        }
        // Fatal, so the paired indexing below never runs past the shorter list.
        ASSERT_EQ(t.frames.size(), packets.size());
        for (size_t k = 0; k < packets.size(); ++k) {
            const Fields& f = t.frames[k];
            const Fields& p = packets[k];
            SCOPED_TRACE("sample " + std::to_string(k));
            // A text sample's size is its text, after the 16-bit length.
            long long size = std::stoll(f.at("size")) + (t.type == "text" ? 2 : 0);
            ASSERT_EQ(size, std::stoll(p.at("size")));
            // Fragments are timed by decode time, the movie's tables by presentation time.
            std::string ticks = c.fragmented || p.at("pts") == "N/A" ? p.at("dts") : p.at("pts");
            ASSERT_EQ(std::stoll(f.at("time")), peer::to_ms(ticks, s["time_base"]));
            if (t.type == "video") {
                // ffprobe marks key packets with a 'K' in their flags; this must match the
                // reader's sync flag, checked for video only.
                ASSERT_EQ(f.at("sync") == "1", p.at("flags").find('K') != std::string::npos);
            }
        }
    }
}

// The name generator returns each case's name, so a failing run is reported as, for example,
// FfmpegMovies/ReaderAgreesWithProbe.TracksAndEverySample/h264_aac.
INSTANTIATE_TEST_SUITE_P(FfmpegMovies, ReaderAgreesWithProbe, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
