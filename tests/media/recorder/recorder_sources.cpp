// Fixture movies made with ffmpeg, and small readers of the results.
#include "tests/media/recorder/recorder_sources.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include "tests/support/test_support.h"

namespace recorder_sources {

namespace {

using testing_support::run;

// One folder serves every fixture and scratch path for the whole test program. As a function-local
// static it is made on first use and lives until the program ends, so files made by one test stay
// for the next.
testing_support::TempDir& folder()
{
    static testing_support::TempDir dir;
    return dir;
}

// The fixed flags keep ffmpeg quiet except for errors and let "-y" overwrite an existing file. A
// nonzero exit adds a non-fatal gtest failure carrying ffmpeg's stderr and returns false.
bool make(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = run(argv);
    if (r.status != 0) ADD_FAILURE() << "ffmpeg could not make a fixture: " << r.err;
    return r.status == 0;
}

// Returns null when ffmpeg cannot be found. All six paths are set before any movie is made.
std::unique_ptr<Sources> make_all()
{
    if (!testing_support::have_program("ffmpeg")) return nullptr;
    auto s = std::make_unique<Sources>();
    const std::string video30 = "testsrc=size=320x240:rate=30";
    s->aac48_stereo = scratch("aac48.mp4");
    s->aac22_mono = scratch("aac22.mp4");
    s->pcm_mov = scratch("pcm.mov");
    s->silent = scratch("silent.mp4");
    s->sound_only = scratch("sound.m4a");
    s->beeps = scratch("beeps.mp4");
    // The && chain stops at the first movie that fails, so later ones are not attempted. In the
    // beeps source the backslashes escape commas inside the filter. The sine is on only while
    // mod(t,1) < 0.05, which gives 50 ms of sound at the start of each second.
    bool ok = make({"-f", "lavfi", "-i", video30, "-f", "lavfi", "-i", "sine=f=440:r=48000", "-t", "8", "-ac", "2",
                    "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", s->aac48_stereo}) &&
              make({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-f", "lavfi", "-i", "sine=f=330:r=22050",
                    "-t", "6", "-ac", "1", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", s->aac22_mono}) &&
              make({"-f", "lavfi", "-i", video30, "-f", "lavfi", "-i", "sine=f=440:r=48000", "-t", "6", "-ac", "2",
                    "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "pcm_s16le", s->pcm_mov}) &&
              make({"-f", "lavfi", "-i", video30, "-t", "6", "-c:v", "libx264", "-preset", "ultrafast", s->silent}) &&
              make({"-f", "lavfi", "-i", "sine=f=440:r=48000", "-t", "4", "-c:a", "aac", s->sound_only}) &&
              make({"-f", "lavfi", "-i", video30, "-f", "lavfi", "-i",
                    "aevalsrc=if(lt(mod(t\\,1)\\,0.05)\\,0.8*sin(2*PI*1000*t)\\,0):s=48000", "-t", "8", "-c:v",
                    "libx264", "-preset", "ultrafast", "-c:a", "aac", "-b:a", "128k", s->beeps});
    // On any failure the partly made Sources is dropped, so a caller never sees paths whose files
    // were not made.
    return ok ? std::move(s) : nullptr;
}

}  // namespace

// make_all runs once, on the first call, and the language makes that initialisation thread-safe. A
// null result is kept, so a failed attempt is never retried and every later call returns null too.
const Sources* sources()
{
    static std::unique_ptr<Sources> made = make_all();
    return made.get();
}

// Only builds the path; nothing is created on disk.
std::string scratch(const std::string& name) { return folder().file(name); }

// ffprobe's -count_frames decodes every stream. Each output line is split at its first comma into
// a type and a count. A stream type that never appears keeps its -1, and with two audio streams
// the last one wins.
FrameCounts count_frames(const std::string& path)
{
    FrameCounts counts;
    auto r = run({"ffprobe", "-v", "error", "-count_frames", "-show_entries", "stream=codec_type,nb_read_frames", "-of",
                  "csv=p=0", path});
    EXPECT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        auto comma = line.find(',');
        if (comma == std::string::npos) continue;
        std::string type = line.substr(0, comma);
        // atol returns 0 for text that is not a number.
        long n = std::atol(line.c_str() + comma + 1);
        if (type == "video") counts.video = n;
        if (type == "audio") counts.sound = n;
    }
    return counts;
}

namespace {

// Reads `bytes` bytes at `at` as a big-endian number: 00 00 00 18 gives 24. There is no bounds
// check, so the caller keeps at + bytes within d.
uint64_t be(const std::vector<uint8_t>& d, size_t at, int bytes)
{
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | d[at + size_t(i)];
    return v;
}

// Walks consecutive boxes, each a 4-byte size and a 4-byte type. The name is recorded before the
// size is checked, so a box that runs past `end` is listed by name and followed by "<cut>".
std::vector<std::string> boxes_between(const std::vector<uint8_t>& d, size_t begin, size_t end)
{
    std::vector<std::string> names;
    size_t at = begin;
    while (at + 8 <= end) {
        uint64_t size = be(d, at, 4);
        // A size of 1 means a 64-bit size follows the type. A size of 0 is left as it is and stops
        // the walk at the check below.
        if (size == 1 && at + 16 <= end) size = be(d, at + 8, 8);
        names.emplace_back(reinterpret_cast<const char*>(&d[at + 4]), 4);
        // For example, at = 100, size = 40 and end = 120: the name is added, the loop breaks, and
        // "<cut>" follows because 100 < 120.
        if (size < 8 || at + size > end) break;
        at += size_t(size);
    }
    // A box cut off, or bytes too few for a box header, at the end.
    if (at < end) names.emplace_back("<cut>");
    return names;
}

}  // namespace

std::vector<std::string> top_level_boxes(const std::string& path)
{
    auto d = testing_support::read_file(path);
    return boxes_between(d, 0, d.size());
}

::testing::AssertionResult whole_fragments(const std::string& path)
{
    // The smallest layout that passes is ftyp free moov moof mdat, five names. Each extra
    // moof/mdat pair keeps the count odd. A trailing "<cut>" breaks either the pairing or the
    // parity.
    const std::vector<std::string> top = top_level_boxes(path);
    bool whole = top.size() >= 5 && top.size() % 2 == 1 && top[0] == "ftyp" && top[1] == "free" && top[2] == "moov";
    for (size_t i = 3; whole && i < top.size(); ++i) whole = top[i] == ((i - 3) % 2 == 0 ? "moof" : "mdat");
    if (whole) return ::testing::AssertionSuccess();
    std::string listed;
    for (const std::string& name : top) listed += " " + name;
    return ::testing::AssertionFailure() << path << " holds:" << listed;
}

// Only the top level is searched. The walk stops at a size below 8, which includes the 64-bit
// form, or at one that runs past the file. The 8-byte moov header is skipped before its children
// are listed, and the result is empty when no moov is found.
std::vector<std::string> movie_children(const std::string& path)
{
    auto d = testing_support::read_file(path);
    for (size_t at = 0; at + 8 <= d.size();) {
        uint64_t size = be(d, at, 4);
        if (size < 8 || at + size > d.size()) break;
        if (std::string(reinterpret_cast<const char*>(&d[at + 4]), 4) == "moov") {
            return boxes_between(d, at + 8, at + size_t(size));
        }
        at += size_t(size);
    }
    return {};
}

// Reads whitespace-separated integers up to the first token that is not one. A missing file gives
// an empty vector.
std::vector<long> read_lines(const std::string& path)
{
    std::vector<long> v;
    std::ifstream in(path);
    for (long x; in >> x;) v.push_back(x);
    return v;
}

// Only video is decoded, scaled to 160 x 90 one-byte grey pixels on stdout, so each frame is 14400
// bytes. A trailing partial frame is ignored.
std::vector<long> decoded_indices(const std::string& path)
{
    auto r = testing_support::run({"ffmpeg", "-v", "error", "-i", path, "-an", "-vf", "scale=160:90", "-pix_fmt",
                                   "gray", "-f", "rawvideo", "-"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<long> indices;
    const size_t frame = 160 * 90;
    for (size_t at = 0; at + frame <= r.out.size(); at += frame) {
        long index = 0;
        // Samples row 5 at column 10k + 5, the middle of block k. A pixel brighter than 128 counts
        // as 1, and block 0 is the most significant bit: if only blocks 14 and 15 are light, the
        // index is 3.
        for (int k = 0; k < 16; ++k) index = (index << 1) | (uint8_t(r.out[at + 5 * 160 + size_t(10 * k + 5)]) > 128);
        indices.push_back(index);
    }
    return indices;
}

}  // namespace recorder_sources
