/*
 * Makes the shared media inputs for the fixture tests once per process, by running ffmpeg into
 * scratch files. It also offers helpers that read back per-stream frame counts with ffprobe and
 * per-frame hashes with ffmpeg. Byte builders write big-endian integers and size-prefixed
 * four-character-code boxes. inputs() builds everything on its first call and hands back the same
 * paths afterwards.
 */
#include "tests/support/fixture_media.h"

#include "tests/support/scratch.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <memory>

namespace ts = testing_support;

namespace fixture_test {

namespace {

// An ASSERT in a void helper only returns from it, so a failed ffmpeg run fails the test while
// make_inputs goes on.
void make(const std::vector<std::string>& argv) {
    ts::CommandResult r = ts::run(argv);
    ASSERT_EQ(r.status, 0) << r.err;
}

Inputs make_inputs() {
    Inputs in;
    // One second of a 320x160 test picture at 25 fps plus sine audio, cut to the shorter stream,
    // in 4:2:0 planar pixels.
    const std::vector<std::string> av = {"-f", "lavfi", "-i", "testsrc2=s=320x160:d=1:r=25",
                                         "-f", "lavfi", "-i", "sine=d=1", "-shortest",
                                         "-pix_fmt", "yuv420p"};
    auto movie = [&](const std::string& name, std::vector<std::string> extra) {
        std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y"};
        argv.insert(argv.end(), av.begin(), av.end());
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back(scratch(name));
        make(argv);
        return scratch(name);
    };
    in.mp4_end = movie("end.mp4", {});
    // +faststart moves the index to the front of the file, while end.mp4 keeps ffmpeg's default of
    // writing it at the end.
    in.mp4_front = movie("front.mp4", {"-movflags", "+faststart"});
    in.mov = movie("movie.mov", {});
    in.jpeg = scratch("photo.jpg");
    make({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=640x320", "-frames:v",
          "1", in.jpeg});
    // The same photo without its JFIF APP0 segment.
    std::vector<uint8_t> d = ts::read_file(in.jpeg);
    // Bytes 2-3 being FF E0 mark an APP0 segment; its big-endian length in bytes 4-5 counts
    // itself, so erasing from 2 to 4+len drops marker and segment, e.g. len 16 erases bytes 2..19.
    if (d.size() > 6 && d[2] == 0xFF && d[3] == 0xE0) {
        size_t len = (size_t(d[4]) << 8) | d[5];
        d.erase(d.begin() + 2, d.begin() + 4 + long(len));
    }
    in.jpeg_bare = scratch("bare.jpg");
    ts::write_file(in.jpeg_bare, d);
    return in;
}

}  // namespace

const Inputs& inputs() {
    // A function-local static: built on first use, once, with initialization guarded by the
    // language across threads.
    static const Inputs in = make_inputs();
    return in;
}

std::string scratch(const std::string& name) { return ts::scratch(name); }

std::string probe_frame_counts(const std::string& path) {
    ts::CommandResult r = ts::run({"ffprobe", "-v", "error", "-count_frames", "-show_entries",
                                   "stream=index,codec_type,nb_read_frames", "-of", "csv=p=0",
                                   path});
    EXPECT_EQ(r.status, 0) << path;
    // Anything on standard error fails the check as well as a non-zero status.
    EXPECT_EQ(r.err, "") << path;
    return r.out;
}

std::string frame_hashes(const std::string& path) {
    // -map 0 takes every stream, and framemd5 prints one hash line per frame to standard output.
    ts::CommandResult r =
        ts::run({"ffmpeg", "-v", "error", "-i", path, "-map", "0", "-f", "framemd5", "-"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "") << path;
    return r.out;
}

void put_be32(std::vector<uint8_t>* out, uint32_t v) {
    // Most significant byte first: 0x01020304 is appended as 01 02 03 04.
    for (int s = 24; s >= 0; s -= 8) out->push_back(uint8_t(v >> s));
}

void put_be64(std::vector<uint8_t>* out, uint64_t v) {
    put_be32(out, uint32_t(v >> 32));
    put_be32(out, uint32_t(v));
}

std::vector<uint8_t> box(const char* type, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> b;
    // The size counts the 8-byte header: a 4-byte payload gives 12. type must point to at least 4
    // characters.
    put_be32(&b, uint32_t(payload.size() + 8));
    b.insert(b.end(), type, type + 4);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

// Joins the parts in the order given.
std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace fixture_test
