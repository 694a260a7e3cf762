// make-camera-fixture: writes a camera's calibration block into a photo or
// movie, for tests and benchmarks. The key is never printed.
#include "tools/common/tool_main.h"
#include "tools/make-camera-fixture/calib_block_writer.h"
#include "tools/make-camera-fixture/calib_record_builder.h"
#include "tools/make-camera-fixture/fixture_options.h"
#include "tools/make-camera-fixture/media_source.h"
#include "tools/make-camera-fixture/placement.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace {

// A private working folder, removed with its contents at the end.
class WorkDir {
public:
    // mkdtemp replaces the XXXXXX and creates the folder with mode 0700. On failure path_ stays
    // empty, which run reports as an error.
    WorkDir() {
        std::string templ =
            (std::filesystem::temp_directory_path() / "make-camera-fixture-XXXXXX").string();
        if (mkdtemp(templ.data())) path_ = templ;
    }
    ~WorkDir() {
        std::error_code ec;
        // The error_code form keeps the removal from throwing inside the destructor.
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

bool write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    f.close();
    // The stream state after close() reflects both the write and the flush.
    return bool(f);
}

int fail(const std::string& message) {
    std::fprintf(stderr, "make-camera-fixture: %s\n", message.c_str());
    return 1;
}

int run(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    FixtureOptions opts;
    std::string error;
    // With no arguments, the usage goes to stderr and the status is 1; with --help, it goes to
    // stdout and the status is 0.
    if (args.empty() || args[0] == "--help") {
        std::fputs(fixture_usage(), args.empty() ? stderr : stdout);
        return args.empty() ? 1 : 0;
    }
    if (!parse_fixture_options(args, &opts, &error)) {
        std::fputs(fixture_usage(), stderr);
        return fail(error);
    }

    // The folder lives until run returns, so media drawn into it by a scene source remains
    // readable through the placement below.
    WorkDir work;
    if (work.path().empty()) return fail("cannot make a working folder");
    std::string media;
    if (!prepare_fixture_media(opts, work.path(), &media, &error)) return fail(error);

    MediaKind kind = detect_media_kind(media);
    if (kind == MediaKind::Unknown) return fail("the input is neither a movie nor a JPEG file");
    bool jpeg_place = opts.place == FixturePlace::JpegSoi || opts.place == FixturePlace::JpegApp0;
    // The default place fits either kind. An explicit JPEG place needs a JPEG input, and any
    // explicit movie place needs a movie input.
    if (opts.place != FixturePlace::Default && jpeg_place != (kind == MediaKind::Jpeg))
        return fail("--place does not fit the input's kind");

    // With no camera, the output is the media unchanged; no record or block is made, so
    // --record-out is not written.
    if (opts.camera == FixtureCamera::None) {
        std::error_code ec;
        std::filesystem::copy_file(media, opts.out,
                                   std::filesystem::copy_options::overwrite_existing, ec);
        return ec ? fail("cannot write " + opts.out) : 0;
    }

    std::vector<uint8_t> record = build_calibration_record(opts);
    // The plaintext record is written before enciphering, including any record damage already
    // applied.
    if (!opts.record_out.empty() && !write_bytes(opts.record_out, record))
        return fail("cannot write " + opts.record_out);
    std::vector<uint8_t> block;
    if (!build_calibration_block(record, opts.key, opts.damage, &block, &error)) return fail(error);

    // Each placement reads the prepared media and writes the separate output path.
    bool ok = kind == MediaKind::Jpeg
                  ? place_block_in_jpeg(media, opts.out, block, opts.place, &error)
                  : place_block_in_movie(media, opts.out, block, opts.place, &error);
    return ok ? 0 : fail(error);
}

}  // namespace

int main(int argc, char** argv) { return run_tool("make-camera-fixture", [&] { return run(argc, argv); }); }
