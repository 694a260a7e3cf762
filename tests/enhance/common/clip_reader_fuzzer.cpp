// libFuzzer target: the enhancement tools' clip files. The input becomes a
// YUV4MPEG2 or raw I420 file (by its name, as the tools open clips), read
// frame by frame; every frame read is written to a clip of the same kind,
// which must read back to the same header and frames.
//
// Input: a switch byte (YUV4MPEG2 or raw), for raw clips the size text
// ("WxH") up to a NUL byte, then the file's bytes.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "enhance/clip_files.h"
#include "enhance/frame_io.h"
#include "tests/support/test_support.h"

namespace {

constexpr size_t kMaxFrameBytes = size_t{1} << 20;  // larger frames are only opened
constexpr int kMaxFrames = 16;

// The clips live in memory: in a private folder, in.y4m and in.yuv link to
// one memory file and out.y4m and out.yuv to another, so the readers and
// writers open them by name, as the tools do, without touching a disk.
struct Clips {
    testing_support::TempDir dir;
    int in = memfd_create("clip-in", 0), out = memfd_create("clip-out", 0);
    Clips() {
        if (in < 0 || out < 0) std::abort();
        for (const char* suffix : {".y4m", ".yuv"}) {
            std::filesystem::create_symlink("/proc/self/fd/" + std::to_string(in), dir.file(std::string("in") + suffix));
            std::filesystem::create_symlink("/proc/self/fd/" + std::to_string(out), dir.file(std::string("out") + suffix));
        }
    }
};

const Clips& clips() {
    static const Clips c;
    return c;
}

bool same_header(const enhance::Y4mHeader& a, const enhance::Y4mHeader& b) {
    return a.width == b.width && a.height == b.height && a.rate == b.rate && a.aspect == b.aspect &&
           a.interlace == b.interlace;
}

// Reads up to kMaxFrames frames; a failed read must say why.
std::vector<std::vector<uint8_t>> read_frames(enhance::FrameReader& reader) {
    std::vector<std::vector<uint8_t>> frames;
    const size_t bytes = reader.frame_bytes();
    if (bytes == 0) __builtin_trap();
    std::string error;
    if (bytes > kMaxFrameBytes) {
        uint8_t small[16];
        if (reader.read(small, &error) != enhance::FrameReader::Result::kError || error.empty()) __builtin_trap();
        return frames;
    }
    std::vector<uint8_t> frame(bytes);
    while (frames.size() < kMaxFrames) {
        const auto result = reader.read(frame, &error);
        if (result == enhance::FrameReader::Result::kError && error.empty()) __builtin_trap();
        if (result != enhance::FrameReader::Result::kFrame) break;
        frames.push_back(frame);
    }
    return frames;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const bool y4m = data[0] & 1;
    size_t at = 1;
    bool have_size = false;
    int width = 0, height = 0;
    if (!y4m) {
        size_t end = at;
        while (end < size && data[end] != 0) ++end;
        have_size = enhance::parse_frame_size(
            std::string_view(reinterpret_cast<const char*>(data + at), end - at), &width, &height);
        at = end < size ? end + 1 : end;
    }
    const std::string suffix = y4m ? ".y4m" : ".yuv";
    const Clips& c = clips();
    const std::string in_path = c.dir.file("in" + suffix), out_path = c.dir.file("out" + suffix);
    if (ftruncate(c.in, 0) != 0 || pwrite(c.in, data + at, size - at, 0) != static_cast<ssize_t>(size - at))
        std::abort();

    enhance::FrameReader reader;
    std::string error;
    const enhance::ClipOpen opened = enhance::open_clip_reader(reader, in_path, have_size, width, height, &error);
    if (opened == enhance::ClipOpen::kNeedsSize && (y4m || have_size)) __builtin_trap();
    if (opened == enhance::ClipOpen::kFailed && error.empty()) __builtin_trap();
    if (opened != enhance::ClipOpen::kOpened) return 0;
    const auto frames = read_frames(reader);

    // What was read writes back to a clip that reads the same.
    enhance::FrameWriter writer;
    if (!enhance::open_clip_writer(writer, out_path, reader, &error)) __builtin_trap();
    for (const auto& frame : frames) {
        if (!writer.write(frame, &error)) __builtin_trap();
    }
    if (!writer.close(&error)) __builtin_trap();
    enhance::FrameReader again;
    if (enhance::open_clip_reader(again, out_path, true, reader.width(), reader.height(), &error) !=
            enhance::ClipOpen::kOpened ||
        (y4m && !same_header(again.header(), reader.header())))
        __builtin_trap();
    if (reader.frame_bytes() <= kMaxFrameBytes && read_frames(again) != frames) __builtin_trap();
    return 0;
}
