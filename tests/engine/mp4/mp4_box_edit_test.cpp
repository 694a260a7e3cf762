// The movie-box editor: ffmpeg and exiftool judge the files it writes; hand-made
// files cover 64-bit chunk offsets and the refusals.
#include "engine/mp4_box_edit.h"
#include "tests/support/fixture_media.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

namespace ts = testing_support;
namespace fx = fixture_test;
using mp4edit::fourcc;
using mp4edit::Mp4Box;
using mp4edit::Mp4Edit;

namespace {

std::unique_ptr<Mp4Edit> open_ok(const std::string& path) {
    std::string error;
    auto edit = Mp4Edit::open(path, &error);
    EXPECT_TRUE(edit) << error;
    return edit;
}

void write_ok(const Mp4Edit& edit, const std::string& path) {
    std::string error;
    EXPECT_TRUE(edit.write(path, &error)) << error;
}

std::vector<std::string> folder_listing(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

struct MovieCase {
    const char* name;
    std::string (*path)();
};

const MovieCase kMovies[] = {
    {"moov_last", [] { return fx::inputs().mp4_end; }},
    {"moov_first", [] { return fx::inputs().mp4_front; }},
    {"quicktime", [] { return fx::inputs().mov; }},
};

class EditMovie : public ::testing::TestWithParam<MovieCase> {};

TEST_P(EditMovie, UneditedCopyIsByteIdentical) {
    std::string in = GetParam().path();
    std::string out = fx::scratch(std::string("copy-") + GetParam().name);
    auto edit = open_ok(in);
    ASSERT_TRUE(edit);
    write_ok(*edit, out);
    EXPECT_EQ(ts::read_file(out), ts::read_file(in));
}

// A large user-data child moves the media data when the movie box comes
// first; a 64-bit media header moves it in every layout. ffmpeg must decode
// the same frames either way.
TEST_P(EditMovie, GrownMovieAndWideMediaHeaderKeepEveryFrame) {
    std::string in = GetParam().path();
    std::string out = fx::scratch(std::string("grown-") + GetParam().name);
    auto edit = open_ok(in);
    ASSERT_TRUE(edit);
    Mp4Box* udta = mp4edit::ensure_box(edit->moov(), "udta");
    ASSERT_TRUE(udta);
    udta->put_child(Mp4Box::leaf(fourcc("TEST"), std::vector<uint8_t>(70000, 0x5A)));
    EXPECT_EQ(edit->use_large_header(fourcc("mdat")), 1);
    write_ok(*edit, out);

    EXPECT_EQ(fx::probe_frame_counts(out), fx::probe_frame_counts(in));
    EXPECT_EQ(fx::frame_hashes(out), fx::frame_hashes(in));
    std::vector<uint8_t> bytes = ts::read_file(out);
    EXPECT_EQ(bytes.size(), ts::read_file(in).size() + 70008 + 8);
    // The media header is now size field 1, 'mdat', 64-bit size.
    const uint8_t wide_header[] = {0, 0, 0, 1, 'm', 'd', 'a', 't'};
    EXPECT_NE(std::search(bytes.begin(), bytes.end(), std::begin(wide_header),
                          std::end(wide_header)),
              bytes.end());
}

// Track and sample-entry sizes, as exiftool reads them back.
TEST_P(EditMovie, TrackSizeFieldsAreRewritten) {
    std::string out = fx::scratch(std::string("size-") + GetParam().name);
    auto edit = open_ok(GetParam().path());
    ASSERT_TRUE(edit);
    Mp4Box* tkhd = mp4edit::find_box(edit->moov(), "trak/tkhd");
    Mp4Box* stsd = mp4edit::find_box(edit->moov(), "trak/mdia/minf/stbl/stsd");
    ASSERT_TRUE(tkhd && stsd && !stsd->children.empty());
    EXPECT_EQ(mp4edit::track_handler(*mp4edit::find_box(edit->moov(), "trak")), fourcc("vide"));
    ASSERT_TRUE(mp4edit::set_track_header_size(*tkhd, 640, 320));
    ASSERT_TRUE(mp4edit::set_visual_entry_size(stsd->children[0], 640, 320));
    write_ok(*edit, out);
    ts::CommandResult r = ts::run({"exiftool", "-s3", "-Track1:ImageWidth", "-Track1:ImageHeight",
                                   "-Track1:SourceImageWidth", "-Track1:SourceImageHeight", out});
    EXPECT_EQ(r.out, "640\n320\n640\n320\n");
}

INSTANTIATE_TEST_SUITE_P(Movies, EditMovie, ::testing::ValuesIn(kMovies),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Mp4BoxPaths, FindEnsureAndInsert) {
    Mp4Box moov = Mp4Box::make_container(fourcc("moov"));
    moov.children.push_back(Mp4Box::make_container(fourcc("trak")));
    moov.children.push_back(Mp4Box::make_container(fourcc("trak")));
    EXPECT_EQ(mp4edit::find_box(moov, "trak[1]"), &moov.children[1]);
    EXPECT_EQ(mp4edit::find_box(moov, "trak[2]"), nullptr);
    EXPECT_EQ(mp4edit::find_box(moov, "trak[x]"), nullptr);
    EXPECT_EQ(mp4edit::find_box(moov, "tr"), nullptr);
    Mp4Box* udta = mp4edit::ensure_box(moov, "trak[1]/udta");
    ASSERT_TRUE(udta);
    EXPECT_EQ(mp4edit::ensure_box(moov, "trak[3]/udta"), nullptr);   // no such track
    udta->children.push_back(Mp4Box::leaf(fourcc("name"), std::vector<uint8_t>{'a'}));
    udta->insert_child(Mp4Box::leaf(fourcc("uuid"), std::vector<uint8_t>(16, 1)), fourcc("name"));
    EXPECT_EQ(udta->children[0].type, fourcc("uuid"));
    EXPECT_EQ(mp4edit::ensure_box(moov, "trak[1]/udta/name/x123"), nullptr);   // through a leaf
    EXPECT_EQ(moov.size(), 8u + 2 * 8 + 8 + 24 + 9);
    EXPECT_EQ(moov.remove_children(fourcc("trak")), 2);
}

// Hand-made movie: 'ftyp', a movie box with one 'stco' of two chunks, and a
// sparse media box reaching past 4 GiB with a 64-bit header. Growing the
// movie box pushes the last chunk past 32 bits, so the table becomes 'co64'.
TEST(Mp4ChunkOffsets, TableBecomesCo64WhenOffsetsPass4GiB) {
    const uint64_t first = 96, last = 0xFFFFFF00ull;
    std::vector<uint8_t> stco = {0, 0, 0, 0};
    fx::put_be32(&stco, 2);
    fx::put_be32(&stco, uint32_t(first));
    fx::put_be32(&stco, uint32_t(last));
    std::vector<uint8_t> moov =
        fx::box("moov", fx::box("trak", fx::box("mdia", fx::box("minf", fx::box("stbl",
                fx::box("stco", stco))))));
    std::vector<uint8_t> head = fx::cat({fx::box("ftyp", {'i', 's', 'o', 'm', 0, 0, 2, 0}), moov});
    ASSERT_EQ(head.size() + 16, first);
    const uint64_t mdat_size = last + 16 - head.size();
    std::vector<uint8_t> mdat_header = {0, 0, 0, 1, 'm', 'd', 'a', 't'};
    fx::put_be64(&mdat_header, mdat_size);
    head.insert(head.end(), mdat_header.begin(), mdat_header.end());

    std::string in = fx::scratch("wide-in.mp4"), out = fx::scratch("wide-out.mp4");
    ts::write_file(in, head);
    int fd = open(in.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, off_t(head.size() - 16 + mdat_size)), 0);
    ASSERT_EQ(pwrite(fd, "FIRST-CHUNK.....", 16, off_t(first)), 16);
    ASSERT_EQ(pwrite(fd, "LAST-CHUNK......", 16, off_t(last)), 16);
    close(fd);

    auto edit = open_ok(in);
    ASSERT_TRUE(edit);
    mp4edit::ensure_box(edit->moov(), "udta")->put_child(
        Mp4Box::leaf(fourcc("TEST"), std::vector<uint8_t>(300, 1)));
    write_ok(*edit, out);

    auto again = open_ok(out);
    ASSERT_TRUE(again);
    Mp4Box* co64 = mp4edit::find_box(again->moov(), "trak/mdia/minf/stbl/co64");
    ASSERT_TRUE(co64);
    ASSERT_EQ(co64->data.size(), 8u + 16u);
    const uint64_t shift = 316 + 8;   // new 'udta' and the wider table
    uint64_t got[2];
    for (int i = 0; i < 2; ++i) {
        got[i] = 0;
        for (int b = 0; b < 8; ++b) got[i] = (got[i] << 8) | co64->data[8 + 8 * i + b];
    }
    EXPECT_EQ(got[0], first + shift);
    EXPECT_EQ(got[1], last + shift);
    // The chunks' bytes are where the new offsets say.
    fd = open(out.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    char a[16] = {}, b[16] = {};
    EXPECT_EQ(pread(fd, a, 16, off_t(got[0])), 16);
    EXPECT_EQ(pread(fd, b, 16, off_t(got[1])), 16);
    close(fd);
    EXPECT_EQ(std::string(a, 11), "FIRST-CHUNK");
    EXPECT_EQ(std::string(b, 10), "LAST-CHUNK");
    std::filesystem::remove(in);
    std::filesystem::remove(out);
}

// ffmpeg's movie with its media data moved to just below 4 GiB by a sparse
// 'free' box after the movie box (32-bit offsets, shifted here by hand).
// Growing the movie box pushes the last chunks past 32 bits: both tracks'
// tables become 'co64' and ffmpeg still decodes every frame.
TEST(Mp4ChunkOffsets, FfmpegReadsTheWidenedTables) {
    const std::string front = fx::inputs().mp4_front;
    std::vector<uint8_t> original = ts::read_file(front);
    auto edit = open_ok(front);
    ASSERT_TRUE(edit);
    ASSERT_EQ(edit->top_level_type(1), fourcc("moov"));
    const uint64_t ftyp_size = (uint64_t(original[2]) << 8) | original[3];
    const uint64_t moov_size = edit->moov().size();
    const uint64_t gap = 0xFFFFFFFFull - 100 - original.size();   // the media ends 100 bytes below 4 GiB
    int tables = 0;
    for (int t = 0; Mp4Box* stco = mp4edit::find_box(edit->moov(),
                         "trak[" + std::to_string(t) + "]/mdia/minf/stbl/stco"); ++t, ++tables) {
        auto& d = stco->data;
        for (size_t i = 8; i + 4 <= d.size(); i += 4) {
            uint64_t v = (uint64_t(d[i]) << 24) | (d[i + 1] << 16) | (d[i + 2] << 8) | d[i + 3];
            v += gap;
            ASSERT_LE(v, 0xFFFFFFFFull);
            for (int b = 0; b < 4; ++b) d[i + b] = uint8_t(v >> (24 - 8 * b));
        }
    }
    ASSERT_EQ(tables, 2);
    std::vector<uint8_t> head(original.begin(), original.begin() + long(ftyp_size));
    mp4edit::serialize_box(edit->moov(), &head);
    ASSERT_EQ(head.size(), ftyp_size + moov_size);
    std::vector<uint8_t> free_header = {0, 0, 0, 1, 'f', 'r', 'e', 'e'};
    fx::put_be64(&free_header, gap);
    head.insert(head.end(), free_header.begin(), free_header.end());

    std::string far = fx::scratch("far.mp4"), out = fx::scratch("far-grown.mp4");
    ts::write_file(far, head);
    int fd = open(far.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const uint64_t rest = ftyp_size + moov_size;   // the original's bytes after its movie box
    ASSERT_EQ(pwrite(fd, original.data() + rest, original.size() - rest, off_t(rest + gap)),
              ssize_t(original.size() - rest));
    close(fd);
    const std::string want = fx::frame_hashes(front);
    EXPECT_EQ(fx::frame_hashes(far), want);

    auto grow = open_ok(far);
    ASSERT_TRUE(grow);
    mp4edit::ensure_box(grow->moov(), "udta")->put_child(
        Mp4Box::leaf(fourcc("TEST"), std::vector<uint8_t>(20000, 9)));
    write_ok(*grow, out);
    auto check = open_ok(out);
    ASSERT_TRUE(check);
    for (int t = 0; t < 2; ++t) {
        std::string stbl = "trak[" + std::to_string(t) + "]/mdia/minf/stbl/";
        EXPECT_TRUE(mp4edit::find_box(check->moov(), stbl + "co64")) << t;
        EXPECT_FALSE(mp4edit::find_box(check->moov(), stbl + "stco")) << t;
    }
    EXPECT_EQ(fx::probe_frame_counts(out), fx::probe_frame_counts(front));
    EXPECT_EQ(fx::frame_hashes(out), want);
    std::filesystem::remove(far);
    std::filesystem::remove(out);
}

// Files the editor must refuse at open.
struct BrokenCase {
    const char* name;
    std::vector<uint8_t> (*bytes)();
};

std::vector<uint8_t> ftyp() { return fx::box("ftyp", {'i', 's', 'o', 'm', 0, 0, 2, 0}); }
std::vector<uint8_t> mdat() { return fx::box("mdat", std::vector<uint8_t>(64, 7)); }

const BrokenCase kBroken[] = {
    {"no_movie_box", [] { return fx::cat({ftyp(), mdat()}); }},
    {"two_movie_boxes", [] {
         return fx::cat({ftyp(), fx::box("moov", {}), fx::box("moov", {}), mdat()}); }},
    {"movie_box_past_end", [] {
         auto m = fx::box("moov", fx::box("trak", {}));
         m[2] = 0x10;   // claims 4 KiB more than the file holds
         return fx::cat({ftyp(), mdat(), m}); }},
    {"child_past_movie_end", [] {
         auto t = fx::box("trak", std::vector<uint8_t>(8, 0));
         t[3] = 0x40;
         return fx::cat({ftyp(), fx::box("moov", t), mdat()}); }},
    {"child_of_size_0", [] {
         return fx::cat({ftyp(), fx::box("moov", {0, 0, 0, 0, 't', 'r', 'a', 'k'}), mdat()}); }},
    {"child_below_header_size", [] {
         return fx::cat({ftyp(), fx::box("moov", {0, 0, 0, 4, 't', 'r', 'a', 'k'}), mdat()}); }},
    {"nesting_too_deep", [] {
         std::vector<uint8_t> b;
         for (int i = 0; i < 40; ++i) b = fx::box("trak", b);
         return fx::cat({ftyp(), fx::box("moov", b), mdat()}); }},
    {"bytes_after_last_box", [] { return fx::cat({ftyp(), fx::box("moov", {}), {1, 2, 3}}); }},
    {"truncated_64bit_header", [] {
         return fx::cat({ftyp(), fx::box("moov", {}), {0, 0, 0, 1, 'm', 'd', 'a', 't'}}); }},
    {"truncated_ffmpeg_movie", [] {
         auto d = ts::read_file(fx::inputs().mp4_end);
         d.resize(d.size() - 700);   // cuts into the movie box at the end
         return d; }},
};

class RefusedFile : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(RefusedFile, IsRefusedAndLeftAlone) {
    std::string path = fx::scratch(std::string("broken-") + GetParam().name);
    std::vector<uint8_t> bytes = GetParam().bytes();
    ts::write_file(path, bytes);
    std::string error;
    EXPECT_FALSE(Mp4Edit::open(path, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(ts::read_file(path), bytes);
}

INSTANTIATE_TEST_SUITE_P(Broken, RefusedFile, ::testing::ValuesIn(kBroken),
                         [](const auto& info) { return std::string(info.param.name); });

// A movie box over the limit is refused before anything is allocated for it.
TEST(RefusedFileSize, MovieBoxOverTheLimit) {
    std::vector<uint8_t> bytes = ftyp();
    fx::put_be32(&bytes, uint32_t(mp4edit::kMp4MaxMoovSize + 8));
    bytes.insert(bytes.end(), {'m', 'o', 'o', 'v'});
    std::string path = fx::scratch("huge-moov.mp4");
    ts::write_file(path, bytes);
    std::filesystem::resize_file(path, bytes.size() - 8 + mp4edit::kMp4MaxMoovSize + 8);
    std::string error;
    EXPECT_FALSE(Mp4Edit::open(path, &error));
    EXPECT_NE(error.find("too large"), std::string::npos);
    std::filesystem::remove(path);
}

// A chunk offset that points into the movie box cannot be moved: the write
// fails, the existing target keeps its bytes and no temporary file is left.
TEST(RefusedWrite, TargetUntouchedWhenAChunkOffsetIsInvalid) {
    std::vector<uint8_t> stco = {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 20};
    std::vector<uint8_t> bytes =
        fx::cat({ftyp(), fx::box("moov", fx::box("trak", fx::box("mdia", fx::box("minf",
                 fx::box("stbl", fx::box("stco", stco)))))), mdat()});
    ts::TempDir dir;
    std::string in = dir.file("in.mp4"), out = dir.file("out.mp4");
    ts::write_file(in, bytes);
    ts::write_file(out, std::string("previous content"));
    auto edit = open_ok(in);
    ASSERT_TRUE(edit);
    std::string error;
    EXPECT_FALSE(edit->write(out, &error));
    EXPECT_NE(error.find("chunk offset"), std::string::npos);
    std::vector<uint8_t> previous = ts::read_file(out);
    EXPECT_EQ(std::string(previous.begin(), previous.end()), "previous content");
    EXPECT_EQ(folder_listing(dir.path()), (std::vector<std::string>{"in.mp4", "out.mp4"}));
}

// Writing over the source itself replaces it only when the new file is whole.
TEST(InPlace, SourceCanBeTheTarget) {
    std::string path = fx::scratch("inplace.mp4");
    std::filesystem::copy_file(fx::inputs().mp4_front, path,
                               std::filesystem::copy_options::overwrite_existing);
    auto edit = open_ok(path);
    ASSERT_TRUE(edit);
    mp4edit::ensure_box(edit->moov(), "udta")->put_child(
        Mp4Box::leaf(fourcc("TEST"), std::vector<uint8_t>(1000, 3)));
    write_ok(*edit, path);
    EXPECT_EQ(fx::frame_hashes(path), fx::frame_hashes(fx::inputs().mp4_front));
}

}  // namespace
