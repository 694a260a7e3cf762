// The 360-degree boxes pass over finished MP4 files: ffprobe, exiftool and
// ffmpeg judge the result; a small box walk of the test's own reads the boxes
// back byte for byte.
#include "engine/mp4/mp4_360_boxes.h"
#include "calibration/mp4_udta_reader.h"
#include "tests/support/engine_log_capture.h"
#include "tests/support/fixture_media.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include <cstring>
#include <map>
#include <numeric>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

namespace ts = testing_support;
namespace fx = fixture_test;

namespace {

// Two video tracks (a 320 x 160 picture declared twice as wide through its
// sample aspect ratio, and a 160 x 120 picture) and an AAC track; a key
// frame every 8 frames, so that fragmented copies hold several fragments.
std::string make_movie(const std::string& name, const std::vector<std::string>& movflags) {
    std::vector<std::string> argv = {
        "ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=320x160:d=1:r=25",
        "-f", "lavfi", "-i", "testsrc=s=160x120:d=1:r=25", "-f", "lavfi", "-i", "sine=d=1",
        "-map", "0", "-map", "1", "-map", "2", "-c:v", "libx264", "-g", "8", "-c:a", "aac",
        "-pix_fmt", "yuv420p", "-filter:v:0", "setsar=2", "-shortest"};
    argv.insert(argv.end(), movflags.begin(), movflags.end());
    argv.push_back(fx::scratch(name));
    ts::CommandResult r = ts::run(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    return fx::scratch(name);
}

// The muxer's fragmented layouts, each a stream copy of the movie with the
// movie box at its end.
struct FragmentedKind {
    const char* name;
    const char* movflags;
};

const FragmentedKind kFragmentedKinds[] = {
    // Movie box first and empty; 'tfhd' base data offsets; 'mfra' index.
    {"empty_moov", "frag_keyframe+empty_moov"},
    // The first fragment's samples in the movie box's tables, in the media
    // data after it.
    {"first_in_moov", "frag_keyframe"},
    // One track per fragment.
    {"separate_moof", "frag_keyframe+empty_moov+separate_moof"},
    // A 'sidx' before every fragment; offsets counted from each 'moof'.
    {"dash", "dash"},
    // One 'sidx' per track after the movie box; the second track fragment's
    // data counted from the end of the first one's.
    {"global_sidx", "frag_keyframe+global_sidx+omit_tfhd_offset"},
};

struct Movies {
    std::string end, front;
    std::map<std::string, std::string> fragmented;   // by kind name
};

const Movies& movies() {
    static const Movies m = [] {
        Movies made{make_movie("end.mp4", {}), make_movie("front.mp4", {"-movflags", "+faststart"}), {}};
        for (const FragmentedKind& k : kFragmentedKinds) {
            const std::string out = fx::scratch(std::string("frag-") + k.name + ".mp4");
            ts::CommandResult r = ts::run({"ffmpeg", "-v", "error", "-y", "-i", made.end, "-map", "0",
                                           "-c", "copy", "-movflags", k.movflags, out});
            EXPECT_EQ(r.status, 0) << r.err;
            made.fragmented[k.name] = out;
        }
        return made;
    }();
    return m;
}

// A source movie by name: "end", "front" or a fragmented kind.
const std::string& movie(const std::string& name) {
    if (name == "end") return movies().end;
    if (name == "front") return movies().front;
    return movies().fragmented.at(name);
}

std::string copy_of(const std::string& src, const std::string& name) {
    std::string dst = fx::scratch(name);
    ts::write_file(dst, ts::read_file(src));
    return dst;
}

// A calibration block stand-in: a 16-byte tag, then bytes that are not text.
std::vector<uint8_t> calibration_block(size_t n) {
    std::vector<uint8_t> b(n);
    uint32_t x = 12345;
    for (auto& v : b) v = uint8_t((x = x * 1103515245u + 12345u) >> 24);
    const char tag[] = "ZQLKCALIBRATION!";
    if (n >= 16) std::memcpy(b.data(), tag, 16);
    return b;
}

uint64_t be(const uint8_t* p, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

// Every box of the movie's containers that matter here, with its path
// ("moov/trak/uuid") and its whole bytes, header included.
struct FoundBox {
    std::string path;
    size_t offset;   // in the file
    std::vector<uint8_t> bytes;
};

void walk(const std::vector<uint8_t>& d, size_t begin, size_t end, const std::string& prefix,
          std::vector<FoundBox>* out) {
    size_t off = begin;
    while (end - off >= 8) {
        uint64_t size = be(&d[off], 4);
        size_t header = 8;
        if (size == 1 && end - off >= 16) {
            size = be(&d[off + 8], 8);
            header = 16;
        } else if (size == 0) {
            size = end - off;
        }
        if (size < header || size > end - off) {
            ADD_FAILURE() << "malformed box under " << prefix;
            return;
        }
        std::string type(reinterpret_cast<const char*>(&d[off + 4]), 4);
        std::string path = prefix + type;
        out->push_back({path, off, {d.begin() + long(off), d.begin() + long(off + size)}});
        if (type == "moov" || type == "trak" || type == "udta" || type == "moof" ||
            type == "traf" || type == "mfra")
            walk(d, off + header, off + size, path + "/", out);
        off += size;
    }
}

std::vector<FoundBox> boxes_of(const std::string& path) {
    std::vector<uint8_t> d = ts::read_file(path);
    std::vector<FoundBox> out;
    walk(d, 0, d.size(), "", &out);
    return out;
}

// Types of the top-level boxes in file order.
std::vector<std::string> top_level(const std::vector<FoundBox>& boxes) {
    std::vector<std::string> types;
    for (const FoundBox& b : boxes)
        if (b.path.find('/') == std::string::npos) types.push_back(b.path);
    return types;
}

// Children of each 'trak' in order, as "type" texts ("uuid" for any uuid).
std::vector<std::vector<std::string>> track_children(const std::vector<FoundBox>& boxes) {
    std::vector<std::vector<std::string>> tracks;
    for (const FoundBox& b : boxes) {
        if (b.path == "moov/trak") tracks.emplace_back();
        else if (b.path.rfind("moov/trak/", 0) == 0 && b.path.find('/', 10) == std::string::npos)
            tracks.back().push_back(b.path.substr(10));
    }
    return tracks;
}

// ffprobe's view: one "index,type,projection" line per stream, projection
// empty without spherical side data.
std::string probe_projection(const std::string& path) {
    ts::CommandResult r = ts::run({"ffprobe", "-v", "error", "-show_streams", "-of", "json", path});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Cut the JSON into streams and look for the side data in each.
    std::string lines;
    size_t pos = 0;
    int index = 0;
    while ((pos = r.out.find("\"codec_type\": \"", pos)) != std::string::npos) {
        size_t type_end = r.out.find('"', pos + 15);
        std::string type = r.out.substr(pos + 15, type_end - pos - 15);
        size_t next = r.out.find("\"codec_type\": \"", type_end);
        std::string stream = r.out.substr(type_end, next == std::string::npos ? std::string::npos
                                                                              : next - type_end);
        std::string projection;
        if (stream.find("\"side_data_type\": \"Spherical Mapping\"") != std::string::npos) {
            size_t p = stream.find("\"projection\": \"");
            projection = p == std::string::npos
                             ? "?"
                             : stream.substr(p + 15, stream.find('"', p + 15) - p - 15);
        }
        lines += std::to_string(index++) + "," + type + "," + projection + "\n";
        pos = type_end;
    }
    return lines;
}

// exiftool's tags of the given names, "group:name=value" per line.
std::string exif_tags(const std::string& path, const std::vector<std::string>& names) {
    std::vector<std::string> argv = {"exiftool", "-a", "-G1", "-s"};
    for (const std::string& n : names) argv.push_back("-" + n);
    argv.push_back(path);
    ts::CommandResult r = ts::run(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string out;
    // "[Track1]        ImageWidth                      : 320" -> "Track1:ImageWidth=320"
    size_t pos = 0;
    while (pos < r.out.size()) {
        size_t eol = r.out.find('\n', pos);
        std::string line = r.out.substr(pos, eol - pos);
        pos = eol == std::string::npos ? r.out.size() : eol + 1;
        size_t close = line.find(']'), colon = line.find(" : ");
        if (line.empty() || line[0] != '[' || close == std::string::npos ||
            colon == std::string::npos)
            continue;
        std::string name = line.substr(close + 1, colon - close - 1);
        name.erase(0, name.find_first_not_of(' '));
        name.erase(name.find_last_not_of(' ') + 1);
        out += line.substr(1, close - 1) + ":" + name + "=" + line.substr(colon + 3) + "\n";
    }
    return out;
}

std::string decode_errors(const std::string& path) {
    ts::CommandResult r = ts::run({"ffmpeg", "-v", "error", "-i", path, "-map", "0", "-f", "null", "-"});
    EXPECT_EQ(r.status, 0);
    return r.out + r.err;
}

struct PassCase {
    const char* name;
    const char* source;      // movie(): "end", "front" or a fragmented kind
    bool declare_size;       // stitched or remapped encoding
    bool spherical;
    size_t calibration;      // bytes of the calibration block, 0 for none
};

const PassCase kPasses[] = {
    {"stitched_encoding_end", "end", true, true, 0},
    {"stitched_encoding_front", "front", true, true, 0},
    {"merge_end", "end", false, true, 0},
    {"merge_front", "front", false, true, 0},
    {"camera_copy_end", "end", false, false, 3000},
    {"camera_copy_front", "front", false, false, 70000},
    {"stitched_encoding_fragmented", "empty_moov", true, true, 0},
    {"merge_fragmented_dash", "dash", false, true, 0},
    {"camera_copy_fragmented_first_in_moov", "first_in_moov", false, false, 70000},
};

class Pass : public ::testing::TestWithParam<PassCase> {};

TEST_P(Pass, AddsTheBoxesAndKeepsEveryFrame) {
    const PassCase& c = GetParam();
    const std::string src = movie(c.source);
    const std::string out = copy_of(src, std::string(c.name) + ".mp4");
    const std::vector<uint8_t> block = calibration_block(c.calibration);
    Mp4360Additions add;
    add.declare_encoded_size = c.declare_size;
    add.spherical = c.spherical;
    add.calibration = block;

    ASSERT_EQ(mp4_360_apply(out, add), 0);

    // The media are untouched and decode cleanly.
    EXPECT_EQ(fx::frame_hashes(out), fx::frame_hashes(src));
    EXPECT_EQ(decode_errors(out), "");

    // ffprobe sees an equirectangular mapping on both video streams only.
    const char* p = c.spherical ? "equirectangular" : "";
    EXPECT_EQ(probe_projection(out), std::string("0,video,") + p + "\n1,video," + p + "\n2,audio,\n");

    // exiftool reads the Spherical Video V1 tags.
    std::string want_tags;
    for (const char* tag : {"Spherical=true", "Stitched=true",
                            "StitchingSoftware=Spherical Metadata Tool",
                            "ProjectionType=equirectangular"})
        for (int track = 0; track < (c.spherical ? 2 : 0); ++track)
            want_tags += std::string("XMP-GSpherical:") + tag + "\n";
    EXPECT_EQ(exif_tags(out, {"Spherical", "Stitched", "StitchingSoftware", "ProjectionType"}),
              want_tags);

    // The track header of the widened track declares the encoded 320 x 160.
    std::string sizes = exif_tags(out, {"ImageWidth", "ImageHeight"});
    EXPECT_NE(sizes.find(c.declare_size ? "Track1:ImageWidth=320" : "Track1:ImageWidth=640"),
              std::string::npos) << sizes;
    EXPECT_NE(sizes.find("Track1:ImageHeight=160"), std::string::npos) << sizes;
    EXPECT_NE(sizes.find("Track2:ImageWidth=160"), std::string::npos) << sizes;

    // Read back: one 441-byte spherical box per video track, after 'mdia';
    // the calibration block byte for byte in moov/udta.
    std::vector<FoundBox> boxes = boxes_of(out);
    auto tracks = track_children(boxes);
    ASSERT_EQ(tracks.size(), 3u);
    for (size_t t = 0; t < 3; ++t) {
        const bool video = t < 2;
        const long n = std::count(tracks[t].begin(), tracks[t].end(), "uuid");
        EXPECT_EQ(n, c.spherical && video ? 1 : 0) << "track " << t;
        if (n == 1) {
            auto mdia = std::find(tracks[t].begin(), tracks[t].end(), "mdia");
            auto uuid = std::find(tracks[t].begin(), tracks[t].end(), "uuid");
            EXPECT_LT(mdia, uuid);
        }
    }
    const std::span<const uint8_t> want_box = spherical_video_box();
    int spherical_boxes = 0, calibration_boxes = 0;
    for (const FoundBox& b : boxes) {
        if (b.path == "moov/trak/uuid") {
            ++spherical_boxes;
            EXPECT_TRUE(std::equal(b.bytes.begin(), b.bytes.end(), want_box.begin(), want_box.end()));
        }
        if (b.path == "moov/udta/ZQLK") {
            ++calibration_boxes;
            ASSERT_EQ(b.bytes.size(), block.size() + 8);
            EXPECT_EQ(be(b.bytes.data(), 4), block.size() + 8);
            EXPECT_TRUE(std::equal(block.begin(), block.end(), b.bytes.begin() + 8));
        }
    }
    EXPECT_EQ(spherical_boxes, c.spherical ? 2 : 0);
    EXPECT_EQ(calibration_boxes, c.calibration ? 1 : 0);

    // The calibration region readers find both again.
    CalibRegion region{};
    if (c.calibration) {
        ASSERT_EQ(mp4_read_udta(out.c_str(), &region), CALIB_READ_OK);
        std::vector<uint8_t> zqlk = fx::box("ZQLK", block);
        EXPECT_NE(std::search(region.data, region.data + region.size, zqlk.begin(), zqlk.end()),
                  region.data + region.size);
        calib_region_free(&region);
    }
    if (c.spherical) {
        ASSERT_EQ(mp4_read_spherical_uuid(out.c_str(), &region), CALIB_READ_OK);
        std::span<const uint8_t> xml = spherical_video_xml();
        EXPECT_TRUE(std::equal(region.data, region.data + region.size, xml.begin(), xml.end()));
        calib_region_free(&region);
    }

    // The movie box keeps its place among the top-level boxes.
    EXPECT_EQ(top_level(boxes), top_level(boxes_of(src)));
}

INSTANTIATE_TEST_SUITE_P(Runs, Pass, ::testing::ValuesIn(kPasses),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PassAgain, ReplacesRatherThanDuplicates) {
    const std::string out = copy_of(movies().front, "twice.mp4");
    const std::vector<uint8_t> block = calibration_block(500);
    Mp4360Additions add;
    add.spherical = true;
    add.calibration = block;
    ASSERT_EQ(mp4_360_apply(out, add), 0);
    const std::vector<uint8_t> once = ts::read_file(out);
    ASSERT_EQ(mp4_360_apply(out, add), 0);
    EXPECT_EQ(ts::read_file(out), once);
}

const FoundBox* find_path(const std::vector<FoundBox>& boxes, const std::string& path) {
    for (const FoundBox& b : boxes)
        if (b.path == path) return &b;
    return nullptr;
}

// Adds `delta` to the big-endian field of `n` bytes at `p`.
void add_to_field(uint8_t* p, int n, uint64_t delta) {
    uint64_t v = be(p, n) + delta;
    for (int i = n - 1; i >= 0; --i, v >>= 8) p[i] = uint8_t(v);
}

// The pass on the muxer's fragmented layouts, judged by the test's own walk
// of the boxes: everything after the movie box keeps its bytes and moves by
// the movie box's growth, except the file positions in 'tfhd' base data
// offsets and 'tfra' entries, which move by the same amount and so still
// point at the same boxes; the track defaults in 'mvex' stay as they were.
class FragmentedPass : public ::testing::TestWithParam<FragmentedKind> {};

TEST_P(FragmentedPass, OnlyTheFragmentPositionsMove) {
    const std::string src = movie(GetParam().name);
    const std::string out = copy_of(src, std::string("positions-") + GetParam().name + ".mp4");
    const std::vector<uint8_t> block = calibration_block(5000);
    Mp4360Additions add;
    add.declare_encoded_size = true;
    add.spherical = true;
    add.calibration = block;
    ASSERT_EQ(mp4_360_apply(out, add), 0);

    const std::vector<uint8_t> before = ts::read_file(src), after = ts::read_file(out);
    const std::vector<FoundBox> old_boxes = boxes_of(src), new_boxes = boxes_of(out);
    const FoundBox* old_moov = find_path(old_boxes, "moov");
    const FoundBox* new_moov = find_path(new_boxes, "moov");
    ASSERT_TRUE(old_moov && new_moov);
    ASSERT_EQ(old_moov->offset, new_moov->offset);
    ASSERT_GT(new_moov->bytes.size(), old_moov->bytes.size());
    const size_t old_end = old_moov->offset + old_moov->bytes.size();
    const uint64_t growth = new_moov->bytes.size() - old_moov->bytes.size();
    ASSERT_EQ(after.size(), before.size() + growth);

    std::vector<uint8_t> want(before.begin() + long(old_end), before.end());
    int positions = 0;
    for (const FoundBox& b : old_boxes) {
        if (b.offset < old_end) continue;
        uint8_t* at = want.data() + (b.offset - old_end);
        if (b.path == "moof/traf/tfhd" && (b.bytes[11] & 1)) {   // base data offset present
            add_to_field(at + 16, 8, growth);
            ++positions;
        } else if (b.path == "mfra/tfra") {
            const bool wide = b.bytes[8] == 1;
            const uint64_t lengths = be(&b.bytes[16], 4), count = be(&b.bytes[20], 4);
            const size_t entry = (wide ? 16 : 8) + 3 + ((lengths >> 4) & 3) + ((lengths >> 2) & 3) +
                                 (lengths & 3);
            for (uint64_t i = 0; i < count; ++i, ++positions)
                add_to_field(at + 24 + i * entry + (wide ? 8 : 4), wide ? 8 : 4, growth);
        }
    }
    EXPECT_GT(positions, 0);
    EXPECT_TRUE(std::equal(want.begin(), want.end(), after.begin() + long(old_end + growth),
                           after.end()))
        << "the fragments changed beyond their file positions";
    EXPECT_EQ(find_path(new_boxes, "moov/mvex")->bytes, find_path(old_boxes, "moov/mvex")->bytes);
    EXPECT_EQ(fx::frame_hashes(out), fx::frame_hashes(src));
}

INSTANTIATE_TEST_SUITE_P(Kinds, FragmentedPass, ::testing::ValuesIn(kFragmentedKinds),
                         [](const auto& info) { return std::string(info.param.name); });

// A fragmented file holding a box the pass does not know inside a track
// fragment (here a 'tfdt' renamed 'saio', a box that would hold positions)
// keeps its bytes: a warning names it and no box is added.
TEST(FragmentedRefused, UnknownTrackFragmentBoxLeavesTheFileAlone) {
    std::vector<uint8_t> bytes = ts::read_file(movie("empty_moov"));
    const char tfdt[] = "tfdt";
    auto at = std::search(bytes.begin(), bytes.end(), tfdt, tfdt + 4);
    ASSERT_NE(at, bytes.end());
    std::copy_n("saio", 4, at);
    const std::string out = fx::scratch("frag-unknown.mp4");
    ts::write_file(out, bytes);
    Mp4360Additions add;
    add.spherical = true;
    engine_test::LogCapture log;
    EXPECT_EQ(mp4_360_apply(out, add), MP4_360_SKIPPED_FRAGMENTED);
    EXPECT_TRUE(log.contains("is a fragmented file: the 360-degree and calibration boxes are not added"))
        << log.str();
    EXPECT_TRUE(log.contains("'saio'")) << log.str();
    EXPECT_EQ(ts::read_file(out), bytes);
}

TEST(Failures, AreNegativeAndLeaveTheFileAlone) {
    const std::vector<uint8_t> big(size_t(kCalibrationBoxMaxPayload) + 1, 7);
    Mp4360Additions over_cap;
    over_cap.calibration = big;
    Mp4360Additions spherical;
    spherical.spherical = true;

    const std::string movie = copy_of(movies().end, "fail.mp4");
    const std::string text = fx::scratch("not-a-movie.mp4");
    ts::write_file(text, std::string("this is not an MP4 file at all\n"));
    struct Case {
        const char* name;
        std::string path;
        const Mp4360Additions* add;
    } cases[] = {
        {"calibration over the cap", movie, &over_cap},
        {"not an MP4", text, &spherical},
        {"missing file", fx::scratch("missing.mp4"), &spherical},
    };
    for (const Case& c : cases) {
        struct stat st;
        const bool exists = stat(c.path.c_str(), &st) == 0;
        const std::vector<uint8_t> before = exists ? ts::read_file(c.path) : std::vector<uint8_t>();
        EXPECT_LT(mp4_360_apply(c.path, *c.add), 0) << c.name;
        if (exists) EXPECT_EQ(ts::read_file(c.path), before) << c.name;
        else EXPECT_NE(stat(c.path.c_str(), &st), 0) << c.name;
    }
}

// A rewrite that cannot be completed (here the file size limit stops it)
// fails the pass with a negative code, leaves the file as it was and leaves
// no temporary file behind.
TEST(Failures, IncompleteRewriteIsANegativeCode) {
    ts::TempDir dir;
    const std::string movie = dir.file("limited.mp4");
    const std::vector<uint8_t> before = ts::read_file(movies().end);
    ts::write_file(movie, before);
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        rlimit limit{4096, 4096};
        signal(SIGXFSZ, SIG_IGN);
        setrlimit(RLIMIT_FSIZE, &limit);
        Mp4360Additions add;
        add.spherical = true;
        _exit(mp4_360_apply(movie, add) == AVERROR(EIO) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(ts::read_file(movie), before);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()), 1);
}

TEST(NothingToAdd, LeavesTheFileAlone) {
    const std::string out = copy_of(movies().end, "plain.mp4");
    struct stat before, after;
    ASSERT_EQ(stat(out.c_str(), &before), 0);
    EXPECT_EQ(mp4_360_apply(out, Mp4360Additions{}), 0);
    ASSERT_EQ(stat(out.c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
}

// Which runs are marked as 360 videos and which carry the calibration box.
struct DecisionCase {
    const char* name;
    Mp4RunFacts facts;
    bool spherical, declare_size, calibration;
};

const uint8_t kBlock[4] = {1, 2, 3, 4};

const DecisionCase kDecisions[] = {
    {"two-lens stitch", {2, false, false, 3840, 1920, nullptr, 0}, true, true, false},
    {"one-lens remap of 16:9 frames", {1, false, false, 1920, 1080, nullptr, 0}, true, true, false},
    {"plain 16:9 encode", {1000, false, false, 1920, 1080, nullptr, 0}, false, false, false},
    {"plain 2:1 encode", {1000, false, false, 3840, 1920, nullptr, 0}, true, false, false},
    {"other camera encoded as is, 2:1", {512, false, false, 2048, 1024, nullptr, 0}, true, false, false},
    {"plain encode of unknown size", {1000, false, false, 0, 0, nullptr, 0}, false, false, false},
    {"merge by concat copy", {3, true, true, 0, 0, nullptr, 0}, true, false, false},
    {"camera copy with block", {4, true, false, 0, 0, kBlock, 4}, false, false, true},
    {"copy with block, merge flag", {4, true, true, 0, 0, kBlock, 4}, false, false, true},
    {"plain copy cut", {3, true, false, 3840, 1920, nullptr, 0}, false, false, false},
    {"copy with empty block", {3, true, false, 0, 0, kBlock, 0}, false, false, false},
};

class Decision : public ::testing::TestWithParam<DecisionCase> {};

TEST_P(Decision, FollowsTheRun) {
    const DecisionCase& c = GetParam();
    EXPECT_EQ(mp4_wants_spherical_box(c.facts), c.spherical);
    Mp4360Additions plan = mp4_plan_360_additions(c.facts);
    EXPECT_EQ(plan.spherical, c.spherical);
    EXPECT_EQ(plan.declare_encoded_size, c.declare_size);
    EXPECT_EQ(!plan.calibration.empty(), c.calibration);
    if (c.calibration) {
        EXPECT_EQ(plan.calibration.data(), c.facts.calibration);
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, Decision, ::testing::ValuesIn(kDecisions));

TEST(FinishOutput, MergeFactsMarkTheFile) {
    const std::string out = copy_of(movies().end, "finish.mp4");
    Mp4RunFacts facts;
    facts.stitch_mode = 3;
    facts.copy_run = true;
    facts.merge = true;
    ASSERT_EQ(mp4_360_finish_output(out, facts), 0);
    EXPECT_EQ(probe_projection(out), "0,video,equirectangular\n1,video,equirectangular\n2,audio,\n");
}

TEST(FinishOutput, OnlyForTheMp4FamilyMuxers) {
    EXPECT_TRUE(mp4_360_muxer_supported("mp4"));
    EXPECT_TRUE(mp4_360_muxer_supported("mov"));
    EXPECT_FALSE(mp4_360_muxer_supported("matroska"));
    EXPECT_FALSE(mp4_360_muxer_supported(nullptr));
}

// Whether a run reading the input is a merge: a concat list, or a clip that
// an earlier pass marked as a 360 video; a plain clip is not.
bool input_is_360(const std::string& path, const char* format) {
    AVFormatContext* ctx = nullptr;
    AVDictionary* opts = nullptr;
    if (format) av_dict_set(&opts, "safe", "0", 0);
    const AVInputFormat* fmt = format ? av_find_input_format(format) : nullptr;
    int ret = avformat_open_input(&ctx, path.c_str(), fmt, &opts);
    av_dict_free(&opts);
    EXPECT_EQ(ret, 0) << path;
    if (ret < 0) return false;
    const bool is_360 = mp4_input_is_360(ctx);
    avformat_close_input(&ctx);
    return is_360;
}

TEST(MergeFact, ConcatListsAndMarkedClips) {
    const std::string marked = copy_of(movies().end, "marked.mp4");
    Mp4360Additions add;
    add.spherical = true;
    ASSERT_EQ(mp4_360_apply(marked, add), 0);
    const std::string list = fx::scratch("filelist.txt");
    ts::write_file(list, "file '" + movies().end + "'\n");

    EXPECT_FALSE(input_is_360(movies().end, nullptr));
    EXPECT_TRUE(input_is_360(marked, nullptr));
    EXPECT_TRUE(input_is_360(list, "concat"));
    EXPECT_FALSE(mp4_input_is_360(nullptr));
}

}  // namespace
