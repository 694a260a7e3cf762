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

// A hand-made fragmented file, in this order: 'ftyp', an optional box,
// [the segment index], the movie box (track defaults in 'mvex/trex': track 1
// 7 bytes a sample, track 2 50 bytes), an optional box, [the segment index],
// one 'moof', its 'mdat' and the fragment index 'mfra'. The 'sidx' has one
// reference covering 'moof' and 'mdat'. In the 'moof', track 1's fragment
// has a base data offset (the 'moof') and a run of samples of 10 and 20
// bytes at a data offset; track 2's fragment has neither, so its three
// samples of the default size follow track 1's. The 'mfra' has a 64-bit
// entry (track 1) and a 32-bit one (track 2) pointing at the 'moof'.
struct FragmentKnobs {
    const char* name;
    const char* want_error;               // null: the file is rewritten
    const char* traf_extra = nullptr;     // a box added to track 2's fragment
    const char* moof_extra = nullptr;     // a box added to the 'moof'
    const char* box_before = nullptr;     // a box of this type before the movie box
    const char* box_after = nullptr;      // a box of this type after the movie box
    bool sidx_first = false;              // the 'sidx' before the movie box
    bool data_in_moof = false;            // track 1's data offset reaches into the 'moof'
    bool base_in_moov = false;            // track 1's base data offset points into the movie box
    bool index_in_moov = false;           // the 64-bit index entry points into the movie box
    bool no_trex = false;                 // no track defaults
    bool long_run = false;                // track 1's run counts more samples than it lists
    bool wide_mdat = false;               // the edit gives 'mdat' a 64-bit header
    bool append = false;                  // the edit appends a box after the 'mfra'
};

struct FragmentFile {
    std::vector<uint8_t> bytes;
    size_t moov = 0, moov_end = 0, moof = 0, mdat_payload = 0, sidx_end = 0;
    size_t base_field = 0, index64_field = 0, index32_field = 0;   // file positions of the fields
};

FragmentFile fragment_file(const FragmentKnobs& k) {
    using fx::box;
    using fx::cat;
    using fx::put_be32;
    using fx::put_be64;
    auto build = [&](const FragmentFile& at) {
        FragmentFile f;
        auto trex = [](uint32_t track, uint32_t sample_size) {
            std::vector<uint8_t> p = {0, 0, 0, 0};
            for (uint32_t v : {track, 1u, 0u, sample_size, 0u}) put_be32(&p, v);
            return box("trex", p);
        };
        std::vector<uint8_t> moov = box("moov", k.no_trex ? box("mvex", box("mehd", std::vector<uint8_t>(8, 0)))
                                                          : box("mvex", cat({trex(1, 7), trex(2, 50)})));
        std::vector<uint8_t> tfhd1 = {0, 0, 0, 1};
        put_be32(&tfhd1, 1);
        put_be64(&tfhd1, k.base_in_moov ? at.moov + 8 : at.moof);
        std::vector<uint8_t> trun1 = {0, 0, 2, 1};
        put_be32(&trun1, k.long_run ? 0x10000000 : 2);
        put_be32(&trun1, uint32_t(k.data_in_moof ? 8 : at.mdat_payload - at.moof));
        put_be32(&trun1, 10);
        put_be32(&trun1, 20);
        std::vector<uint8_t> tfhd2 = {0, 0, 0, 0, 0, 0, 0, 2};
        std::vector<uint8_t> trun2 = {0, 0, 0, 0, 0, 0, 0, 3};
        std::vector<uint8_t> extra = k.traf_extra ? box(k.traf_extra, std::vector<uint8_t>(8, 0))
                                                  : std::vector<uint8_t>();
        std::vector<uint8_t> moof_extra = k.moof_extra ? box(k.moof_extra, std::vector<uint8_t>(8, 0))
                                                       : std::vector<uint8_t>();
        std::vector<uint8_t> moof = box("moof", cat({box("mfhd", {0, 0, 0, 0, 0, 0, 0, 1}),
                                                     box("traf", cat({box("tfhd", tfhd1), box("trun", trun1)})),
                                                     box("traf", cat({box("tfhd", tfhd2), box("trun", trun2), extra})),
                                                     moof_extra}));
        std::vector<uint8_t> samples(10 + 20 + 3 * 50);
        for (size_t i = 0; i < samples.size(); ++i) samples[i] = uint8_t(i % 251);
        std::vector<uint8_t> mdat = box("mdat", samples);
        std::vector<uint8_t> sidx = {0, 0, 0, 0};
        for (uint32_t v : {1u, 1000u, 0u, uint32_t(at.moof - at.sidx_end)}) put_be32(&sidx, v);
        sidx.insert(sidx.end(), {0, 0, 0, 1});
        for (uint32_t v : {uint32_t(moof.size() + mdat.size()), 1000u, 0x90000000u}) put_be32(&sidx, v);
        sidx = box("sidx", sidx);
        std::vector<uint8_t> index64 = {1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1};
        put_be64(&index64, 0);
        put_be64(&index64, k.index_in_moov ? at.moov + 8 : at.moof);
        index64.insert(index64.end(), {1, 1, 1});
        std::vector<uint8_t> index32 = {0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 1};
        put_be32(&index32, 0);
        put_be32(&index32, uint32_t(at.moof));
        index32.insert(index32.end(), {1, 1, 1});
        std::vector<uint8_t> mfro = {0, 0, 0, 0};
        put_be32(&mfro, uint32_t(8 + (index64.size() + 8) + (index32.size() + 8) + 16));
        std::vector<uint8_t> mfra = box("mfra", cat({box("tfra", index64), box("tfra", index32), box("mfro", mfro)}));

        auto put = [&](const std::vector<uint8_t>& b) { f.bytes.insert(f.bytes.end(), b.begin(), b.end()); };
        put(fx::box("ftyp", {'i', 's', 'o', '6', 0, 0, 0, 0}));
        if (k.box_before) put(box(k.box_before, std::vector<uint8_t>(16, 1)));
        if (k.sidx_first) { put(sidx); f.sidx_end = f.bytes.size(); }
        f.moov = f.bytes.size();
        put(moov);
        f.moov_end = f.bytes.size();
        if (k.box_after) put(box(k.box_after, std::vector<uint8_t>(16, 1)));
        if (!k.sidx_first) { put(sidx); f.sidx_end = f.bytes.size(); }
        f.moof = f.bytes.size();
        f.base_field = f.moof + 8 + 16 + 8 + 8 + 8;   // moof, mfhd, traf, tfhd headers; flags, track
        put(moof);
        f.mdat_payload = f.bytes.size() + 8;
        put(mdat);
        f.index64_field = f.bytes.size() + 8 + 8 + 16 + 8;   // mfra, tfra; fields; time
        f.index32_field = f.index64_field + 8 + 3 + 8 + 16 + 4;
        put(mfra);
        return f;
    };
    return build(build(FragmentFile()));
}

uint64_t field_at(const std::vector<uint8_t>& d, size_t at, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | d[at + i];
    return v;
}

const FragmentKnobs kFragmentFiles[] = {
    {"plain", nullptr},
    {"unknown_box_before_the_movie_box", nullptr, nullptr, nullptr, "uuid"},
    {"free_space_after_the_movie_box", nullptr, nullptr, nullptr, nullptr, "free"},
    {"unknown_box_in_a_track_fragment", "'saio'", "saio"},
    {"unknown_box_in_the_fragment", "'meta'", nullptr, "meta"},
    {"unknown_box_that_would_move", "'uuid'", nullptr, nullptr, nullptr, "uuid"},
    {"segment_index_before_the_movie_box", "segment index", nullptr, nullptr, nullptr, nullptr, true},
    {"sample_data_in_the_fragment_box", "not in a media data box", nullptr, nullptr, nullptr, nullptr,
     false, true},
    {"base_offset_into_the_movie_box", "base data offset", nullptr, nullptr, nullptr, nullptr, false,
     false, true},
    {"index_entry_into_the_movie_box", "fragment index entry", nullptr, nullptr, nullptr, nullptr, false,
     false, false, true},
    {"no_track_defaults", "no sample sizes", nullptr, nullptr, nullptr, nullptr, false, false, false,
     false, true},
    {"run_longer_than_its_box", "truncated track run", nullptr, nullptr, nullptr, nullptr, false, false,
     false, false, false, true},
    {"media_data_header_widened", "would not follow", nullptr, nullptr, nullptr, nullptr, false, false,
     false, false, false, false, true},
    {"box_appended_after_the_index", "fragment index", nullptr, nullptr, nullptr, nullptr, false, false,
     false, false, false, false, false, true},
};

class FragmentedFile : public ::testing::TestWithParam<FragmentKnobs> {};

// The movie box grows by 1016 bytes. A file the editor understands is written
// with the base data offset and both index entries moved by as much, every
// other byte after the movie box as it was (the 'sidx' and 'trun' offsets
// are relative, and stay); one it does not is refused with a message, and
// nothing is written.
TEST_P(FragmentedFile, PositionsFollowTheirBytesOrTheFileIsRefused) {
    const FragmentKnobs& k = GetParam();
    const FragmentFile f = fragment_file(k);
    ts::TempDir dir;
    const std::string in = dir.file("in.mp4"), out = dir.file("out.mp4");
    ts::write_file(in, f.bytes);
    auto edit = open_ok(in);
    ASSERT_TRUE(edit);
    EXPECT_TRUE(edit->fragmented());
    mp4edit::ensure_box(edit->moov(), "udta")->put_child(
        Mp4Box::leaf(fourcc("TEST"), std::vector<uint8_t>(1000, 4)));
    if (k.wide_mdat) edit->use_large_header(fourcc("mdat"));
    if (k.append) edit->append_top_level(Mp4Box::leaf(fourcc("free"), std::vector<uint8_t>(4, 0)));

    std::string error;
    if (k.want_error) {
        EXPECT_FALSE(edit->check(&error));
        EXPECT_NE(error.find(k.want_error), std::string::npos) << error;
        EXPECT_FALSE(edit->write(out, &error));
        EXPECT_EQ(folder_listing(dir.path()), std::vector<std::string>{"in.mp4"});
        return;
    }
    ASSERT_TRUE(edit->check(&error)) << error;
    write_ok(*edit, out);
    const std::vector<uint8_t> got = ts::read_file(out);
    const size_t growth = 1016;
    ASSERT_EQ(got.size(), f.bytes.size() + growth);
    EXPECT_TRUE(std::equal(f.bytes.begin(), f.bytes.begin() + long(f.moov), got.begin()));
    std::vector<uint8_t> want(f.bytes.begin() + long(f.moov_end), f.bytes.end());
    std::vector<uint8_t> tail(got.begin() + long(f.moov_end + growth), got.end());
    for (auto [at, n] : {std::pair<size_t, int>{f.base_field, 8}, {f.index64_field, 8}, {f.index32_field, 4}}) {
        EXPECT_EQ(field_at(f.bytes, at, n), f.moof) << at;
        EXPECT_EQ(field_at(got, at + growth, n), f.moof + growth) << at;
        std::copy_n(got.begin() + long(at + growth), n, want.begin() + long(at - f.moov_end));
    }
    EXPECT_EQ(tail, want);
    const uint8_t moof_header[] = {'m', 'o', 'o', 'f'};
    EXPECT_TRUE(std::equal(moof_header, moof_header + 4, got.begin() + long(f.moof + growth + 4)));
}

INSTANTIATE_TEST_SUITE_P(Files, FragmentedFile, ::testing::ValuesIn(kFragmentFiles),
                         [](const auto& info) { return std::string(info.param.name); });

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
