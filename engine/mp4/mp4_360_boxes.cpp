/*
 * Builds the 360-degree additions for a finished MP4/MOV output and writes them into the file. A
 * fixed Spherical Video V1 box is assembled once from the XML constant. The run's facts become a
 * plan, and mp4_360_edit_movie applies that plan to a loaded movie tree. mp4_360_apply checks the
 * file, opens it through the movie-box editor, edits moov and writes it back, unless the file is
 * fragmented and fails the editor's check. The calibration cap is checked before the file is
 * opened, so an oversized block fails without touching the file.
 */
#include "engine/mp4/mp4_360_boxes.h"

#include "calibration/mp4_udta_reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/spherical.h>
#include <libavutil/log.h>
}

using mp4edit::fourcc;
using mp4edit::FourCC;
using mp4edit::Mp4Box;

namespace {

constexpr FourCC kUuid = fourcc("uuid");
constexpr FourCC kTrak = fourcc("trak");
constexpr FourCC kUdta = fourcc("udta");

// Spherical Video V1 metadata: the RDF root declaring the rdf and GSpherical
// namespaces, four properties each led by two spaces, no declaration, no
// line breaks.
constexpr std::string_view kSphericalXml =
    "<rdf:SphericalVideo xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" "
    "xmlns:GSpherical=\"http://ns.google.com/videos/1.0/spherical/\">"
    "  <GSpherical:Spherical>true</GSpherical:Spherical>"
    "  <GSpherical:Stitched>true</GSpherical:Stitched>"
    "  <GSpherical:StitchingSoftware>Spherical Metadata Tool</GSpherical:StitchingSoftware>"
    "  <GSpherical:ProjectionType>equirectangular</GSpherical:ProjectionType>"
    "</rdf:SphericalVideo>";
// The asserts pin the layout: box size = 8-byte header + 16-byte extended type + XML. Changing any
// character of the XML therefore also requires changing the sizes declared in the header.
static_assert(kSphericalXml.find('>') + 1 == 138);   // the root start tag
static_assert(kSphericalXml.size() == kSphericalVideoXmlSize);
static_assert(8 + 16 + kSphericalVideoXmlSize == kSphericalVideoBoxSize);

const std::array<uint8_t, kSphericalVideoBoxSize>& spherical_box_bytes() {
    // Built once, on the first call. The size goes in big-endian order (441 = 0x000001B9 gives
    // bytes 00 00 01 B9), then "uuid", then the extended type at offset 8 and the XML at offset
    // 24.
    static const std::array<uint8_t, kSphericalVideoBoxSize> box = [] {
        std::array<uint8_t, kSphericalVideoBoxSize> b{};
        b[0] = uint8_t(kSphericalVideoBoxSize >> 24);
        b[1] = uint8_t(kSphericalVideoBoxSize >> 16);
        b[2] = uint8_t(kSphericalVideoBoxSize >> 8);
        b[3] = uint8_t(kSphericalVideoBoxSize);
        std::memcpy(&b[4], "uuid", 4);
        std::memcpy(&b[8], kSphericalV1Uuid, 16);
        std::memcpy(&b[24], kSphericalXml.data(), kSphericalXml.size());
        return b;
    }();
    return box;
}

// Matches only leaf uuid boxes whose data starts with the V1 extended type. That is the same
// layout mp4_360_edit_movie inserts: the box bytes after the 8-byte header.
bool is_spherical_box(const Mp4Box& box) {
    return box.type == kUuid && !box.container && box.data.size() >= 16 &&
           std::memcmp(box.data.data(), kSphericalV1Uuid, 16) == 0;
}

// Stores the message only when error is non-null and always returns false, so callers can write
// `return fail(...)`.
bool fail(std::string* error, std::string text) {
    if (error) *error = std::move(text);
    return false;
}

// Makes the track header declare the size written in the track's visual
// sample entry, which is the size the encoder produced.
bool declare_encoded_size(Mp4Box& trak, int track, std::string* error) {
    const std::string where = "video track " + std::to_string(track);
    Mp4Box* tkhd = trak.child(fourcc("tkhd"));
    Mp4Box* stsd = mp4edit::find_box(trak, "mdia/minf/stbl/stsd");
    if (!tkhd || !stsd || !stsd->container || stsd->children.empty())
        return fail(error, where + " has no track header or sample description");
    // Only the first sample entry is read. Its width and height are big-endian 16-bit values at
    // bytes 24 to 27 of the entry data, so bytes 07 80 give a width of 1920.
    const std::vector<uint8_t>& entry = stsd->children.front().data;
    if (entry.size() < 28) return fail(error, where + " has a truncated sample entry");
    const int width = (entry[24] << 8) | entry[25];
    const int height = (entry[26] << 8) | entry[27];
    if (!mp4edit::set_track_header_size(*tkhd, width, height))
        return fail(error, where + " has a malformed track header");
    return true;
}

}  // namespace

// The span views static storage and stays valid for the rest of the program.
std::span<const uint8_t> spherical_video_box() { return spherical_box_bytes(); }

std::span<const uint8_t> spherical_video_xml() {
    // Skipping 24 bytes drops the header and extended type, leaving the 417 XML bytes.
    return std::span<const uint8_t>(spherical_box_bytes()).subspan(24);
}

// The order of the tests decides precedence. A copy carrying calibration is never marked, even
// when it is a merge. A merge is marked even when it is a copy. Only after that do copies return
// false.
bool mp4_wants_spherical_box(const Mp4RunFacts& facts) {
    if (facts.calibration && facts.calibration_size > 0) return false;   // a camera file
    if (facts.merge) return true;
    if (facts.copy_run) return false;
    if (facts.stitch_mode == 1 || facts.stitch_mode == 2) return true;
    // The frame size is widened to int64 before doubling, so 2 * height cannot overflow. For
    // example, 3840x1920 gives true and 1920x1080 gives false.
    return facts.frame_width > 0 && facts.frame_height > 0 &&
           int64_t(facts.frame_width) == 2 * int64_t(facts.frame_height);
}

bool mp4_input_is_360(const AVFormatContext* input) {
    if (!input) return false;
    // Any concat input counts as 360, whatever its streams hold.
    if (input->iformat && input->iformat->name && std::strcmp(input->iformat->name, "concat") == 0)
        return true;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream* st = input->streams[i];
        if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
        for (int k = 0; k < st->nb_side_data; ++k) {
            const AVPacketSideData& sd = st->side_data[k];
            // The size check comes before the projection field is read, so short side data is
            // never read past its end.
            if (sd.type == AV_PKT_DATA_SPHERICAL && sd.size >= int(sizeof(AVSphericalMapping)) &&
                reinterpret_cast<const AVSphericalMapping*>(sd.data)->projection ==
                    AV_SPHERICAL_EQUIRECTANGULAR)
                return true;
        }
    }
    return false;
}

Mp4360Additions mp4_plan_360_additions(const Mp4RunFacts& facts) {
    Mp4360Additions plan;
    // A copy run never gets its track size rewritten, whatever its stitch mode.
    plan.declare_encoded_size = !facts.copy_run && (facts.stitch_mode == 1 || facts.stitch_mode == 2);
    plan.spherical = mp4_wants_spherical_box(facts);
    // A block over the cap keeps its full size here, so that applying the
    // plan refuses it rather than writing a cut block.
    if (facts.copy_run && facts.calibration && facts.calibration_size > 0)
        plan.calibration = std::span<const uint8_t>(facts.calibration,
                                                    size_t(facts.calibration_size));
    return plan;
}

bool mp4_360_muxer_supported(const char* muxer_name) {
    return muxer_name && (std::strcmp(muxer_name, "mp4") == 0 || std::strcmp(muxer_name, "mov") == 0);
}

bool mp4_360_edit_movie(Mp4Box& moov, const Mp4360Additions& additions, std::string* error) {
    // Checked here as well, so direct callers of this function (tests, fuzzer) are held to the
    // same cap.
    if (uint64_t(additions.calibration.size()) > uint64_t(kCalibrationBoxMaxPayload))
        return fail(error, "calibration block of " + std::to_string(additions.calibration.size()) +
                               " bytes is over the limit");
    int track = 0;
    for (Mp4Box& trak : moov.children) {
        if (trak.type != kTrak) continue;
        // Counts every trak box from 1, video or not, so the error names the trak's position in
        // the movie box.
        ++track;
        if (mp4edit::track_handler(trak) != fourcc("vide")) continue;
        if (additions.declare_encoded_size && !declare_encoded_size(trak, track, error))
            return false;
        if (additions.spherical) {
            // One box per track, after the media box and before the track's
            // user data; a box left by an earlier pass is replaced.
            auto& kids = trak.children;
            // Removing existing boxes first keeps a repeated pass from leaving two spherical boxes
            // in one track.
            kids.erase(std::remove_if(kids.begin(), kids.end(), is_spherical_box), kids.end());
            // The leaf gets the box bytes after the 8-byte header: the extended type followed by
            // the XML.
            std::span<const uint8_t> payload = spherical_video_box().subspan(8);
            trak.insert_child(Mp4Box::leaf(kUuid, payload), kUdta);
        }
    }
    if (!additions.calibration.empty()) {
        // Returns null when an existing udta cannot be treated as a box container.
        Mp4Box* udta = mp4edit::ensure_box(moov, "udta");
        if (!udta) return fail(error, "the movie's user data is not made of boxes");
        // Any earlier calibration box is dropped, so the movie holds exactly one.
        udta->remove_children(kCalibrationBoxType);
        // After the metadata, before the chapter list.
        udta->insert_child(Mp4Box::leaf(kCalibrationBoxType, additions.calibration),
                           fourcc("chpl"));
    }
    return true;
}

int mp4_360_apply(const std::string& path, const Mp4360Additions& additions) {
    // With nothing to add, the file is neither stat'ed nor opened.
    if (!additions.any()) return 0;
    auto failed = [&](int code, const std::string& why) {
        av_log(nullptr, AV_LOG_ERROR, "Could not add the 360-degree boxes to %s: %s\n",
               path.c_str(), why.c_str());
        return code;
    };
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        // errno is copied at once, so the strerror text and AVERROR code both reflect the stat
        // failure.
        const int err = errno;
        return failed(AVERROR(err), std::strerror(err));
    }
    if (uint64_t(additions.calibration.size()) > uint64_t(kCalibrationBoxMaxPayload))
        return failed(AVERROR(EINVAL), "calibration block over the limit");

    std::string error;
    std::unique_ptr<mp4edit::Mp4Edit> edit = mp4edit::Mp4Edit::open(path, &error);
    if (!edit) return failed(AVERROR_INVALIDDATA, error);

    if (!mp4_360_edit_movie(edit->moov(), additions, &error))
        return failed(AVERROR_INVALIDDATA, error);
    // A fragmented file whose offsets cannot all follow the grown movie box
    // stays as the muxer wrote it: a playable file without the boxes.
    if (edit->fragmented() && !edit->check(&error)) {
        av_log(nullptr, AV_LOG_WARNING,
               "%s is a fragmented file: the 360-degree and calibration boxes are not added (%s)\n",
               path.c_str(), error.c_str());
        // A positive result separates this skip from both success (0) and negative errors.
        return MP4_360_SKIPPED_FRAGMENTED;
    }
    // Every write failure is reported as EIO, whatever the editor's reason, which appears only in
    // the log message.
    if (!edit->write(path, &error)) return failed(AVERROR(EIO), error);
    return 0;
}

int mp4_360_finish_output(const std::string& path, const Mp4RunFacts& facts) {
    // Planning has no side effects; all file work happens in mp4_360_apply.
    return mp4_360_apply(path, mp4_plan_360_additions(facts));
}
