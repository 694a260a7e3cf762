// panoview-transcode against the ffmpeg tool: the debug lines of the split
// vector, the listings, the filter help and the build configuration, plus
// the driver's quiet runs, banner, report file and result codes.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

using testing_support::CommandResult;
using testing_support::run;

// Runs the driver with every given argument placed after "--", which is where the engine's
// argument vector goes; driver options such as --rotate come before it, as the result-code test
// shows. The env entries are passed to run for the child process.
CommandResult ours(const std::vector<std::string>& args,
                   const std::vector<std::string>& env = {}) {
    std::vector<std::string> argv = {testing_support::bin("panoview-transcode"), "--"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, env);
}

// Runs the ffmpeg found on the path under the same arguments, with no extra environment, so both
// outputs can be compared line for line.
CommandResult peer(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"ffmpeg"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv);
}

// Splits on '\n' with getline, so a trailing newline adds no empty last element and an empty text
// gives an empty vector: "a\nb\n" becomes {"a", "b"}.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The driver's standard output without its closing "result N" line.
std::vector<std::string> listing_of(const CommandResult& r) {
    auto lines = lines_of(r.out);
    // rfind(prefix, 0) == 0 is a starts-with test; at most one line is dropped, and only when the
    // last line starts with "result ".
    if (!lines.empty() && lines.back().rfind("result ", 0) == 0) lines.pop_back();
    return lines;
}

// Collapses each run of spaces into one and drops trailing spaces, so columns padded to different
// widths by the two programs still compare equal: " DE  mov   x  " becomes " DE mov x". A leading
// run also shrinks to a single space.
std::string squeeze(const std::string& line) {
    std::string out;
    for (char c : line) {
        if (c == ' ' && !out.empty() && out.back() == ' ') continue;
        out += c;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// Ends every line with "\n" so that one EXPECT_EQ on two joined vectors shows any mismatch inside
// the whole listing.
std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += l + "\n";
    return s;
}

// Every comparison against the peer is skipped, not failed, on machines without ffmpeg.
class PeerTool : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing_support::have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
    }
};

// Options given to both programs; they fail later, when the input is opened.
const std::vector<std::string> kDebugVector = {
    "-v", "debug", "-hide_banner", "-y", "-n", "-ignore_unknown", "-copy_unknown", "-stats",
    "-benchmark", "-benchmark_all", "-nostdin", "-dump", "-hex", "-copyts", "-start_at_zero",
    "-copytb", "1", "-xerror", "-debug_ts", "-async", "1", "-adrift_threshold", "0.1",
    "-dts_delta_threshold", "10", "-dts_error_threshold", "100", "-frame_drop_threshold", "0",
    "-vol", "256", "-qphist", "-psnr", "-max_alloc", "1000000000", "-sdp_file", "x.sdp",
    "-vstats_file", "x.vst", "-bits_per_raw_sample", "8",
    // input
    "-f", "mov", "-ss", "1", "-t", "00:00:02", "-itsoffset", "0", "-itsscale", "1", "-sseof",
    "-1", "-accurate_seek", "-thread_queue_size", "8", "-discard", "none", "-guess_layout_max",
    "2", "-c:v", "h264", "-codec:a", "aac", "-seek_timestamp", "0", "-hwaccel", "none",
    "-hwaccel_device", "x", "-reinit_filter", "1", "-fix_sub_duration", "-canvas_size",
    "320x240", "-top", "1", "-i", "/nonexistent/in.mp4",
    // output
    "-c", "copy", "-b:v", "10000k", "-ab", "128k", "-profile:v", "main", "-preset", "veryfast",
    "-refs", "2", "-bf", "1", "-r", "15", "-s", "320x240", "-aspect", "16:9", "-pix_fmt",
    "yuv420p", "-vn", "-an", "-sn", "-dn", "-map", "0", "-map_metadata", "0", "-map_chapters",
    "0", "-to", "10", "-fs", "1000", "-metadata", "title=x", "-frames:v", "10", "-q:v", "2",
    "-qscale:v", "2", "-filter:v", "null", "-vf", "null", "-af", "anull", "-tag:v", "avc1",
    "-shortest", "-apad", "-copyinkf", "-copypriorss", "1", "-disposition:v", "default",
    "-bsf:v", "null", "-muxdelay", "0.7", "-muxpreload", "0", "-pass", "1", "-passlogfile", "x",
    "-force_key_frames", "1", "-force_fps", "-streamid", "0:1", "-timecode", "00:00:00:00",
    "-vframes", "10", "-aframes", "10", "-dframes", "10", "-aq", "2", "-ar", "44100", "-ac",
    "2", "-acodec", "aac", "-vcodec", "libx264", "-scodec", "mov_text", "-dcodec", "copy",
    "-sample_fmt", "fltp", "-channel_layout", "stereo", "-rc_override", "0,10,2",
    "-intra_matrix", "1", "-inter_matrix", "1", "-chroma_intra_matrix", "1", "-vtag", "avc1",
    "-atag", "mp4a", "-stag", "tx3g", "-absf", "null", "-vbsf", "null", "-timestamp", "now",
    "-attach", "a.ttf", "-filter_script", "f.txt", "-movflags", "+faststart", "-sws_flags",
    "bicubic", "/nonexistent/out.mp4"};

// Keeps only the lines that start with "Reading option", which the debug level prints while the
// vector is split. The banner, the open failure and every other log line are dropped because they
// are not expected to match.
std::vector<std::string> split_lines(const std::string& log) {
    std::vector<std::string> out;
    for (auto& line : lines_of(log)) {
        if (line.rfind("Reading option", 0) != 0) continue;
        // The peer calls the files urls.
        for (const char* url : {" input url", " output url"}) {
            const size_t p = line.find(url);
            // url[1] is 'i' only for " input url", which picks the replacement. Only the first
            // occurrence of each phrase in a line is renamed.
            if (p != std::string::npos) line.replace(p, strlen(url), url[1] == 'i' ? " input file" : " output file");
        }
        out.push_back(line);
    }
    return out;
}

TEST_F(PeerTool, SplitDebugLinesEqualThePeers) {
    const auto a = split_lines(ours(kDebugVector).err);
    const auto b = split_lines(peer(kDebugVector).err);
    std::set<std::string> names;
    // Collects the distinct option names our log reports as matched. The two lower bounds below
    // keep the comparison from passing on a near-empty or truncated log.
    for (const auto& line : a) {
        const size_t p = line.find("matched as option '");
        // 19 is the length of "matched as option '", so the substring runs from just after that
        // opening quote to the next quote.
        if (p != std::string::npos) names.insert(line.substr(p + 19, line.find('\'', p + 19) - p - 19));
    }
    EXPECT_GE(names.size(), 40u);
    ASSERT_GE(a.size(), 100u);
    EXPECT_EQ(joined(a), joined(b));
}

// 5.1 widens some columns, lists devices and bit depths, and names two more
// codec kinds in its legend; everything else must match line for line.
struct ListingCase {
    // The option name without its dash; the instantiation's name lambda also turns it into the
    // test name.
    const char* option;
};

// Names the case in test output (gtest would print its bytes).
void PrintTo(const ListingCase& c, std::ostream* os) {
    *os << c.option;
}

class Listings : public PeerTool, public ::testing::WithParamInterface<ListingCase> {};

TEST_P(Listings, MatchThePeerApartFromExplainedDifferences) {
    const std::string opt = std::string("-") + GetParam().option;
    // Ours is given an input after the listing option and its closing result line is stripped. The
    // peer is run with the bare listing option and must exit 0, so its output is a complete
    // listing.
    const auto mine = listing_of(ours({"-hide_banner", opt, "-i", "/nonexistent/in.mp4"}));
    const CommandResult theirs_run = peer({"-hide_banner", opt});
    ASSERT_EQ(theirs_run.status, 0);
    auto theirs = lines_of(theirs_run.out);

    // Format rows: " DE name long name", the name from the fifth column on.
    auto format_name = [](const std::string& row) { return row.substr(4, row.find(' ', 4) - 4); };
    // The engine does not register the device formats.
    std::set<std::string> devices;
    // Builds the set of device names from the peer's -devices listing, whose rows start at index
    // 4. The "alsa" check confirms the parse found rows, so that the filtering below really
    // removes something.
    if (opt == "-formats") {
        const auto dev = lines_of(peer({"-hide_banner", "-devices"}).out);
        for (size_t i = 4; i < dev.size(); i++)
            if (dev[i].size() > 4) devices.insert(format_name(dev[i]));
        EXPECT_TRUE(devices.count("alsa"));
    }

    std::vector<std::string> expected;
    for (const auto& line : theirs) {
        // Device rows are dropped before squeezing because format_name relies on the peer's
        // original column positions.
        if (opt == "-formats" && line.size() > 4 && devices.count(format_name(line))) continue;
        std::string l = squeeze(line);
        // These two legend lines are the extra codec kinds the peer names and we do not.
        if (opt == "-codecs" && (l == " ..D... = Data codec" || l == " ..T... = Attachment codec"))
            continue;
        // The engine's own H.264 adapter stands in libavcodec's libx264 row;
        // it makes its own packets, so it offers no direct-rendering buffers.
        if (opt == "-encoders" && l.rfind(" V....D libx264 ", 0) == 0) l.replace(0, 7, " V.....");
        // Our pixel-format listing has no bit-depth column. The header loses that name, and each
        // row matching five flag characters, a name and a final digits-and-dashes field loses its
        // last field: "IO... yuv420p 3 12 8-8-8" becomes "IO... yuv420p 3 12".
        if (opt == "-pix_fmts") {
            if (l == "FLAGS NAME NB_COMPONENTS BITS_PER_PIXEL BIT_DEPTHS")
                l = "FLAGS NAME NB_COMPONENTS BITS_PER_PIXEL";
            else if (std::regex_match(l, std::regex("[.IOHPB]{5} .* [0-9-]+")))
                l = l.substr(0, l.rfind(' '));
        }
        expected.push_back(l);
    }
    std::vector<std::string> got;
    for (const auto& line : mine) got.push_back(squeeze(line));
    // More than five lines shows that ours printed a real listing and not just an error.
    EXPECT_GT(got.size(), 5u);
    EXPECT_EQ(joined(got), joined(expected));
}

INSTANTIATE_TEST_SUITE_P(Engine, Listings,
                         ::testing::Values(ListingCase{"codecs"}, ListingCase{"decoders"},
                                           ListingCase{"encoders"}, ListingCase{"formats"},
                                           ListingCase{"filters"}, ListingCase{"bsfs"},
                                           ListingCase{"protocols"}, ListingCase{"pix_fmts"},
                                           ListingCase{"sample_fmts"}, ListingCase{"layouts"},
                                           ListingCase{"colors"}),
                         [](const auto& info) { return std::string(info.param.option); });

TEST_F(PeerTool, FilterHelpEqualsThePeers) {
    const auto mine = listing_of(ours({"-hide_banner", "-h", "filter=trim", "-i", "x"}));
    const CommandResult theirs = peer({"-hide_banner", "-h", "filter=trim"});
    // The parse goes on after the help (the peer stops): later messages
    // follow it on standard output.
    EXPECT_EQ(joined(mine).substr(0, theirs.out.size()), theirs.out);
    // Anchors the peer's output to the trim help, so an empty peer output cannot make the prefix
    // check above pass trivially.
    EXPECT_EQ(theirs.out.rfind("Filter trim\n  Pick one continuous section", 0), 0u);
}

TEST_F(PeerTool, BuildConfigurationEqualsThePeers) {
    const auto mine = listing_of(ours({"-hide_banner", "-buildconf", "-i", "x"}));
    const CommandResult theirs = peer({"-hide_banner", "-buildconf"});
    // The same prefix check is used because our parse goes on after the option. The checks below
    // pin down the start of the output: a blank line, the "  configuration:" heading and then a
    // first "    --" flag line.
    EXPECT_EQ(joined(mine).substr(0, theirs.out.size()), theirs.out);
    ASSERT_GE(mine.size(), 3u);
    EXPECT_EQ(mine[0], "");
    EXPECT_EQ(mine[1], "  configuration:");
    EXPECT_EQ(mine[2].rfind("    --", 0), 0u);
}

// ---- the driver on its own ---------------------------------------------------

TEST(TranscodeDriver, PrintsTheResultLastAndExitsZeroOnlyForZero) {
    // Each engine vector ends with a "result N" line on stdout, and the process exits with status
    // 1 because N is not 0; "result -1" is the case where a complete vector fails at opening the
    // input.
    struct Case {
        std::vector<std::string> args;
        std::string last;
    } cases[] = {
        {{"-i"}, "result 1012"},
        {{"-i", "in.mp4"}, "result 1012"},
        {{"-t", "00:00:01", "out.mp4"}, "result 1001"},
        {{"-v", "quiet", "-i", "/nonexistent/in.mp4", "out.mp4"}, "result -1"},
    };
    for (const auto& c : cases) {
        const CommandResult r = ours(c.args);
        const auto lines = lines_of(r.out);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), c.last);
        EXPECT_EQ(r.status, 1);
    }
    // --rotate is a driver option and so goes before "--". An unknown driver option makes the
    // driver exit with 2, which is distinct from the engine's failure status 1.
    const CommandResult rot = run({testing_support::bin("panoview-transcode"), "--rotate", "45",
                                   "--", "-i", "a.mp4", "b.mp4"});
    EXPECT_EQ(lines_of(rot.out).back(), "result 1008");
    EXPECT_EQ(run({testing_support::bin("panoview-transcode"), "--bogus"}).status, 2);
}

TEST(TranscodeDriver, QuietRunsLogNothing) {
    const CommandResult r =
        ours({"-d", "-ss", "00:00:01", "-t", "00:00:02", "-i", "/nonexistent/in.mp4", "-c",
              "copy", "/nonexistent/out.mp4"});
    // Only the entry's lines before "-d" takes effect remain.
    for (const auto& line : lines_of(r.err))
        EXPECT_TRUE(line.rfind("enable_delight", 0) == 0 || line.rfind("duration = ", 0) == 0 ||
                    line.rfind("infile = ", 0) == 0 || line.rfind("ret = ", 0) == 0)
            << line;
    // Standard output carries nothing but the result line.
    EXPECT_EQ(r.out, "result -1\n");
}

TEST(TranscodeDriver, BannerUnlessHiddenOrVersion) {
    // By default the banner goes to stderr: a version line, a "built with" line and a
    // configuration line, in that order.
    const CommandResult banner = ours({"-i", "/nonexistent/in.mp4", "out.mp4"});
    EXPECT_TRUE(std::regex_search(banner.err,
                                  std::regex("\nffmpeg version [^\n]+ Copyright \\(c\\) 2000-2016 "
                                             "the FFmpeg developers\n  built with [^\n]+\n  "
                                             "configuration: ")))
        << banner.err;
    EXPECT_EQ(ours({"-hide_banner", "-i", "x", "out.mp4"}).err.find("ffmpeg version"),
              std::string::npos);
    // -version moves the version text to stdout, and stderr then carries no banner.
    const CommandResult version = ours({"-version", "-i", "x", "out.mp4"});
    EXPECT_EQ(version.err.find("ffmpeg version"), std::string::npos);
    EXPECT_EQ(version.out.rfind("ffmpeg version ", 0), 0u);
    EXPECT_NE(version.out.find("\nbuilt with "), std::string::npos);
}

TEST(TranscodeDriver, HelpTopics) {
    // After "-h", the next word is read as the help topic, so "-i" is reported as an unknown topic
    // while the basic help is still printed. Basic help has the Video section but none of the
    // Advanced sections.
    const CommandResult basic = ours({"-hide_banner", "-h", "-i", "x"});
    EXPECT_NE(basic.out.find("Unknown help option '-i'."), std::string::npos);
    EXPECT_NE(basic.out.find("usage: ffmpeg [options]"), std::string::npos);
    EXPECT_NE(basic.out.find("\nVideo options:\n"), std::string::npos);
    EXPECT_EQ(basic.out.find("Advanced Video options:"), std::string::npos);
    // The "long" topic adds the advanced sections and the full -map syntax. "decoder" with no name
    // prints a notice, and "encoder=libx264" prints that encoder's capabilities and AVOptions.
    const CommandResult lng = ours({"-hide_banner", "-h", "long", "-i", "x"});
    for (const char* s : {"Advanced global options:", "Advanced per-file options:",
                          "Advanced Video options:", "Advanced Audio options:"})
        EXPECT_NE(lng.out.find(s), std::string::npos) << s;
    EXPECT_NE(lng.out.find("-map [-]input_file_id[:stream_specifier][,sync_file_id[:stream_"),
              std::string::npos);
    const CommandResult dec = ours({"-hide_banner", "-h", "decoder", "-i", "x"});
    EXPECT_NE(dec.out.find("No codec name specified.\n"), std::string::npos);
    const CommandResult enc = ours({"-hide_banner", "-h", "encoder=libx264", "-i", "x"});
    EXPECT_NE(enc.out.find("Encoder libx264 [libx264 H.264 / AVC / MPEG-4 AVC / MPEG-4 part "
                           "10]:\n    Threading capabilities: "),
              std::string::npos);
    EXPECT_NE(enc.out.find("    Supported pixel formats: yuv420p"), std::string::npos);
    EXPECT_NE(enc.out.find("libx264 AVOptions:"), std::string::npos);
}

TEST(TranscodeDriver, ReportFileFromTheEnvironment) {
    testing_support::TempDir dir;
    // FFREPORT names the report file from a pattern. The filename regex below shows %p becoming
    // "ffmpeg", %t becoming eight digits, a dash and six digits, and %% becoming a single "%".
    const CommandResult r = ours({"-v", "debug", "-i", "/nonexistent/in.mp4", "out.mp4"},
                                 {"FFREPORT=file=" + dir.file("%p-%t-%%.log") + ":level=32"});
    EXPECT_EQ(lines_of(r.out).back(), "result -1");
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) files.push_back(e.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(std::regex_match(files[0].filename().string(),
                                 std::regex("ffmpeg-[0-9]{8}-[0-9]{6}-%\\.log")))
        << files[0];
    const auto bytes = testing_support::read_file(files[0].string());
    const std::string text(bytes.begin(), bytes.end());
    // The report begins with the command line, with the program shown as "ffmpeg" and not the
    // driver's path.
    EXPECT_NE(text.find("Command line:\nffmpeg -v debug -i /nonexistent/in.mp4 out.mp4\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Report written to"), std::string::npos);
    // level=32 keeps debug lines out of the report, while -v debug still prints them on stderr, as
    // the next check shows.
    EXPECT_EQ(text.find("Splitting the commandline."), std::string::npos);  // debug level
    EXPECT_NE(r.err.find("Splitting the commandline."), std::string::npos);

    testing_support::TempDir dir2;
    // Even under -v quiet with no level given, exactly one report file is written; the filename
    // regex shows %q adds no characters to the name.
    ours({"-v", "quiet", "-i", "/nonexistent/in.mp4", "out.mp4"},
         {"FFREPORT=file=" + dir2.file("%t%q.log")});
    files.clear();
    for (const auto& e : std::filesystem::directory_iterator(dir2.path())) files.push_back(e.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(std::regex_match(files[0].filename().string(),
                                 std::regex("[0-9]{8}-[0-9]{6}\\.log")))
        << files[0];
}

}  // namespace
