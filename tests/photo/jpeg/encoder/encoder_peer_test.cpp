// Peers judge the encoder's output: libturbojpeg and djpeg decode every size,
// layout and restart setting; cjpeg sets the bar for quality and file size;
// exiftool reads the panorama tags; libturbojpeg's coefficient access checks
// that transcoding keeps the coefficients; the reduced reconstruction
// against the decoded picture.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstring>
#include <string>
#include <vector>

#include "photo/jpeg_encoder.h"
#include "photo/jpeg_memory_stream.h"
#include "tests/photo/jpeg/encoder/encoder_test_util.h"
#include "tests/support/test_support.h"

namespace {

using namespace testing_support;
using enc_test::Encoded;
using enc_test::Planar;
using enc_test::Settings;

constexpr int kTurboSampling[5] = {TJSAMP_420, TJSAMP_422, TJSAMP_440, TJSAMP_444, TJSAMP_GRAY};
constexpr uint32_t kPlanarFormat[5] = {JPEG_ENC_FORMAT_I420, JPEG_ENC_FORMAT_I422, JPEG_ENC_FORMAT_I440,
                                       JPEG_ENC_FORMAT_I444, JPEG_ENC_FORMAT_GREY};

void write_pnm(const std::string& path, const char* magic, int w, int h, const std::vector<uint8_t>& samples) {
    std::string text = std::string(magic) + "\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    std::vector<uint8_t> bytes(text.begin(), text.end());
    bytes.insert(bytes.end(), samples.begin(), samples.end());
    write_file(path, bytes);
}

std::vector<uint8_t> pnm_samples(const std::vector<uint8_t>& file) {
    // Three header lines after the magic number for what djpeg writes.
    size_t at = 0;
    for (int lines = 0; lines < 3 && at < file.size(); ++at) lines += file[at] == '\n';
    return std::vector<uint8_t>(file.begin() + static_cast<long>(at), file.end());
}

struct SizeCase {
    int w, h;
};

// Sweeps 6 sizes x 5 layouts x 3 restart intervals x 2 band settings, 180 encodes in all.
// libturbojpeg decodes every one, and djpeg also decodes the 90 with band 0.
TEST(EncoderPeers, EverySizeLayoutAndRestartDecodes) {
    const bool djpeg = have_program("djpeg");
    TempDir dir;
    int djpeg_runs = 0;
    // The sizes cover a single pixel, a picture smaller than one block, exact MCU multiples, odd
    // sizes that leave partial MCUs at both edges, and a larger odd picture.
    for (const SizeCase size : {SizeCase{1, 1}, SizeCase{7, 5}, SizeCase{16, 16}, SizeCase{17, 33}, SizeCase{333, 219},
                                SizeCase{64, 48}}) {
        for (int layout = 0; layout < 5; ++layout) {
            for (int64_t restart : {0, 1, 7}) {
                for (int32_t band : {0, 16}) {
                    Planar p = enc_test::make_planar(size.w, size.h, layout, size.w + layout);
                    Settings s;
                    s.restart = restart;
                    s.band = band;
                    const Encoded e = enc_test::encode_planar(p, kPlanarFormat[layout], s);
                    SCOPED_TRACE(testing::Message() << size.w << "x" << size.h << " layout " << layout << " restart "
                                                    << restart << " band " << band);
                    ASSERT_EQ(e.rc, 0);
                    Planar out;
                    int sampling = -1;
                    // turbo_decode fills out with the decoded planes and reports the sampling it
                    // found. A failed decode stops this case before any plane is compared.
                    ASSERT_TRUE(enc_test::turbo_decode(e.bytes, out, sampling));
                    EXPECT_EQ(sampling, kTurboSampling[layout]);
                    EXPECT_EQ(out.width, size.w);
                    EXPECT_EQ(out.height, size.h);
                    // 30 dB is a loose floor. It catches a missing, shifted or garbled plane
                    // without tying the check to exact quantisation. Chroma is compared only when
                    // the layout has chroma planes.
                    EXPECT_GT(enc_test::psnr(out.y, p.y), 30);
                    if (layout != 4) {
                        EXPECT_GT(enc_test::psnr(out.u, p.u), 30);
                        EXPECT_GT(enc_test::psnr(out.v, p.v), 30);
                    }
                    // Band cases are left to libturbojpeg, so djpeg runs once per size, layout and
                    // restart interval. That is the count checked after the loop.
                    if (djpeg && band == 0) {
                        const std::string path = dir.file("t.jpg");
                        write_file(path, e.bytes);
                        const CommandResult r = run({"djpeg", "-outfile", dir.file("t.pnm"), path});
                        EXPECT_EQ(r.status, 0) << r.err;
                        // This is checked apart from the status, so a decode that exits 0 but
                        // prints any diagnostic still fails.
                        EXPECT_TRUE(r.err.empty()) << r.err;  // no warning about corrupt data
                        ++djpeg_runs;
                    }
                }
            }
        }
    }
    // The skip comes after the loop, so the libturbojpeg checks have already run for every case
    // when djpeg is absent.
    if (!djpeg) GTEST_SKIP() << "djpeg is not installed; libturbojpeg decoded every case";
    // 6 sizes x 5 layouts x 3 restart values, since only band 0 reaches djpeg.
    EXPECT_EQ(djpeg_runs, 6 * 5 * 3);
}

// Y-plane PSNR of our encoding and of cjpeg's (grey input, the same samples).
TEST(EncoderPeers, LumaQualityMatchesCjpeg) {
    // Both tools are needed: djpeg decodes our file as well as cjpeg's, so both PSNR values come
    // from the same decoder.
    if (!have_program("cjpeg") || !have_program("djpeg")) GTEST_SKIP() << "cjpeg or djpeg is not installed";
    TempDir dir;
    const int w = 512, h = 384;
    Planar p = enc_test::make_planar(w, h, 0, 21);
    // Only the Y plane of the I420 picture becomes cjpeg's grey input, so both encoders see the
    // same luma samples.
    write_pnm(dir.file("y.pgm"), "P5", w, h, p.y);
    for (int64_t quality : {90, 99, 100}) {
        Settings s;
        s.quality = quality;
        const Encoded ours = enc_test::encode_planar(p, JPEG_ENC_FORMAT_I420, s);
        ASSERT_EQ(ours.rc, 0);
        write_file(dir.file("ours.jpg"), ours.bytes);
        // -grayscale keeps only the luma of our colour file. This makes it comparable with cjpeg's
        // grey-only encoding of the same Y samples.
        ASSERT_EQ(run({"djpeg", "-grayscale", "-pnm", "-outfile", dir.file("ours.pgm"), dir.file("ours.jpg")}).status,
                  0);
        // pnm_samples strips djpeg's header so the bytes line up with the original Y plane.
        const double our_psnr = enc_test::psnr(pnm_samples(read_file(dir.file("ours.pgm"))), p.y);
        // cjpeg runs with -dct fast, and its result is the baseline that quality 90 is judged
        // against.
        ASSERT_EQ(run({"cjpeg", "-dct", "fast", "-quality", std::to_string(quality), "-outfile", dir.file("c.jpg"),
                       dir.file("y.pgm")})
                      .status,
                  0);
        ASSERT_EQ(run({"djpeg", "-pnm", "-outfile", dir.file("c.pgm"), dir.file("c.jpg")}).status, 0);
        const double peer_psnr = enc_test::psnr(pnm_samples(read_file(dir.file("c.pgm"))), p.y);
        SCOPED_TRACE(testing::Message() << "quality " << quality << ": ours " << our_psnr << " dB, cjpeg "
                                        << peer_psnr << " dB");
        // At 90 ours may be up to 0.5 dB below cjpeg. At 99 and 100 only an absolute floor of 47
        // dB applies, with no comparison to the peer.
        if (quality == 90) EXPECT_GT(our_psnr, peer_psnr - 0.5);
        else EXPECT_GE(our_psnr, 47.0);
    }
}

// File sizes against cjpeg from the same RGB picture at the same quality
// and sampling (our RGB input runs our own colour conversion).
TEST(EncoderPeers, FileSizesMatchCjpeg) {
    if (!have_program("cjpeg")) GTEST_SKIP() << "cjpeg is not installed";
    TempDir dir;
    const int w = 480, h = 320;
    // Three planes from the same helper with different third arguments give distinct R, G and B
    // content. G alone also serves as the grey input.
    const std::vector<uint8_t> r = enc_test::make_plane(w, h, 31, 8), g = enc_test::make_plane(w, h, 32, 8),
                               b = enc_test::make_plane(w, h, 33, 8);
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
    // Interleaves the planes into packed RGB, three bytes per pixel in R, G, B order, which P6 and
    // JPEG_ENC_FORMAT_RGB_PACKED both expect.
    for (size_t i = 0; i < r.size(); ++i) rgb[3 * i] = r[i], rgb[3 * i + 1] = g[i], rgb[3 * i + 2] = b[i];
    write_pnm(dir.file("in.ppm"), "P6", w, h, rgb);
    write_pnm(dir.file("in.pgm"), "P5", w, h, g);
    struct Case {
        int layout;
        const char* sample;
    };
    for (int64_t quality : {75, 90}) {
        // Each case pairs our sampling number with cjpeg's -sample factors: 0 with 2x2, 1 with
        // 2x1, 3 with 1x1. The grey case passes no -sample and gives cjpeg the PGM.
        for (const Case c : {Case{0, "2x2"}, Case{1, "2x1"}, Case{3, "1x1"}, Case{4, nullptr}}) {
            Settings s;
            s.quality = quality;
            // For the RGB cases this sets the chroma subsampling our encoder applies after its own
            // colour conversion.
            s.sampling = c.layout;
            Encoded ours;
            if (c.layout == 4) {
                // A mutable copy of g supplies the single grey plane.
                std::vector<uint8_t> grey = g;
                ours = enc_test::encode(w, h, JPEG_ENC_FORMAT_GREY, JpegPlanes{{grey.data()}}, JpegEncStrides{{w}}, s);
            } else {
                ours = enc_test::encode(w, h, JPEG_ENC_FORMAT_RGB_PACKED, JpegPlanes{{rgb.data()}},
                                        JpegEncStrides{{3 * w}}, s);
            }
            ASSERT_EQ(ours.rc, 0);
            std::vector<std::string> argv = {"cjpeg", "-quality", std::to_string(quality), "-outfile",
                                             dir.file("c.jpg")};
            if (c.sample) argv.insert(argv.end(), {"-sample", c.sample});
            argv.push_back(c.layout == 4 ? dir.file("in.pgm") : dir.file("in.ppm"));
            ASSERT_EQ(run(argv).status, 0);
            // cjpeg writes no XMP packet: compare without ours.
            const double peer = static_cast<double>(read_file(dir.file("c.jpg")).size());
            const double mine = static_cast<double>(ours.bytes.size()) - 664;
            // A ratio within 5% either way passes. For example, 52000 bytes against 50000 gives
            // 1.04 and passes, while 53000 gives 1.06 and fails.
            EXPECT_NEAR(mine / peer, 1.0, 0.05) << "quality " << quality << " layout " << c.layout << ": " << mine
                                                << " vs " << peer;
        }
    }
}

TEST(EncoderPeers, ExiftoolReadsTheTwelvePanoramaTags) {
    if (!have_program("exiftool")) GTEST_SKIP() << "exiftool is not installed";
    TempDir dir;
    // The picture is 128x64, which is why the size tags below expect 128 and 64.
    Planar p = enc_test::make_planar(128, 64, 0, 41);
    const Encoded e = enc_test::encode_planar(p, JPEG_ENC_FORMAT_I420, Settings{});
    ASSERT_EQ(e.rc, 0);
    write_file(dir.file("p.jpg"), e.bytes);
    // -s -s prints each tag as "Name: value" with no group prefix, which matches the substring
    // search below. Only the XMP-GPano group is requested.
    const CommandResult r = run({"exiftool", "-s", "-s", "-XMP-GPano:all", dir.file("p.jpg")});
    ASSERT_EQ(r.status, 0) << r.err;
    const char* want[] = {"UsePanoramaViewer: True", "ProjectionType: equirectangular",
                          "CroppedAreaImageHeightPixels: 64", "CroppedAreaImageWidthPixels: 128",
                          "FullPanoHeightPixels: 64", "FullPanoWidthPixels: 128", "CroppedAreaTopPixels: 0",
                          "CroppedAreaLeftPixels: 0", "PoseHeadingDegrees: 0.0", "StitchingSoftware: ",
                          "PosePitchDegrees: 0.0", "PoseRollDegrees: 0.0"};
    // Each expected line must appear somewhere in the output. Their order is not checked.
    for (const char* line : want) EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    int lines = 0;
    for (char ch : r.out) lines += ch == '\n';
    // Each tag prints one line, so exactly twelve lines means no tag beyond the expected ones was
    // reported.
    EXPECT_EQ(lines, 12) << r.out;
    const CommandResult v = run({"exiftool", "-validate", "-warning", "-a", dir.file("p.jpg")});
    std::string warnings = v.out;
    // Only the missing xpacket wrapper may be mentioned.
    size_t at = 0;
    int warning_lines = 0;
    // Consumes the text one line at a time from the front of the copy. Text after the last newline
    // is never examined.
    while ((at = warnings.find('\n')) != std::string::npos) {
        const std::string line = warnings.substr(0, at);
        warnings.erase(0, at + 1);
        // rfind with position 0 is a starts-with test: lines that do not begin with "Warning" are
        // ignored.
        if (line.rfind("Warning", 0) != 0) continue;
        ++warning_lines;
        EXPECT_NE(line.find("xpacket"), std::string::npos) << line;
    }
    // At most one warning line is allowed, and each one found must mention xpacket.
    EXPECT_LE(warning_lines, 1) << v.out;
}

// Quantised coefficients of every component through libturbojpeg's
// transform filter: per component, blocks row by row.
std::vector<std::vector<int16_t>> turbo_coefficients(const std::vector<uint8_t>& jpeg) {
    // Holds three vectors, one per component, that the filter appends to. For a grey file
    // components 1 and 2 would stay empty, yet size() would still be 3.
    struct Sink {
        std::vector<std::vector<int16_t>> components{3};
    } sink;
    tjhandle tj = tjInitTransform();
    tjtransform t{};
    t.op = TJXOP_NONE;
    // TJXOPT_NOOUTPUT runs the transform only to feed the filter, without building a transformed
    // JPEG.
    t.options = TJXOPT_NOOUTPUT;
    t.data = &sink;
    // The lambda captures nothing, so it converts to the plain function pointer customFilter
    // needs. Its state therefore reaches it through tr->data. Each call's coefficients are
    // appended in the order libturbojpeg delivers the regions.
    t.customFilter = [](short* coeffs, tjregion array, tjregion, int component, int, tjtransform* tr) {
        auto& out = static_cast<Sink*>(tr->data)->components[static_cast<size_t>(component)];
        // array.w and array.h are in coefficient units, so w x h spans every block of the region
        // at 64 coefficients each.
        out.insert(out.end(), coeffs, coeffs + static_cast<size_t>(array.w) * array.h);
        return 0;
    };
    unsigned char* dst = nullptr;
    unsigned long dst_size = 0;
    // dst is freed whether the transform succeeds or fails, and the handle is destroyed before the
    // result is checked.
    const int rc = tjTransform(tj, jpeg.data(), static_cast<unsigned long>(jpeg.size()), 1, &dst, &dst_size, &t, 0);
    tjDestroy(tj);
    if (dst) tjFree(dst);
    // Failure yields an empty vector, which callers catch through the size() == 3 check.
    if (rc != 0) return {};
    return sink.components;
}

TEST(EncoderPeers, TranscodingKeepsTheCoefficientsOfACjpegFile) {
    if (!have_program("cjpeg")) GTEST_SKIP() << "cjpeg is not installed";
    TempDir dir;
    // 72 is 4.5 MCUs of 16 across and 40 is 2.5 MCUs down at 4:2:0, so both the right and bottom
    // edges have partial MCUs.
    const int w = 72, h = 40;  // partial MCUs at both edges
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
    const std::vector<uint8_t> g = enc_test::make_plane(w, h, 51);
    // Green comes from a permuted index (i x 7 mod size) and blue is the inverse of red, so the
    // three channels differ and chroma is not flat.
    for (size_t i = 0; i < g.size(); ++i) rgb[3 * i] = g[i], rgb[3 * i + 1] = g[(i * 7) % g.size()],
                                          rgb[3 * i + 2] = 255 - g[i];
    write_pnm(dir.file("in.ppm"), "P6", w, h, rgb);
    // -sample 2x2 makes cjpeg write 4:2:0. The block source below assumes that layout: four Y
    // blocks, then Cb and Cr, per MCU.
    ASSERT_EQ(run({"cjpeg", "-quality", "85", "-sample", "2x2", "-outfile", dir.file("c.jpg"), dir.file("in.ppm")})
                  .status,
              0);
    const std::vector<uint8_t> source = read_file(dir.file("c.jpg"));
    // These are cjpeg's quantised coefficients, the reference our transcode must reproduce
    // exactly.
    const auto coefficients = turbo_coefficients(source);
    ASSERT_EQ(coefficients.size(), 3u);
    ASSERT_FALSE(coefficients[0].empty());

    // A block source that serves the blocks MCU by MCU (4:2:0: four Y blocks,
    // Cb, Cr), reading the per-component arrays. Those hold only the blocks
    // that touch the picture; the dummy blocks of a partial MCU (T.81 A.2.4)
    // repeat the DC of the row's last block, as cjpeg codes them.
    struct Source {
        // Points at the caller's coefficient arrays and does not own them, so coefficients must
        // outlive the encoder run.
        const std::vector<std::vector<int16_t>>* comps;
        int luma_blocks_across, chroma_blocks_across;
        int64_t mcu = 0, mcus_across = 0;
    } src{&coefficients, 0, 0, -1, (w + 15) / 16};
    // Blocks per row come from dividing each component's block count by its number of block rows:
    // two block rows per MCU row for luma, one for chroma.
    src.luma_blocks_across = static_cast<int>(coefficients[0].size() / 64) / ((h + 15) / 16 * 2);
    src.chroma_blocks_across = static_cast<int>(coefficients[1].size() / 64) / ((h + 15) / 16);
    // 6 blocks per MCU. The first callback advances to the next MCU and the second fills one block
    // of it.
    JpegBlockSource block_source{&src, 6,
                                 [](void* s) {
                                     ++static_cast<Source*>(s)->mcu;
                                     return 0;
                                 },
                                 [](void* s, int32_t block, int16_t* out) {
                                     auto* source = static_cast<Source*>(s);
                                     // Turns the MCU number into a grid position. With 5 MCUs
                                     // across, MCU 7 is column 2, row 1.
                                     const int64_t col = source->mcu % source->mcus_across;
                                     const int64_t row = source->mcu / source->mcus_across;
                                     int comp = 0;
                                     int64_t bx = col, by = row, across = source->chroma_blocks_across;
                                     // Blocks 0 to 3 are the MCU's 2x2 luma blocks in row order,
                                     // so block 3 sits at (2 x col + 1, 2 x row + 1). Blocks 4 and
                                     // 5 map to components 1 and 2 at the MCU's own position.
                                     if (block < 4) {
                                         bx = 2 * col + (block & 1);
                                         by = 2 * row + (block >> 1);
                                         across = source->luma_blocks_across;
                                     } else {
                                         comp = block - 3;
                                     }
                                     const auto& data = (*source->comps)[static_cast<size_t>(comp)];
                                     // A block past the stored row width is a dummy block. Only
                                     // out[0] is written, taken from the DC of the last stored
                                     // block in that row.
                                     if (bx >= across) {
                                         out[0] = data[static_cast<size_t>(64 * (by * across + across - 1))];
                                         return 0;
                                     }
                                     // 128 bytes is 64 int16_t coefficients, one whole block.
                                     std::memcpy(out, data.data() + 64 * (by * across + bx), 128);
                                     return 0;
                                 }};
    JpegMemoryStream stream;
    JpegEncConfig config{};
    config.stream = &stream;
    config.stream_io = jpeg_memory_stream_io;
    config.width = w;
    config.height = h;
    // The transcode format takes blocks from the block source instead of pixel planes. Sampling 0
    // is the 2x2 layout, as in the file-size cases.
    config.format = JPEG_ENC_FORMAT_TRANSCODE;
    config.sampling = 0;
    JpegEncContext* enc = nullptr;
    ASSERT_EQ(jpeg_enc_create(&enc, &config), 0);
    ASSERT_EQ(jpeg_enc_run_block_source(enc, &block_source, 1000), 0);
    EXPECT_EQ(jpeg_enc_destroy(enc), 0);
    const std::vector<uint8_t> ours(stream.data(), stream.data() + stream.size());
    const auto again = turbo_coefficients(ours);
    ASSERT_EQ(again.size(), 3u);
    // Exact equality per component, so any change to a coefficient, the block order or the
    // dummy-block handling shows up here.
    for (int c = 0; c < 3; ++c) EXPECT_EQ(again[c], coefficients[c]) << "component " << c;
}

TEST(EncoderPeers, ReconstructionMatchesTheDecodedPictureAndStaysInsideIt) {
    const int w = 37, h = 29;
    for (int64_t scale : {1, 2, 4, 8}) {
        Planar p = enc_test::make_planar(w, h, 0, 61);
        // Maps scale 1, 2, 4, 8 to its log2 for the shifts below.
        const int shift = scale == 1 ? 0 : scale == 2 ? 1 : scale == 4 ? 2 : 3;
        // Planes of the picture's scaled size, rounded up, with guard bytes.
        const int sw = (w + (1 << shift) - 1) >> shift, sh = (h + (1 << shift) - 1) >> shift;
        // Chroma starts from the 4:2:0 plane size rounded up, (37 + 1) / 2 = 19 by (29 + 1) / 2 =
        // 15, then is divided the same way. At scale 4, 19 gives (19 + 3) >> 2 = 5.
        const int cw = ((w + 1) / 2 + (1 << shift) - 1) >> shift, ch = ((h + 1) / 2 + (1 << shift) - 1) >> shift;
        // Each plane is filled with 0xA5 and has 64 spare bytes past its scaled size. Any write
        // beyond that size changes one of them.
        const int guard = 64;
        std::vector<uint8_t> y(static_cast<size_t>(sw) * sh + guard, 0xA5), u(static_cast<size_t>(cw) * ch + guard, 0xA5),
            v(static_cast<size_t>(cw) * ch + guard, 0xA5);
        JpegPlanes out_planes{{y.data(), u.data(), v.data()}};
        JpegEncStrides out_strides{{sw, cw, cw}};
        // output holds pointers to out_planes and out_strides, so both must stay alive until the
        // encoder is destroyed.
        JpegEncOutput output{&out_planes, &out_strides};

        JpegMemoryStream stream;
        JpegEncConfig config{};
        config.stream = &stream;
        config.stream_io = jpeg_memory_stream_io;
        config.width = w;
        config.height = h;
        config.format = JPEG_ENC_FORMAT_I420;
        JpegEncContext* enc = nullptr;
        ASSERT_EQ(jpeg_enc_create(&enc, &config), 0);
        // The scale is passed as an 8-byte int64_t, matching the size argument.
        ASSERT_EQ(jpeg_enc_set_param(enc, JPEG_ENC_SCALE, &scale, 8), 0);
        ASSERT_EQ(jpeg_enc_set_param(enc, JPEG_ENC_SCALED_OUTPUT, &output, sizeof output), 0);
        JpegPlanes planes;
        JpegEncStrides strides;
        enc_test::planar_view(p, planes, strides);
        // Feeds the picture in 16-row bands, one 4:2:0 MCU row each. With 29 rows the second band
        // has 13.
        for (int32_t first = 0; first < h; first += 16) {
            const int32_t rows = std::min(16, h - first);
            ASSERT_EQ(jpeg_enc_encode(enc, &planes, &strides, &first, &rows), 0);
        }
        ASSERT_EQ(jpeg_enc_destroy(enc), 0);
        for (int i = 0; i < guard; ++i) {
            ASSERT_EQ(y[static_cast<size_t>(sw) * sh + i], 0xA5) << "scale " << scale;
            ASSERT_EQ(u[static_cast<size_t>(cw) * ch + i], 0xA5) << "scale " << scale;
            ASSERT_EQ(v[static_cast<size_t>(cw) * ch + i], 0xA5) << "scale " << scale;
        }
        // Only at scale 1 does the reconstruction have the full decode's size, so only then is it
        // compared with libturbojpeg's output.
        if (scale != 1) continue;
        Planar decoded;
        int sampling = -1;
        ASSERT_TRUE(enc_test::turbo_decode(std::vector<uint8_t>(stream.data(), stream.data() + stream.size()), decoded,
                                           sampling));
        // Drops the guard bytes so psnr compares planes of equal length.
        y.resize(static_cast<size_t>(sw) * sh);
        u.resize(static_cast<size_t>(cw) * ch);
        // The reconstruction must match libturbojpeg's decode of the same stream above 45 dB on Y
        // and on the first chroma plane. The second chroma plane is only guard-checked.
        EXPECT_GT(enc_test::psnr(y, decoded.y), 45);
        EXPECT_GT(enc_test::psnr(u, decoded.u), 45);
    }
}

}  // namespace

namespace {

TEST(JpegToolEncode, EncodesARawPictureAndRefusesBadArguments) {
    TempDir dir;
    Planar p = enc_test::make_planar(70, 46, 0, 81);
    // Y, U and V planes are concatenated into the raw 70x46 4:2:0 file the tool reads.
    std::vector<uint8_t> raw = p.y;
    raw.insert(raw.end(), p.u.begin(), p.u.end());
    raw.insert(raw.end(), p.v.begin(), p.v.end());
    write_file(dir.file("in.yuv"), raw);
    const CommandResult ok = run({"jpeg-tool", "encode", dir.file("in.yuv"), "70", "46", dir.file("out.jpg"),
                                  "--quality", "95", "--restart", "3", "--band", "16"});
    ASSERT_EQ(ok.status, 0) << ok.err;
    Planar out;
    int sampling = -1;
    ASSERT_TRUE(enc_test::turbo_decode(read_file(dir.file("out.jpg")), out, sampling));
    EXPECT_EQ(sampling, TJSAMP_420);
    EXPECT_EQ(out.width, 70);
    EXPECT_EQ(out.height, 46);
    EXPECT_GT(enc_test::psnr(out.y, p.y), 35);

    // Each of these must exit non-zero: height 47 needs more rows than the file holds, width 0,
    // quality 101, and format 6.
    const std::vector<std::vector<std::string>> refused = {
        {"jpeg-tool", "encode", dir.file("in.yuv"), "70", "47", dir.file("x.jpg")},  // file too short
        {"jpeg-tool", "encode", dir.file("in.yuv"), "0", "46", dir.file("x.jpg")},
        {"jpeg-tool", "encode", dir.file("in.yuv"), "70", "46", dir.file("x.jpg"), "--quality", "101"},
        {"jpeg-tool", "encode", dir.file("in.yuv"), "70", "46", dir.file("x.jpg"), "--format", "6"},
    };
    // argv[4] and the last argument are printed to tell the cases apart.
    for (const auto& argv : refused) EXPECT_NE(run(argv).status, 0) << argv[4] << " " << argv.back();
}

}  // namespace
