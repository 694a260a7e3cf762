// panoview-calib: prints what the calibration reader finds in a camera file.
//
//   panoview-calib [--size WxH] FILE
//                                  one name=value per line: camera_type (the
//                                  camera-type probe's result) first, then the
//                                  status, the record's items and the lens
//                                  fields, then the grid call for the file's
//                                  kind (single_result or double_result) and
//                                  the lens circle(s) for a WxH picture
//                                  (default 1920x1080 for one lens, 1920x960
//                                  for two)
//   panoview-calib --record FILE   record=<hex of the whole deciphered record>
//   panoview-calib --stitch FILE IN.yuv OUT.yuv W H
//                                  stitches (two lenses) or remaps (one lens)
//                                  raw I420 frames of W x H with the file's
//                                  calibration; prints output=WxH and frames=N
//
// The block is sought in the file's region (MP4/MOV user data, JPEG Exif
// segment), then in the whole file. The key comes from the calibration key
// setting (PANOVIEW_CALIB_KEY or the key file) and is never printed.
// Exit status: 0 when the file was read and reported on (whatever the
// calibration status), 1 when it cannot be read, 2 for a usage error.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "calibration/calib_decode.h"
#include "calibration/calib_entry.h"
#include "calibration/calib_file_scan.h"
#include "calibration/calib_region.h"
#include "calibration/jpeg_app1_reader.h"
#include "calibration/mp4_udta_reader.h"
#include "tools/common/tool_main.h"
#include "tools/panoview-calib/calib_grids.h"
#include "tools/panoview-calib/calib_stitch.h"

namespace {

enum class FileKind { mp4, jpeg, other };

bool ends_with_any(std::string_view path, std::initializer_list<std::string_view> extensions) {
    std::string lower(path);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (std::string_view ext : extensions) {
        if (lower.size() >= ext.size() && lower.compare(lower.size() - ext.size(), ext.size(), ext) == 0)
            return true;
    }
    return false;
}

// By the first bytes, then by the name.
FileKind kind_of(const char* path) {
    unsigned char head[8] = {};
    size_t got = 0;
    if (FILE* f = std::fopen(path, "rb")) {
        got = std::fread(head, 1, sizeof(head), f);
        std::fclose(f);
    }
    if (got >= 2 && head[0] == 0xFF && head[1] == 0xD8) return FileKind::jpeg;
    if (got == 8) {
        const std::string_view type(reinterpret_cast<const char*>(head + 4), 4);
        for (std::string_view box : {"ftyp", "moov", "mdat", "free", "skip", "wide", "udta", "pnot"}) {
            if (type == box) return FileKind::mp4;
        }
    }
    if (ends_with_any(path, {".mp4", ".mov", ".m4v", ".3gp"})) return FileKind::mp4;
    if (ends_with_any(path, {".jpg", ".jpeg"})) return FileKind::jpeg;
    return FileKind::other;
}

struct Outcome {
    std::string status;   // "ok" or the failure's name
    std::string region;   // where the block was sought: udta, exif or file
    CalibDecoded decoded;
    bool readable = true;
};

Outcome read_calibration(const char* path) {
    Outcome out;
    const FileKind kind = kind_of(path);
    if (kind != FileKind::other) {
        CalibRegion region{};
        const int rc = kind == FileKind::mp4 ? mp4_read_udta(path, &region) : jpeg_read_exif_app1(path, &region);
        if (rc == CALIB_READ_OK && region.size > 0) {
            const CalibDecodeStatus status = calib_decode_region(
                std::span<const uint8_t>(region.data, static_cast<size_t>(region.size)), out.decoded);
            calib_region_free(&region);
            if (status != CalibDecodeStatus::no_tag) {
                out.status = calib_decode_status_name(status);
                out.region = kind == FileKind::mp4 ? "udta" : "exif";
                return out;
            }
        }
        calib_region_free(&region);
    }
    out.region = "file";
    std::vector<uint8_t> block;
    switch (calib_scan_file(path, block)) {
    case CalibScanResult::found:
        out.status = calib_decode_status_name(calib_decode_region(block, out.decoded));
        break;
    case CalibScanResult::cannot_open:
        out.status = "cannot-open";
        out.readable = false;
        break;
    case CalibScanResult::empty_file: out.status = "empty-file"; break;
    case CalibScanResult::no_tag: out.status = calib_decode_status_name(CalibDecodeStatus::no_tag); break;
    case CalibScanResult::read_error:
        out.status = "read-error";
        out.readable = false;
        break;
    case CalibScanResult::no_memory: out.status = "no-memory"; break;
    }
    return out;
}

// Text with everything but printable ASCII (and the backslash) as \xHH.
std::string escaped(const uint8_t* bytes, size_t n) {
    std::string s;
    char hex[8];
    for (size_t i = 0; i < n; ++i) {
        if (bytes[i] >= 0x20 && bytes[i] < 0x7F && bytes[i] != '\\') {
            s += static_cast<char>(bytes[i]);
        } else {
            std::snprintf(hex, sizeof(hex), "\\x%02x", bytes[i]);
            s += hex;
        }
    }
    return s;
}

void print_float(const char* name, float v) { std::printf("%s=%.9g\n", name, static_cast<double>(v)); }

void print_lens(const CalibItem* lens) {
    if (!lens) {
        std::printf("lens=none\n");
        return;
    }
    SingleLensRecord single{};
    DualLensRecord dual{};
    if (calib_copy_single_lens(lens, &single)) {
        std::printf("lens=single\n");
        print_float("center_x", single.center_x);
        print_float("center_y", single.center_y);
        print_float("radius", single.radius);
    } else if (calib_copy_dual_lens(lens, &dual)) {
        std::printf("lens=dual\n");
        print_float("fov", dual.fov);
        std::printf("lens_model=%d\n", dual.lens_model);
        print_float("center_x1", dual.center_x1);
        print_float("center_y1", dual.center_y1);
        print_float("radius1", dual.radius1);
        print_float("center_x2", dual.center_x2);
        print_float("center_y2", dual.center_y2);
        print_float("radius2", dual.radius2);
        print_float("seam_value", dual.seam_value);
        std::printf("seam_count=%d\n", dual.seam_count);
        const int pairs = dual.seam_count < 0 ? 0 : dual.seam_count > kDualSeamSlots ? kDualSeamSlots : dual.seam_count;
        for (int lens_index = 1; lens_index <= 2; ++lens_index) {
            const SeamPair* seams = lens_index == 1 ? dual.seam1 : dual.seam2;
            for (int i = 0; i < pairs; ++i) {
                std::printf("seam%d.%d=%.9g,%.9g,%.9g,%.9g\n", lens_index, i, static_cast<double>(seams[i].x1),
                            static_cast<double>(seams[i].y1), static_cast<double>(seams[i].x2),
                            static_cast<double>(seams[i].y2));
            }
        }
    } else {
        std::printf("lens=unknown\n");
    }
}

int report(const char* path, const PictureSize& size) {
    const int camera_type = camera_type_of_file(path);
    std::fflush(stdout);
    std::printf("camera_type=%d\n", camera_type);
    const Outcome out = read_calibration(path);
    const CalibRecord& record = out.decoded.record;
    const CalibItem* type_item = out.status == "ok" ? calib_find_item(&record, CALIB_ITEM_CAMERA_TYPE) : nullptr;
    std::printf("calibration=%s\n", out.status == "ok" && !type_item ? "no-camera-type" : out.status.c_str());
    std::printf("region=%s\n", out.region.c_str());
    if (out.status != "ok") {
        print_grid_call(path, kind_of(path) == FileKind::jpeg, camera_type, size, nullptr);
        return out.readable ? 0 : 1;
    }

    std::printf("record_length=%zu\n", out.decoded.bytes.size());
    std::printf("total_length=%u\n", record.total_length);
    std::printf("item_count=%u\n", record.item_count);
    for (int i = 0; i < record.stored_count; ++i) {
        std::printf("item.%d=%u,%u\n", i, record.items[i].type, record.items[i].length);
    }
    if (const CalibItem* name = calib_find_item(&record, CALIB_ITEM_NAME)) {
        std::printf("name=%s\n", escaped(name->payload, name->length).c_str());
    }
    print_lens(calib_find_item(&record, CALIB_ITEM_LENS));
    print_grid_call(path, kind_of(path) == FileKind::jpeg, camera_type, size,
                    calib_find_item(&record, CALIB_ITEM_LENS));
    return 0;
}

int print_record(const char* path) {
    const Outcome out = read_calibration(path);
    if (out.status != "ok") {
        std::printf("calibration=%s\n", out.status.c_str());
        return out.readable ? 0 : 1;
    }
    std::string hex;
    hex.reserve(out.decoded.bytes.size() * 2);
    static constexpr char kDigits[] = "0123456789abcdef";
    for (uint8_t b : out.decoded.bytes) {
        hex += kDigits[b >> 4];
        hex += kDigits[b & 15];
    }
    std::printf("record=%s\n", hex.c_str());
    return 0;
}

int stitch_file(const char* path, const char* in_path, const char* out_path, const PictureSize& size) {
    const int camera_type = camera_type_of_file(path);
    const Outcome out = read_calibration(path);
    const CalibItem* lens = out.status == "ok" ? calib_find_item(&out.decoded.record, CALIB_ITEM_LENS) : nullptr;
    return stitch_frames(camera_type, lens, in_path, out_path, size);
}

int usage() {
    std::fprintf(stderr,
                 "usage: panoview-calib [--size WxH] FILE\n"
                 "       panoview-calib --record FILE\n"
                 "       panoview-calib --stitch FILE IN.yuv OUT.yuv W H\n");
    return 2;
}

int run(int argc, char** argv) {
    if (argc == 2 && argv[1][0] != '-' && argv[1][0] != '\0') return report(argv[1], PictureSize{});
    if (argc == 4 && std::strcmp(argv[1], "--size") == 0 && argv[3][0] != '-' && argv[3][0] != '\0') {
        PictureSize size;
        if (!parse_picture_size(argv[2], &size)) return usage();
        return report(argv[3], size);
    }
    if (argc == 3 && std::strcmp(argv[1], "--record") == 0) return print_record(argv[2]);
    if (argc == 7 && std::strcmp(argv[1], "--stitch") == 0) {
        PictureSize size;
        if (!parse_dimension(argv[5], &size.width) || !parse_dimension(argv[6], &size.height)) return usage();
        return stitch_file(argv[2], argv[3], argv[4], size);
    }
    return usage();
}

}  // namespace

int main(int argc, char** argv) { return run_tool("panoview-calib", [&] { return run(argc, argv); }); }
