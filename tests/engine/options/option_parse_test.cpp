// The engine's argument vector in process: how vectors split into groups,
// what each group's options context and dictionaries receive, the option
// table itself, and the edge cases of the option framework.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "engine/io/ffmpeg_filter.h"
#include "engine/options/cmdutils.h"
#include "engine/options/ffmpeg_opt.h"
#include "engine/run/run_state.h"
#include "engine/transcode.h"
#include "tests/support/engine_log_capture.h"
#include "tests/support/test_support.h"

extern "C" {
#include <libavutil/cpu.h>
#include <libavutil/display.h>
#include <libavutil/mem.h>
}

namespace {

using engine_test::LogCapture;

// ---- helpers ----------------------------------------------------------------

std::string dict_text(AVDictionary* d) {
    // Builds "{key=value,...}" in the dictionary's own order, so tests can compare whole
    // dictionaries as one string; a null or empty dictionary gives "{}", and one entry b:v=20000k
    // gives "{b:v=20000k}".
    std::string s = "{";
    const AVDictionaryEntry* e = nullptr;
    // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, and passing the previous entry
    // back in continues the walk after it until av_dict_get returns null.
    while ((e = av_dict_get(d, "", e, AV_DICT_IGNORE_SUFFIX))) {
        // The string starts as "{" of size 1, so a comma goes in only from the second entry on.
        if (s.size() > 1) s += ",";
        s += std::string(e->key) + "=" + e->value;
    }
    return s + "}";
}

// Renders a specifier list as "[specifier=value,...]" from each entry's string member, so it fits
// only lists that hold strings; an empty specifier prints as "=copy", as in "[=copy]".
std::string spec_text(const SpecifierOpt* list, int n) {
    std::string s = "[";
    for (int i = 0; i < n; i++) {
        if (i) s += ",";
        s += std::string(list[i].specifier) + "=" + reinterpret_cast<const char*>(list[i].u.str);
    }
    return s + "]";
}

// AV_NOPTS_VALUE (no start time set) prints as "none" and INT64_MAX (no recording limit) as "max";
// other values stay in microseconds, so -ss 00:00:02 shows as 2000000.
std::string time_text(int64_t t) {
    if (t == AV_NOPTS_VALUE) return "none";
    if (t == INT64_MAX) return "max";
    return std::to_string(t);
}

// One line describing what a group put into its options context.
std::string describe(const OptionsContext* o, const char* filename) {
    // The file name leads, start and recording time always follow, and format, codec names and
    // frame rates appear only when the group set them, so an untouched output reads "out ss=none
    // t=max codec={} format={}".
    std::string s = filename;
    s += " ss=" + time_text(o->start_time);
    s += " t=" + time_text(o->recording_time);
    if (o->format) s += std::string(" f=") + o->format;
    if (o->nb_codec_names) s += " c=" + spec_text(o->codec_names, o->nb_codec_names);
    if (o->nb_frame_rates) s += " r=" + spec_text(o->frame_rates, o->nb_frame_rates);
    s += " codec=" + dict_text(o->g->codec_opts);
    s += " format=" + dict_text(o->g->format_opts);
    return s;
}

// Points at the vector of the Split::apply call in progress and is null at all other times;
// capture_file is a plain function handed to open_files, so this is how it reaches that vector.
std::vector<std::string>* captured = nullptr;

// Takes the place of opening a file: it records what the group put into the options context and
// returns 0 so open_files goes on to the next group.
int capture_file(OptionsContext* o, const char* filename) {
    captured->push_back(describe(o, filename));
    return 0;
}

// A split vector: the program name first, as transcode_run hands it on.
struct Split {
    // Zero-initialised so split_commandline fills it from scratch and the destructor can free it.
    OptionParseContext octx{};
    int ret = 0;
    std::vector<std::string> words;
    std::vector<char*> argv;

    // The strings live in words and argv points into their buffers, so words must not change after
    // this; argv gets a closing null pointer, as a real argv has, but the count passed excludes
    // it.
    explicit Split(std::vector<std::string> w) : words(std::move(w)) {
        for (auto& s : words) argv.push_back(s.data());
        argv.push_back(nullptr);
        // Splits the vector with the engine's option table into the groups listed in groups (two
        // entries); the result stays in ret so each test can check it after construction.
        ret = split_commandline(&octx, int(words.size()), argv.data(), options, groups, 2);
    }
    // Frees everything the parse context holds; copying is deleted so two objects never free the
    // same context.
    ~Split() { uninit_parse_context(&octx); }
    Split(const Split&) = delete;
    Split& operator=(const Split&) = delete;

    // Groups are indexed by kind, so these reach the input and output group lists of the split.
    OptionGroupList& inputs() { return octx.groups[GROUP_INFILE]; }
    OptionGroupList& outputs() { return octx.groups[GROUP_OUTFILE]; }

    // Applies the global group and every file group; returns the
    // description of each file group, inputs first.
    std::vector<std::string> apply(int* result = nullptr) {
        // The global group comes first, with a null options context, and the files are opened only
        // while every earlier step returned 0 or more; r keeps the first failure.
        std::vector<std::string> out;
        captured = &out;
        // Applying the global group is what changes process-wide variables such as
        // stdin_interaction and video_sync_method, which the fixture puts back.
        int r = parse_optgroup(nullptr, &octx.global_opts);
        if (r >= 0) r = open_files(&inputs(), "input", capture_file);
        if (r >= 0) r = open_files(&outputs(), "output", capture_file);
        // Cleared again before returning so capture_file never writes into a vector that has gone
        // out of scope.
        captured = nullptr;
        if (result) *result = r;
        return out;
    }
};

// Process-wide option variables that some vectors change; put back after each test.
class EngineOptions : public ::testing::Test {
protected:
    // Saves the process-wide values that rows such as -nostdin, -vsync, -y, -async and -loglevel
    // overwrite when a global group is applied.
    void SetUp() override {
        saved_stdin_ = stdin_interaction;
        saved_vsync_ = video_sync_method;
        saved_overwrite_ = file_overwrite;
        saved_async_ = audio_sync_method;
        saved_level_ = av_log_get_level();
        saved_flags_ = av_log_get_flags();
    }
    // Restores them and frees any filter graphs that -filter_complex or -lavfi collected: each
    // graph's description, then the graph, then the array, and the count goes back to 0 so the
    // next test starts with no graphs.
    void TearDown() override {
        stdin_interaction = saved_stdin_;
        video_sync_method = saved_vsync_;
        file_overwrite = saved_overwrite_;
        audio_sync_method = saved_async_;
        av_log_set_level(saved_level_);
        av_log_set_flags(saved_flags_);
        for (int i = 0; i < nb_filtergraphs; i++) {
            av_free(filtergraphs[i]->graph_desc);
            av_free(filtergraphs[i]);
        }
        av_freep(&filtergraphs);
        nb_filtergraphs = 0;
    }

private:
    // These initial values matter only if SetUp does not run; SetUp replaces them with the live
    // values.
    int saved_stdin_ = 1, saved_vsync_ = -1, saved_overwrite_ = 0, saved_async_ = 0;
    int saved_level_ = AV_LOG_INFO, saved_flags_ = 0;
};

// ---- the application's own vectors ------------------------------------------
// Library options ("preset", "refs", "bf") are collected while the vector is
// split; the rows "b" and "profile" add theirs when the group is applied.

struct VectorCase {
    const char* name;
    std::vector<std::string> argv;
    std::vector<std::string> want;  // input groups, then output groups
};

// Names the case in test output (gtest would print its bytes).
void PrintTo(const VectorCase& c, std::ostream* os) {
    *os << c.name;
}

// The fixture restores the process-wide options and the parameter supplies one application vector
// per case.
class AppVectors : public EngineOptions, public ::testing::WithParamInterface<VectorCase> {};

// Every output group of these vectors ends up with flags=bicubic in its scaler dictionary after
// the split, although no vector names it.
const char* kSws = "{flags=bicubic}";

TEST_P(AppVectors, SplitIntoTheExpectedGroupsAndRecords) {
    LogCapture log;
    Split split(GetParam().argv);
    // On failure the captured log is printed so the rejected option shows.
    ASSERT_EQ(split.ret, 0) << log.str();
    EXPECT_EQ(split.inputs().nb_groups, 1);
    EXPECT_EQ(split.outputs().nb_groups, 1);
    // None of these vectors sets a global row: the element in the program name's place is skipped
    // and everything else belongs to a file.
    EXPECT_EQ(split.octx.global_opts.nb_opts, 0);
    EXPECT_EQ(dict_text(split.outputs().groups[0].sws_dict), kSws);
    int result = -1;
    // The descriptions come out inputs first, then outputs, matching the order of want.
    EXPECT_EQ(split.apply(&result), GetParam().want);
    EXPECT_EQ(result, 0) << log.str();
    // Every option in these vectors belongs to a file, so none is left over after the last output.
    EXPECT_FALSE(log.contains("Trailing options"));
}

// After "-d" is removed, it stands in the program name's place.
std::vector<std::string> conversion(std::vector<std::string> parts) {
    // "-ss" and "-t" stand before "-i", so they land in the input group; that is why kInput shows
    // ss and t while the output shows none and max.
    std::vector<std::string> v = {"-d", "-ss", "00:00:02", "-t", "00:00:05", "-i", "/data/in.MP4"};
    v.insert(v.end(), parts.begin(), parts.end());
    // The output name comes last, which closes the output group that the middle parts built.
    v.push_back("/out/in_QRVEX_1.mp4");
    return v;
}

// 00:00:02 and 00:00:05 become 2000000 and 5000000 microseconds.
const std::string kInput = "/data/in.MP4 ss=2000000 t=5000000 codec={} format={}";

// In "medium", preset, refs and bf are recorded at the split and b:v and profile:v are added when
// the group is applied, which gives "{preset=veryfast,refs=2,bf=1,b:v=10000k,profile:v=main}"; the
// lambda names each case by its name field.
INSTANTIATE_TEST_SUITE_P(
    Engine, AppVectors,
    ::testing::Values(
        VectorCase{"copy",
                   conversion({"-c", "copy"}),
                   {kInput, "/out/in_QRVEX_1.mp4 ss=none t=max c=[=copy] codec={} format={}"}},
        VectorCase{"high",
                   conversion({"-b:v", "20000k"}),
                   {kInput, "/out/in_QRVEX_1.mp4 ss=none t=max codec={b:v=20000k} format={}"}},
        VectorCase{"medium",
                   conversion({"-b:v", "10000k", "-profile:v", "main", "-preset", "veryfast",
                               "-refs", "2", "-bf", "1"}),
                   {kInput,
                    "/out/in_QRVEX_1.mp4 ss=none t=max codec={preset=veryfast,refs=2,bf=1,"
                    "b:v=10000k,profile:v=main} format={}"}},
        VectorCase{"low",
                   conversion({"-b:v", "4096k", "-r", "15", "-profile:v", "main", "-preset",
                               "veryfast", "-refs", "1", "-bf", "0"}),
                   {kInput,
                    "/out/in_QRVEX_1.mp4 ss=none t=max r=[=15] codec={preset=veryfast,refs=1,"
                    "bf=0,b:v=4096k,profile:v=main} format={}"}},
        VectorCase{"merge_first",
                   {"ffmpeg", "-f", "concat", "-i", "/tmp/pv/filelist.txt", "-c", "copy",
                    "/tmp/pv/temp.mp4"},
                   {"/tmp/pv/filelist.txt ss=none t=max f=concat codec={} format={}",
                    "/tmp/pv/temp.mp4 ss=none t=max c=[=copy] codec={} format={}"}},
        VectorCase{"merge_second",
                   {"ffmpeg", "-ss", "00:00:01", "-i", "/tmp/pv/temp.mp4", "-c", "copy",
                    "/home/u/Documents/20261214_101010_merge.mp4"},
                   {"/tmp/pv/temp.mp4 ss=1000000 t=max codec={} format={}",
                    "/home/u/Documents/20261214_101010_merge.mp4 ss=none t=max c=[=copy] "
                    "codec={} format={}"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Each Split lives in its own scope, so the first parse context is freed before the second parse
// starts; equal records show that nothing from the first run leaks into the second.
TEST_F(EngineOptions, ParsingTwiceGivesTheSameRecords) {
    LogCapture log;
    const auto vec = conversion({"-b:v", "10000k", "-profile:v", "main", "-preset", "veryfast",
                                 "-refs", "2", "-bf", "1", "-metadata", "title=a"});
    std::vector<std::string> first, second;
    {
        Split split(vec);
        first = split.apply();
    }
    {
        Split split(vec);
        second = split.apply();
    }
    // Without this check, two empty results would pass the comparison below.
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first, second);
    // The process-wide dictionaries are empty again between runs.
    EXPECT_EQ(codec_opts, nullptr);
    EXPECT_EQ(format_opts, nullptr);
    EXPECT_EQ(sws_dict, nullptr);
}

// The input does not exist, so each run fails; the check is that two identical runs leave the same
// globals, return the same code and log the same messages.
TEST_F(EngineOptions, EntryRunsTwiceWithTheSameResultAndLog) {
    const char* vec[] = {"ffmpeg", "-hide_banner", "-v", "debug", "-t", "00:00:03", "-i",
                         "/nonexistent/in.mp4", "-c", "copy", "/nonexistent/out.mp4"};
    std::string logs[2];
    int results[2];
    for (int run = 0; run < 2; run++) {
        LogCapture log;
        // 11 is the element count of vec; the third argument is the rotation (0 here), and the
        // remaining arguments are zeros and nulls.
        results[run] = transcode_run(11, vec, 0, 0, 0, nullptr, nullptr, 0, 0, 0);
        logs[run] = log.str();
        // After the failed run no input files or filter graphs remain, and -t 00:00:03 has been
        // read into output_duration as 3 seconds.
        EXPECT_EQ(nb_input_files, 0);
        EXPECT_EQ(nb_filtergraphs, 0);
        EXPECT_FLOAT_EQ(output_duration, 3.0f);
        EXPECT_EQ(stitch_mode, STITCH_MODE_COPY);
    }
    EXPECT_EQ(results[0], results[1]);
    EXPECT_LT(results[0], 0);
    // Addresses differ from run to run; the messages do not.
    for (auto& l : logs) {
        // Each "0x" plus the hex digits after it becomes just "0x", so "at 0x7f3a10, ok" reads "at
        // 0x, ok" in both logs.
        std::string cleaned;
        for (size_t i = 0; i < l.size(); i++) {
            if (l.compare(i, 2, "0x") == 0) {
                // The index steps past "0x" and then past the hex digits; the first character
                // after them is appended below, unless the digits ran to the end of the log.
                i += 2;
                while (i < l.size() && isxdigit(static_cast<unsigned char>(l[i]))) i++;
                cleaned += "0x";
            }
            if (i < l.size()) cleaned += l[i];
        }
        l = cleaned;
    }
    EXPECT_EQ(logs[0], logs[1]);
}

// ---- the option table ---------------------------------------------------------

TEST(OptionTable, HasEveryRowInItsFixedOrder) {
    // Every row name in table order, separated by spaces; a row that is added, removed or moved
    // changes this string.
    const char* want =
        "L h ? help -help version buildconf formats devices codecs decoders encoders bsfs "
        "protocols filters pix_fmts layouts sample_fmts colors loglevel v report max_alloc "
        "cpuflags hide_banner f y n ignore_unknown copy_unknown c codec pre map map_channel "
        "map_metadata map_chapters t to fs ss sseof seek_timestamp accurate_seek itsoffset "
        "itsscale timestamp metadata dframes benchmark benchmark_all progress stdin timelimit "
        "dump hex re target vsync frame_drop_threshold async adrift_threshold copyts "
        "start_at_zero copytb shortest apad dts_delta_threshold dts_error_threshold xerror "
        "copyinkf copypriorss frames tag q qscale profile filter filter_script reinit_filter "
        "filter_complex lavfi filter_complex_script stats attach dump_attachment debug_ts "
        "max_error_rate discard disposition thread_queue_size vframes r s aspect pix_fmt "
        "bits_per_raw_sample intra vn rc_override vcodec sameq same_quant timecode pass "
        "passlogfile deinterlace psnr vstats vstats_file vf intra_matrix inter_matrix "
        "chroma_intra_matrix top vtag qphist force_fps streamid force_key_frames ab b hwaccel "
        "hwaccel_device hwaccels autorotate aframes aq ar ac an acodec atag vol sample_fmt "
        "channel_layout af guess_layout_max sn scodec stag fix_sub_duration canvas_size vc "
        "tvstd isync muxdelay muxpreload override_ffserver sdp_file bsf absf vbsf apre vpre "
        "spre fpre dcodec dn";
    std::string got;
    int rows = 0;
    // The table ends with a row whose name is null, and rows counts every row before it.
    for (const OptionDef* po = options; po->name; po++, rows++) {
        if (!got.empty()) got += ' ';
        got += po->name;
        // Every per-file row names the kind of file it applies to.
        if (po->flags & OPT_PERFILE) {
            // A per-file row that is marked for neither inputs nor outputs fails here, and its
            // name is printed with the failure.
            EXPECT_TRUE(po->flags & (OPT_INPUT | OPT_OUTPUT)) << po->name;
        }
    }
    // 159 rows, one for each name in want.
    EXPECT_EQ(rows, 159);
    EXPECT_EQ(got, want);
    // None of these names is a row; for a missing name, find_option returns a row whose name is
    // null.
    for (const char* absent : {"d", "i", "preset", "refs", "bf"})
        EXPECT_EQ(find_option(options, absent)->name, nullptr) << absent;
    // "dn", the last row, is flagged as a video row.
    EXPECT_TRUE(find_option(options, "dn")->flags & OPT_VIDEO);
}

// locate_option steps over the argument of any option that takes one: "-t" consumes "-version", so
// version gives 0, and unknown "-xyz" consumes "-v", so v gives 0 as well.
TEST(OptionTable, LocatesOptionsPastTheirArguments) {
    std::vector<std::string> w = {"ffmpeg", "-t", "-version", "-nohide_banner", "-xyz", "-v",
                                  "-loglevel", "debug"};
    std::vector<char*> argv;
    for (auto& s : w) argv.push_back(s.data());
    EXPECT_EQ(locate_option(int(w.size()), argv.data(), options, "version"), 0);  // t's argument
    // "-nohide_banner" is found under hide_banner through the "no" prefix, at index 3.
    EXPECT_EQ(locate_option(int(w.size()), argv.data(), options, "hide_banner"), 3);
    EXPECT_EQ(locate_option(int(w.size()), argv.data(), options, "xyz"), 4);
    EXPECT_EQ(locate_option(int(w.size()), argv.data(), options, "v"), 0);  // xyz's argument
    EXPECT_EQ(locate_option(int(w.size()), argv.data(), options, "loglevel"), 6);
}

// ---- framework edge cases -------------------------------------------------------

TEST_F(EngineOptions, NoPrefixTurnsBooleanRowsOffAndRefusesOthers) {
    // "-nostdin" is recorded as the stdin row with the value "0", and applying the global group
    // sets stdin_interaction to 0.
    LogCapture log;
    {
        Split split({"ffmpeg", "-nostdin", "-i", "in", "out"});
        ASSERT_EQ(split.ret, 0);
        ASSERT_EQ(split.octx.global_opts.nb_opts, 1);
        EXPECT_STREQ(split.octx.global_opts.opts[0].val, "0");
        split.apply();
        EXPECT_EQ(stdin_interaction, 0);
    }
    EXPECT_TRUE(log.contains(
        "matched as option 'stdin' (enable or disable interaction on standard input) with "
        "argument 0."));
    // "xyz" has no row, so the "no" prefix cannot match and the split itself fails with
    // AVERROR_OPTION_NOT_FOUND.
    Split bad({"ffmpeg", "-noxyz", "-i", "in", "out"});
    EXPECT_EQ(bad.ret, AVERROR_OPTION_NOT_FOUND);
    EXPECT_TRUE(log.contains("Unrecognized option 'noxyz'."));
}

// "--" makes "-weird.mp4" a file name, so it closes the first output group; "-t 1" then belongs to
// the second group, which has exactly one option.
TEST_F(EngineOptions, DoubleDashMakesTheNextElementAFileName) {
    LogCapture log;
    Split split({"ffmpeg", "-i", "in", "--", "-weird.mp4", "-t", "1", "out.mp4"});
    ASSERT_EQ(split.ret, 0) << log.str();
    ASSERT_EQ(split.outputs().nb_groups, 2);
    EXPECT_STREQ(split.outputs().groups[0].arg, "-weird.mp4");
    EXPECT_STREQ(split.outputs().groups[1].arg, "out.mp4");
    EXPECT_EQ(split.outputs().groups[1].nb_opts, 1);
}

// "-t 5 -refs 2" come after the last output, so no file takes them: one warning is logged and the
// output keeps t=max.
TEST_F(EngineOptions, TrailingOptionsAreDroppedWithAWarning) {
    LogCapture log;
    Split split({"ffmpeg", "-i", "in", "out.mp4", "-t", "5", "-refs", "2"});
    ASSERT_EQ(split.ret, 0);
    // The exact warning text, counted, shows it is logged once for the whole tail rather than once
    // per option.
    EXPECT_EQ(log.count("Trailing options were found on the commandline.\n"), 1u);
    int result = -1;
    const auto files = split.apply(&result);
    EXPECT_EQ(result, 0);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[1], "out.mp4 ss=none t=max codec={} format={}");
}

// -itsoffset is an input-only row; in an output group, applying the group fails with EINVAL and
// both the row error and the per-file error are logged.
TEST_F(EngineOptions, InputOptionBeforeAnOutputFails) {
    LogCapture log;
    Split split({"ffmpeg", "-i", "in", "-itsoffset", "1", "out.mp4"});
    ASSERT_EQ(split.ret, 0);
    int result = 0;
    split.apply(&result);
    EXPECT_EQ(result, AVERROR(EINVAL));
    EXPECT_TRUE(log.contains("Option itsoffset (set the input ts offset) cannot be applied to "
                             "output file out.mp4 -- you are trying to apply an input option"));
    EXPECT_TRUE(log.contains("Error parsing options for output file out.mp4.\n"));
}

// An option that needs an argument fails the split with EINVAL when it is the last element, and
// this holds for "-i" too.
TEST_F(EngineOptions, MissingArgumentsFail) {
    LogCapture log;
    Split a({"ffmpeg", "-i", "in", "-t"});
    EXPECT_EQ(a.ret, AVERROR(EINVAL));
    EXPECT_TRUE(log.contains("Missing argument for option 't'."));
    Split b({"ffmpeg", "-i"});
    EXPECT_EQ(b.ret, AVERROR(EINVAL));
    EXPECT_TRUE(log.contains("Missing argument for option 'i'."));
}

// -version consumes the next element whatever it is, so "-i" is used up and "in.mp4" and "out.mp4"
// both become outputs; as the last element it needs nothing and the split still returns 0.
TEST_F(EngineOptions, InformationOptionTakesTheNextElementWhateverItIs) {
    LogCapture log;
    Split split({"ffmpeg", "-version", "-i", "in.mp4", "out.mp4"});
    ASSERT_EQ(split.ret, 0);
    EXPECT_EQ(split.inputs().nb_groups, 0);  // "-i" went to -version
    ASSERT_EQ(split.outputs().nb_groups, 2);
    EXPECT_STREQ(split.outputs().groups[0].arg, "in.mp4");
    Split last({"ffmpeg", "-i", "in", "out", "-buildconf"});
    EXPECT_EQ(last.ret, 0);
}

// One case of a value that splits but fails when applied: its name, its vector and a piece of the
// expected message.
struct BadValue {
    const char* name;
    std::vector<std::string> argv;
    const char* message;
};

// Names the case in test output (gtest would print its bytes).
void PrintTo(const BadValue& c, std::ostream* os) {
    *os << c.name;
}

class UnparsableValues : public EngineOptions, public ::testing::WithParamInterface<BadValue> {};

// Numbers and times that do not parse fail the option with -22 instead of
// being taken as 0 or as no time.
TEST_P(UnparsableValues, FailWithInvalidArgument) {
    LogCapture log;
    Split split(GetParam().argv);
    ASSERT_EQ(split.ret, 0);
    int result = 0;
    const auto files = split.apply(&result);
    EXPECT_EQ(result, AVERROR(EINVAL));
    EXPECT_TRUE(log.contains(GetParam().message)) << log.str();
}

// "1O:00" holds a letter O; an empty ss fails; "12x" has a trailing letter; "44.5" is not an
// integer; 3000000000 is above the int range; "-5" is below timelimit's range; the streamid index
// 1024 is one past the 0 to 1023 range.
INSTANTIATE_TEST_SUITE_P(
    Engine, UnparsableValues,
    ::testing::Values(
        BadValue{"duration", {"ffmpeg", "-t", "1O:00", "-i", "in", "out"},
                 "Invalid duration specification for t: 1O:00"},
        BadValue{"start", {"ffmpeg", "-ss", "", "-i", "in", "out"},
                 "Invalid duration specification for ss: "},
        BadValue{"int64", {"ffmpeg", "-i", "in", "-fs", "12x", "out"},
                 "Expected number for fs but found: 12x"},
        BadValue{"int", {"ffmpeg", "-i", "in", "-ar", "44.5", "out"},
                 "Expected int64 for ar but found 44.5"},
        BadValue{"range", {"ffmpeg", "-i", "in", "-ac", "3000000000", "out"},
                 "The value for ac was 3000000000 which is not within"},
        BadValue{"float", {"ffmpeg", "-i", "in", "-muxdelay", "x", "out"},
                 "Expected number for muxdelay but found: x"},
        BadValue{"global", {"ffmpeg", "-async", "one", "-i", "in", "out"},
                 "Expected number for async but found: one"},
        BadValue{"timelimit", {"ffmpeg", "-timelimit", "-5", "-i", "in", "out"},
                 "The value for timelimit was -5"},
        BadValue{"streamid", {"ffmpeg", "-i", "in", "-streamid", "1024:5", "out"},
                 "The value for streamid was 1024 which is not within 0.000000 - 1023.000000"}),
    [](const auto& info) { return std::string(info.param.name); });

// Number suffixes here are decimal: "1.5M" is 1500000 bytes, "44.1k" is 44100 Hz and "1:02.5" is
// 62.5 s, or 62500000 microseconds; -ar and -ar:a:1 give two entries, with specifiers "" and
// "a:1".
TEST_F(EngineOptions, NumbersTakeSuffixesAndPerStreamValuesAccumulate) {
    LogCapture log;
    Split split({"ffmpeg", "-i", "in", "-fs", "1.5M", "-ar", "44.1k", "-ar:a:1", "48000",
                 "-frames:v", "10", "-q:v", "2.5", "-t", "1:02.5", "out"});
    ASSERT_EQ(split.ret, 0);
    // A context made by hand: init_options, then g pointed at the group, then parse_optgroup, and
    // finally uninit_options to free the lists it filled.
    OptionsContext o;
    init_options(&o);
    o.g = &split.outputs().groups[0];
    ASSERT_EQ(parse_optgroup(&o, o.g), 0) << log.str();
    EXPECT_EQ(o.limit_filesize, 1500000u);
    ASSERT_EQ(o.nb_audio_sample_rate, 2);
    EXPECT_STREQ(o.audio_sample_rate[0].specifier, "");
    EXPECT_EQ(o.audio_sample_rate[0].u.i, 44100);
    EXPECT_STREQ(o.audio_sample_rate[1].specifier, "a:1");
    EXPECT_EQ(o.audio_sample_rate[1].u.i, 48000);
    ASSERT_EQ(o.nb_max_frames, 1);
    EXPECT_EQ(o.max_frames[0].u.i64, 10);
    ASSERT_EQ(o.nb_qscale, 1);
    EXPECT_DOUBLE_EQ(o.qscale[0].u.dbl, 2.5);
    EXPECT_EQ(o.recording_time, 62500000);
    uninit_options(&o);
}

// Each ambiguous row is applied to video after one warning: -b becomes b:v and -profile becomes
// profile:v, while -ab, -atag and -absf go to audio.
TEST_F(EngineOptions, AmbiguousRowsActOnVideoAfterAWarning) {
    LogCapture log;
    Split split({"ffmpeg", "-i", "in", "-b", "1M", "-ab", "128k", "-profile", "high", "-qscale",
                 "3", "-qscale:a", "4", "-vcodec", "libx264", "-atag", "mp4a", "-absf",
                 "aac_adtstoasc", "out"});
    ASSERT_EQ(split.ret, 0);
    OptionsContext o;
    init_options(&o);
    o.g = &split.outputs().groups[0];
    ASSERT_EQ(parse_optgroup(&o, o.g), 0) << log.str();
    EXPECT_EQ(dict_text(o.g->codec_opts), "{b:v=1M,b:a=128k,profile:v=high}");
    EXPECT_EQ(log.count("Please use -b:a or -b:v, -b is ambiguous\n"), 1u);
    EXPECT_EQ(log.count("Please use -profile:a or -profile:v, -profile is ambiguous\n"), 1u);
    EXPECT_EQ(log.count("Please use -q:a or -q:v, -qscale is ambiguous\n"), 1u);
    // Plain "-qscale" is stored with specifier "v" and "-qscale:a" keeps "a", so the two entries
    // stay apart.
    ASSERT_EQ(o.nb_qscale, 2);
    EXPECT_STREQ(o.qscale[0].specifier, "v");
    EXPECT_STREQ(o.qscale[1].specifier, "a");
    EXPECT_EQ(spec_text(o.codec_names, o.nb_codec_names), "[v=libx264]");
    EXPECT_EQ(spec_text(o.codec_tags, o.nb_codec_tags), "[a=mp4a]");
    EXPECT_EQ(spec_text(o.bitstream_filters, o.nb_bitstream_filters), "[a=aac_adtstoasc]");
    uninit_options(&o);
}

// One library option: its name and value, the return code expected from opt_default, and the
// expected text of the codec, format, scaler and resampler dictionaries afterwards.
struct RoutedCase {
    const char* name;
    const char* option;
    const char* value;
    int want;
    const char* codec;
    const char* format;
    const char* sws;
    const char* swr;
};

// Names the case in test output (gtest would print its bytes).
void PrintTo(const RoutedCase& c, std::ostream* os) {
    *os << c.name;
}

class LibraryOptionFallback : public EngineOptions,
                              public ::testing::WithParamInterface<RoutedCase> {};

TEST_P(LibraryOptionFallback, RoutesToTheRightDictionary) {
    LogCapture log;
    // Clears the process-wide dictionaries first so that only this call's entry shows.
    uninit_opts();
    const RoutedCase& c = GetParam();
    // opt_default gets a null options context here, so only the process-wide dictionaries can
    // receive the value.
    EXPECT_EQ(opt_default(nullptr, c.option, c.value), c.want) << log.str();
    EXPECT_EQ(dict_text(codec_opts), c.codec);
    EXPECT_EQ(dict_text(format_opts), c.format);
    EXPECT_EQ(dict_text(sws_dict), c.sws);
    EXPECT_EQ(dict_text(swr_opts), c.swr);
    uninit_opts();
}

// "bf:v" and "vb" are stored as given; "strict" lands in both the codec and the format dictionary;
// "srcw", though a scaler option, fails with EINVAL; an unknown name gives
// AVERROR_OPTION_NOT_FOUND and leaves all four dictionaries empty.
INSTANTIATE_TEST_SUITE_P(
    Engine, LibraryOptionFallback,
    ::testing::Values(
        RoutedCase{"codec_context", "refs", "2", 0, "{refs=2}", "{}", "{}", "{}"},
        RoutedCase{"private_class", "preset", "veryfast", 0, "{preset=veryfast}", "{}", "{}",
                   "{}"},
        RoutedCase{"specifier", "bf:v", "1", 0, "{bf:v=1}", "{}", "{}", "{}"},
        RoutedCase{"prefix_letter", "vb", "1M", 0, "{vb=1M}", "{}", "{}", "{}"},
        RoutedCase{"muxer", "movflags", "+faststart", 0, "{}", "{movflags=+faststart}", "{}",
                   "{}"},
        RoutedCase{"both_layers", "strict", "-2", 0, "{strict=-2}", "{strict=-2}", "{}", "{}"},
        RoutedCase{"scaler", "sws_flags", "lanczos", 0, "{}", "{}", "{sws_flags=lanczos}", "{}"},
        RoutedCase{"scaler_dimensions", "srcw", "10", AVERROR(EINVAL), "{}", "{}", "{}", "{}"},
        RoutedCase{"resampler", "dither_method", "triangular", 0, "{}", "{}", "{}",
                   "{dither_method=triangular}"},
        RoutedCase{"unknown", "xyzzy", "1", AVERROR_OPTION_NOT_FOUND, "{}", "{}", "{}", "{}"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineOptions, FlagOptionsAppendInsteadOfReplacing) {
    LogCapture log;
    uninit_opts();
    // A second "flags" value is appended to the first, so "+global_header" then "+loop" give
    // "+global_header+loop".
    EXPECT_EQ(opt_default(nullptr, "flags", "+global_header"), 0);
    EXPECT_EQ(opt_default(nullptr, "flags", "+loop"), 0);
    EXPECT_EQ(dict_text(codec_opts), "{flags=+global_header+loop}");
    uninit_opts();
}

TEST_F(EngineOptions, LogLevelsWithRepeatPrefixes) {
    LogCapture log;
    av_log_set_flags(AV_LOG_SKIP_REPEATED);
    // "repeat+info" sets level info and clears the skip-repeated flag, so repeated messages are
    // printed.
    EXPECT_EQ(opt_loglevel(nullptr, "loglevel", "repeat+info"), 0);
    EXPECT_EQ(av_log_get_level(), AV_LOG_INFO);
    EXPECT_FALSE(av_log_get_flags() & AV_LOG_SKIP_REPEATED);

    av_log_set_level(AV_LOG_DEBUG);
    // A plain level name sets the skip-repeated flag again, while "repeat" on its own leaves the
    // level and clears the flag.
    EXPECT_EQ(opt_loglevel(nullptr, "loglevel", "verbose"), 0);
    EXPECT_TRUE(av_log_get_flags() & AV_LOG_SKIP_REPEATED);
    EXPECT_EQ(av_log_get_level(), AV_LOG_VERBOSE);
    EXPECT_EQ(opt_loglevel(nullptr, "loglevel", "repeat"), 0);
    EXPECT_EQ(av_log_get_level(), AV_LOG_VERBOSE);
    EXPECT_FALSE(av_log_get_flags() & AV_LOG_SKIP_REPEATED);
    // A bare number is used as the level itself.
    EXPECT_EQ(opt_loglevel(nullptr, "loglevel", "24"), 0);
    EXPECT_EQ(av_log_get_level(), 24);

    av_log_set_level(AV_LOG_DEBUG);
    log.clear();
    // An unknown name returns -1, keeps the level and logs every accepted name.
    EXPECT_EQ(opt_loglevel(nullptr, "loglevel", "loud"), -1);
    EXPECT_EQ(av_log_get_level(), AV_LOG_DEBUG);
    EXPECT_TRUE(log.contains("Invalid loglevel \"loud\". Possible levels are numbers or:\n"
                             "\"quiet\"\n\"panic\"\n\"fatal\"\n\"error\"\n\"warning\"\n"
                             "\"info\"\n\"verbose\"\n\"debug\"\n\"trace\"\n"));
}

// The early scan finds "-loglevel" before "-v" and uses the first "-loglevel", so the result is
// verbose without skip-repeated, not error and not quiet.
TEST_F(EngineOptions, EarlyLogLevelScanTakesLoglevelBeforeV) {
    LogCapture log;
    std::vector<std::string> w = {"ffmpeg", "-v", "error", "-loglevel", "repeat+verbose", "-i",
                                  "x", "-loglevel", "quiet", "out"};
    std::vector<char*> argv;
    for (auto& s : w) argv.push_back(s.data());
    parse_loglevel(int(w.size()), argv.data(), options);
    EXPECT_EQ(av_log_get_level(), AV_LOG_VERBOSE);
    EXPECT_FALSE(av_log_get_flags() & AV_LOG_SKIP_REPEATED);

    // A bad level fails the row when the global group is applied.
    av_log_set_level(AV_LOG_DEBUG);
    // "loud" passes the split and fails only when the global group is applied, with -1.
    Split split({"ffmpeg", "-loglevel", "loud", "-i", "x", "out"});
    int result = 0;
    split.apply(&result);
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(log.contains("Failed to set value 'loud' for option 'loglevel'"));
}

TEST_F(EngineOptions, VideoSyncNamesInAnyCaseAndNumbersOnlyWhileAutomatic) {
    LogCapture log;
    // A number is accepted only while the method is still automatic, so each test starts from
    // VSYNC_AUTO.
    video_sync_method = VSYNC_AUTO;
    {
        Split split({"ffmpeg", "-vsync", "2", "-i", "x", "out"});
        int r = 0;
        split.apply(&r);
        EXPECT_EQ(r, 0);
        // 2 selects VSYNC_VFR, and "PassThrough" shows that names match in any case.
        EXPECT_EQ(video_sync_method, VSYNC_VFR);
    }
    {
        Split split({"ffmpeg", "-vsync", "PassThrough", "-i", "x", "out"});
        split.apply();
        EXPECT_EQ(video_sync_method, VSYNC_PASSTHROUGH);
    }
    {
        // Kept from the earlier setting: a number is ignored now.
        Split split({"ffmpeg", "-vsync", "1", "-i", "x", "out"});
        split.apply();
        EXPECT_EQ(video_sync_method, VSYNC_PASSTHROUGH);
    }
    // Back to automatic, so 5 is judged as a number and rejected with EINVAL.
    video_sync_method = VSYNC_AUTO;
    Split bad({"ffmpeg", "-vsync", "5", "-i", "x", "out"});
    int r = 0;
    bad.apply(&r);
    EXPECT_EQ(r, AVERROR(EINVAL));
}

// -y and -async set in one run are still in force in a later run that does not name them; only the
// fixture's TearDown puts them back.
TEST_F(EngineOptions, GlobalRowsKeepTheirValuesForLaterRuns) {
    LogCapture log;
    {
        Split split({"ffmpeg", "-y", "-async", "1", "-i", "x", "out"});
        split.apply();
    }
    {
        Split split({"ffmpeg", "-i", "x", "out"});
        split.apply();
    }
    EXPECT_EQ(file_overwrite, 1);
    EXPECT_EQ(audio_sync_method, 1);
}

TEST_F(EngineOptions, TargetNeedsANormAndFillsTheGroup) {
    LogCapture log;
    {
        // "vcd" names no norm and the input "x" gives none to guess from, so applying fails with
        // -1.
        Split split({"ffmpeg", "-i", "x", "-target", "vcd", "out.mpg"});
        int r = 0;
        split.apply(&r);
        EXPECT_EQ(r, -1);
        EXPECT_TRUE(log.contains("Could not determine norm (PAL/NTSC/NTSC-Film) for target.\n"));
    }
    // "pal-" gives the norm, and the target fills the group: vcd format, mpeg1video and mp2
    // codecs, 352x288 at 25 fps, a 0.44 preload, and the rate and packet values in both
    // dictionaries.
    Split split({"ffmpeg", "-i", "x", "-target", "pal-vcd", "out.mpg"});
    OptionsContext o;
    init_options(&o);
    o.g = &split.outputs().groups[0];
    ASSERT_EQ(parse_optgroup(&o, o.g), 0) << log.str();
    EXPECT_STREQ(o.format, "vcd");
    EXPECT_EQ(spec_text(o.codec_names, o.nb_codec_names), "[v=mpeg1video,a=mp2]");
    EXPECT_EQ(spec_text(o.frame_sizes, o.nb_frame_sizes), "[=352x288]");
    EXPECT_EQ(spec_text(o.frame_rates, o.nb_frame_rates), "[=25]");
    EXPECT_NEAR(o.mux_preload, 0.44, 1e-6);
    EXPECT_EQ(dict_text(o.g->codec_opts),
              "{g=15,b:v=1150000,maxrate:v=1150000,minrate:v=1150000,bufsize:v=327680,"
              "b:a=224000}");
    EXPECT_EQ(dict_text(o.g->format_opts), "{packetsize=2324,muxrate=1411200}");
    uninit_options(&o);
    // Also clears the process-wide dictionaries before the next Split.
    uninit_opts();

    // The "pal-" prefix is taken off and the rest, "laserdisc", names no target, so EINVAL.
    Split unknown({"ffmpeg", "-i", "x", "-target", "pal-laserdisc", "out.mpg"});
    int r = 0;
    unknown.apply(&r);
    EXPECT_EQ(r, AVERROR(EINVAL));
    EXPECT_TRUE(log.contains("Unknown target: laserdisc\n"));
}

TEST_F(EngineOptions, PresetFilesAreFoundAndRead) {
    LogCapture log;
    testing_support::TempDir dir;
    // The codec name plus "-fast" names the preset file; comment lines, blank lines and a "\r\n"
    // ending are all accepted.
    testing_support::write_file(dir.file("libx264-fast.ffpreset"),
                                std::string("# comment\n\ncoder=1\nflags=+loop\r\nvcodec=libx264\n"));
    testing_support::write_file(dir.file("broken.ffpreset"), std::string("coder=1\nnovalue\n"));
    // Points the preset search at the temporary directory.
    setenv("FFMPEG_DATADIR", dir.path().c_str(), 1);
    {
        Split split({"ffmpeg", "-i", "x", "-c:v", "libx264", "-vpre", "fast", "out.mp4"});
        OptionsContext o;
        init_options(&o);
        o.g = &split.outputs().groups[0];
        ASSERT_EQ(parse_optgroup(&o, o.g), 0) << log.str();
        // coder and flags go to the codec dictionary, while the file's vcodec line adds a second
        // libx264 codec name to the one from -c:v.
        EXPECT_EQ(dict_text(o.g->codec_opts), "{coder=1,flags=+loop}");
        EXPECT_EQ(spec_text(o.codec_names, o.nb_codec_names), "[v=libx264,v=libx264]");
        uninit_options(&o);
    }
    std::string name;
    // get_preset_file reports the path it found through name, which shows that the search used the
    // directory set above.
    FILE* f = get_preset_file(name, "fast", 0, "libx264");
    ASSERT_NE(f, nullptr);
    fclose(f);
    EXPECT_EQ(name, dir.file("libx264-fast.ffpreset"));
    {
        Split split({"ffmpeg", "-i", "x", "-vpre", "broken", "out.mp4"});
        int r = 0;
        split.apply(&r);
        EXPECT_EQ(r, -1);
        // A line without "=" fails the group with -1 and logs "Invalid syntax".
        EXPECT_TRUE(log.contains("Invalid syntax: 'novalue\n'"));
    }
    {
        Split split({"ffmpeg", "-i", "x", "-vpre", "libx264-lossless_fast", "out.mp4"});
        int r = 0;
        split.apply(&r);
        EXPECT_EQ(r, -1);
        // A name containing this speed-with-lossless form is refused and the replacement options
        // are suggested.
        EXPECT_TRUE(log.contains("Please use -preset <speed> -qp 0\n"));
    }
    unsetenv("FFMPEG_DATADIR");
}

// -filter_complex and -lavfi each add a graph in command order, numbered from 0, and mark input
// streams as possibly available; TearDown frees the graphs.
TEST_F(EngineOptions, ComplexGraphsAreCollectedPerRun) {
    LogCapture log;
    Split split({"ffmpeg", "-filter_complex", "[0:v]null[out]", "-lavfi", "anull", "-i", "x",
                 "out"});
    split.apply();
    ASSERT_EQ(nb_filtergraphs, 2);
    EXPECT_STREQ(filtergraphs[0]->graph_desc, "[0:v]null[out]");
    EXPECT_EQ(filtergraphs[1]->index, 1);
    EXPECT_EQ(input_stream_potentially_available, 1);
}

TEST(OptionFramework, GrowArrayKeepsALargerArray) {
    int count = 0;
    int* a = nullptr;
    // The array grows to three elements and the count becomes 3.
    void* p = grow_array(a, sizeof(int), &count, 3);
    ASSERT_NE(p, nullptr);
    a = static_cast<int*>(p);
    a[2] = 7;
    EXPECT_EQ(count, 3);
    // A smaller request returns the same array and keeps the count.
    EXPECT_EQ(grow_array(a, sizeof(int), &count, 2), a);
    EXPECT_EQ(count, 3);
    // An oversized request returns null and leaves the count and the contents as they were, so
    // a[2] is still 7.
    EXPECT_EQ(grow_array(a, sizeof(int), &count, INT_MAX / 4), nullptr);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(a[2], 7);
    av_free(a);
}

// ---- lookups while files are opened --------------------------------------------

struct FormatContext {
    AVFormatContext* ctx = nullptr;
    // An output context is set up for the mp4 muxer and an input context is left bare; either way
    // the destructor frees it.
    explicit FormatContext(bool output) {
        if (output)
            avformat_alloc_output_context2(&ctx, nullptr, "mp4", nullptr);
        else
            ctx = avformat_alloc_context();
    }
    ~FormatContext() { avformat_free_context(ctx); }
    // Adds a stream with only its media type and codec id set, which is all that the option
    // lookups below read.
    AVStream* add(AVMediaType type, AVCodecID id) {
        AVStream* st = avformat_new_stream(ctx, nullptr);
        st->codecpar->codec_type = type;
        st->codecpar->codec_id = id;
        return st;
    }
};

TEST(OptionFramework, RotationFromTagOrDisplayMatrix) {
    LogCapture log;
    FormatContext fc(false);
    AVStream* tagged = fc.add(AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H264);
    av_dict_set(&tagged->metadata, "rotate", "90", 0);
    // A "rotate" tag of "90" gives 90.
    EXPECT_DOUBLE_EQ(get_rotation(tagged), 90);

    AVStream* matrix = fc.add(AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H264);
    // Space for a 3x3 display matrix of 32-bit values.
    uint8_t* sd = av_stream_new_side_data(matrix, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t));
    ASSERT_NE(sd, nullptr);
    // A matrix whose rotation angle reads -90 degrees.
    av_display_rotation_set(reinterpret_cast<int32_t*>(sd), 90);
    // The display matrix, set with 90, also gives 90, and since 90 is a right angle no warning is
    // logged.
    EXPECT_NEAR(get_rotation(matrix), 90, 1e-9);
    EXPECT_FALSE(log.contains("Odd rotation angle"));

    AVStream* odd = fc.add(AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H264);
    av_dict_set(&odd->metadata, "rotate", "45", 0);
    // 45 is returned as it is, with a warning that the angle is not a right angle.
    EXPECT_DOUBLE_EQ(get_rotation(odd), 45);
    EXPECT_TRUE(log.contains("Odd rotation angle.\n"));

    AVStream* junk = fc.add(AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H264);
    av_dict_set(&junk->metadata, "rotate", "90deg", 0);
    // "90deg" does not read as a plain number and gives 0.
    EXPECT_DOUBLE_EQ(get_rotation(junk), 0);
}

TEST(OptionFramework, CodecOptionsAreFilteredPerStream) {
    LogCapture log;
    FormatContext out(true);
    AVStream* video = out.add(AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H264);
    AVStream* audio = out.add(AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_AAC);
    AVDictionary* opts = nullptr;
    for (auto [k, v] : {std::pair{"b:v", "10000k"}, {"b:a", "128k"}, {"profile:v", "main"},
                        {"preset", "veryfast"}, {"refs", "2"}, {"bf", "1"}, {"vb", "5M"}})
        av_dict_set(&opts, k, v, 0);

    const AVCodec* x264 = avcodec_find_encoder_by_name("libx264");
    // For the H.264 stream, options with ":v" lose their specifier, those with ":a" are dropped,
    // and preset, refs and bf pass through as encoder options.
    AVDictionary* v = filter_codec_opts(opts, AV_CODEC_ID_H264, out.ctx, video, x264);
    // "vb" replaces the value of "b:v" (the dictionary moves its last entry up).
    EXPECT_EQ(dict_text(v), "{bf=1,profile=main,preset=veryfast,refs=2,b=5M}");
    AVDictionary* a = filter_codec_opts(opts, AV_CODEC_ID_AAC, out.ctx, audio,
                                        avcodec_find_encoder_by_name("aac"));
    // The audio stream gets only b:a, stripped to b.
    EXPECT_EQ(dict_text(a), "{b=128k}");
    av_dict_free(&v);
    av_dict_free(&a);

    av_dict_set(&opts, "b:xyz", "1", 0);
    // A specifier that names no stream kind fails the whole filter with null and a log message.
    EXPECT_EQ(filter_codec_opts(opts, AV_CODEC_ID_H264, out.ctx, video, x264), nullptr);
    EXPECT_TRUE(log.contains("Invalid stream specifier: xyz.\n"));
    av_dict_free(&opts);

    FormatContext in(false);
    in.add(AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H264);
    in.add(AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_AAC);
    AVDictionary* dec = nullptr;
    av_dict_set(&dec, "threads:a", "1", 0);
    // One dictionary per input stream: threads:a reaches only stream 1, the audio one, stripped to
    // threads.
    AVDictionary** per_stream = setup_find_stream_info_opts(in.ctx, dec);
    ASSERT_NE(per_stream, nullptr);
    EXPECT_EQ(dict_text(per_stream[0]), "{}");
    EXPECT_EQ(dict_text(per_stream[1]), "{threads=1}");
    av_dict_free(&per_stream[0]);
    av_dict_free(&per_stream[1]);
    av_free(per_stream);
    av_dict_free(&dec);
}

TEST(OptionFramework, StripSpecifiersKeepsTheLastValuePerName) {
    AVDictionary* d = nullptr;
    av_dict_set(&d, "b:v", "1M", 0);
    av_dict_set(&d, "b:a", "128k", 0);
    av_dict_set(&d, "refs", "2", 0);
    // b:v and b:a both become "b", and the later value, 128k, is kept; refs has no specifier and
    // stays as it is.
    AVDictionary* s = strip_specifiers(d);
    EXPECT_EQ(dict_text(s), "{b=128k,refs=2}");
    av_dict_free(&s);
    av_dict_free(&d);
}

// ---- the entry's own checks ------------------------------------------------------

struct EntryCase {
    // One entry case: its vector, the rotation passed in, and the return code expected.
    const char* name;
    std::vector<const char*> argv;
    int rotation;
    int want;
};

// Names the case in test output (gtest would print its bytes).
void PrintTo(const EntryCase& c, std::ostream* os) {
    *os << c.name;
}

class EntryCodes : public EngineOptions, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(EntryCodes, ReturnsTheDocumentedCode) {
    LogCapture log;
    transcode_stop();  // a stop asked between runs must not matter
    const auto& c = GetParam();
    EXPECT_EQ(transcode_run(int(c.argv.size()), c.argv.data(), c.rotation, 0, 0, nullptr,
                            nullptr, 0, 0, 0),
              c.want);
    // Cleared so that later tests start without a stop request.
    stop_requested = 0;
}

// Two or three elements give the usage error; a rotation of 45 gives the rotation error; vectors
// without a usable input, including one ending in "-i" and one with no files at all, give the
// no-input error.
INSTANTIATE_TEST_SUITE_P(
    Engine, EntryCodes,
    ::testing::Values(
        EntryCase{"program_and_i", {"ffmpeg", "-i"}, 0, TC_ERR_USAGE},
        EntryCase{"three_elements", {"ffmpeg", "-i", "in.mp4"}, 0, TC_ERR_USAGE},
        EntryCase{"rotation", {"ffmpeg", "-i", "in.mp4", "out.mp4"}, 45, TC_ERR_ROTATION},
        EntryCase{"no_input", {"ffmpeg", "-t", "00:00:01", "out.mp4"}, 0, TC_ERR_NO_INPUT},
        EntryCase{"i_last", {"ffmpeg", "-t", "00:00:01", "-i"}, 90, TC_ERR_NO_INPUT},
        EntryCase{"no_output", {"ffmpeg", "-hide_banner", "-v", "quiet", "-t", "5"}, 0,
                  TC_ERR_NO_INPUT}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineOptions, StopAndRotationChecksKeepTheStopFlag) {
    LogCapture log;
    // A pending stop survives a run that ends at the rotation check, and a run that gets past it
    // clears the flag.
    stop_requested = 1;
    const char* vec[] = {"ffmpeg", "-i", "in.mp4", "out.mp4"};
    EXPECT_EQ(transcode_run(4, vec, 45, 0, 0, nullptr, nullptr, 0, 0, 0), TC_ERR_ROTATION);
    EXPECT_EQ(stop_requested, 1);
    transcode_run(4, vec, 0, 0, 0, nullptr, nullptr, 0, 0, 0);
    EXPECT_EQ(stop_requested, 0);
}

struct DurationCase {
    const char* value;
    float want;
};

// Names the case in test output (gtest would print its bytes).
void PrintTo(const DurationCase& c, std::ostream* os) {
    *os << c.value;
}

class DurationPreScan : public EngineOptions, public ::testing::WithParamInterface<DurationCase> {};

// output_duration is read from the "-t" value by its position in the vector.
TEST_P(DurationPreScan, ReadsTheValueByPosition) {
    LogCapture log;
    const char* vec[] = {"ffmpeg", "-v", "quiet", "-i", "in.mp4", "-t", GetParam().value,
                         "out.mp4"};
    transcode_run(8, vec, 0, 0, 0, nullptr, nullptr, 0, 0, 0);
    EXPECT_FLOAT_EQ(output_duration, GetParam().want);
}

// "01:02:03" is 3600 + 120 + 3 = 3723 s; a bare "5" reads as 5 × 3600 = 18000 s; zero and empty
// both give 1.
INSTANTIATE_TEST_SUITE_P(Engine, DurationPreScan,
                         ::testing::Values(DurationCase{"01:02:03", 3723.0f},
                                           DurationCase{"00:00:00", 1.0f},
                                           DurationCase{"00:10:00", 600.0f},
                                           DurationCase{"5", 18000.0f},
                                           DurationCase{"", 1.0f}));

// -cpuflags 0 and -max_alloc 1000 apply only during the run: afterwards the CPU flags match those
// from before and a 1 MiB allocation succeeds.
TEST_F(EngineOptions, LibraryWideSettingsComeBackAfterTheRun) {
    LogCapture log;
    const int flags_before = av_get_cpu_flags();
    const char* vec[] = {"ffmpeg", "-cpuflags", "0", "-max_alloc", "1000", "-i", "in.mp4",
                         "out.mp4"};
    transcode_run(8, vec, 0, 0, 0, nullptr, nullptr, 0, 0, 0);
    EXPECT_EQ(av_get_cpu_flags(), flags_before);
    // A 1000-byte limit would refuse this allocation.
    void* p = av_malloc(1 << 20);
    EXPECT_NE(p, nullptr);
    av_free(p);
}

TEST_F(EngineOptions, CpuBudgetCountsOnlyThisRun) {
    // Resets the run state, so the budget starts clear and is not exceeded.
    run_state_reset();
    EXPECT_FALSE(run_cpu_budget_exceeded());
    // A budget of 0 is exceeded once any CPU time has been used, which the loop below makes sure
    // of.
    run_set_cpu_budget(0);
    // volatile keeps the loop's work from being optimised away, so it really uses CPU time.
    volatile double x = 0;
    for (int i = 0; i < 20000000; i++) x = x + std::sqrt(double(i));
    EXPECT_TRUE(run_cpu_budget_exceeded());
    // After another reset the budget is clear again, so time spent earlier in the run no longer
    // counts.
    run_state_reset();
    EXPECT_FALSE(run_cpu_budget_exceeded());
}

}  // namespace
