// The 360-degree additions to a finished MP4/MOV output of the engine:
//
//  - the declared track size of stitched and remapped video equals the size
//    actually encoded (track header and visual sample entry);
//  - a Spherical Video V1 'uuid' box (equirectangular) in every video track;
//  - the calibration box "ZQLK" in 'moov/udta' of a stream copy of a
//    calibrated camera file, holding the input's calibration block unaltered,
//    so that the copy stays a calibrated file.
//
// They are written by one pass over the file after the muxer's trailer: the
// pass rewrites the movie box through the movie-box editor (moov last: the
// media data keeps its place; moov first: chunk offsets move with it, 32-bit
// tables becoming 64-bit when needed) and replaces the file atomically.
// Fragmented files get the same boxes in the movie box at their start; the
// positions their fragments and fragment indexes hold move with the bytes
// they point at. A fragmented file the editor cannot keep consistent so is
// left as it is, with a warning.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "engine/mp4_box_edit.h"

// Spherical Video V1 box (extended type kSphericalV1Uuid of
// calibration/mp4_udta_reader.h). Whole box: 8-byte header, 16-byte extended
// type, 417 bytes of RDF/XML.
inline constexpr size_t kSphericalVideoBoxSize = 441;
inline constexpr size_t kSphericalVideoXmlSize = 417;

// Box type of the calibration box in the movie's user data.
inline constexpr mp4edit::FourCC kCalibrationBoxType = mp4edit::fourcc("ZQLK");
// Largest calibration block carried (the same cap as the entry's block copy).
inline constexpr int64_t kCalibrationBoxMaxPayload = int64_t(64) << 20;

// Result of mp4_360_apply when a fragmented file whose offsets could not all
// be kept was left without additions.
inline constexpr int MP4_360_SKIPPED_FRAGMENTED = 1;

// The Spherical Video V1 box, header included (kSphericalVideoBoxSize bytes).
std::span<const uint8_t> spherical_video_box();
// Its RDF/XML text (kSphericalVideoXmlSize bytes, no terminator).
std::span<const uint8_t> spherical_video_xml();

struct AVFormatContext;

// What the engine knows about a run when its output is finished.
struct Mp4RunFacts {
    int stitch_mode = 0;        // the run's stitch_mode
    bool copy_run = false;      // every output stream is copied
    // The run joins clips (concat input) or copies a clip that is already
    // marked equirectangular: the joined or copied clips are converted 360
    // videos.
    bool merge = false;
    // Size of the frames handed to the video encoder (encoding runs).
    int frame_width = 0;
    int frame_height = 0;
    // The input's calibration block copy (calibration_trailer_copy and
    // calibration_trailer_size), empty when the run keeps none.
    const uint8_t* calibration = nullptr;
    int64_t calibration_size = 0;
};

// The additions one output receives.
struct Mp4360Additions {
    bool declare_encoded_size = false;    // track size = encoded size
    bool spherical = false;               // Spherical Video V1 box per video track
    std::span<const uint8_t> calibration; // "ZQLK" payload; empty for none

    bool any() const { return declare_encoded_size || spherical || !calibration.empty(); }
};

// True when the output should be marked as an equirectangular 360 video:
// stitched (stitch_mode 2) and remapped (1) encodings, merges, and encodings
// whose frames are 2:1. A copy that carries a calibration block is a camera
// file, not a panorama; other plain videos are not marked either.
bool mp4_wants_spherical_box(const Mp4RunFacts& facts);

// True when an opened input is a join of clips (the "concat" reader) or holds
// a video stream already marked as an equirectangular 360 video: the `merge`
// fact of a run reading it.
bool mp4_input_is_360(const AVFormatContext* input);

// Every decision for one output, from the run's facts.
Mp4360Additions mp4_plan_360_additions(const Mp4RunFacts& facts);

// True for the muxers whose files the pass understands ("mp4" and "mov").
bool mp4_360_muxer_supported(const char* muxer_name);

// Applies the additions to the finished file at `path`, a local file path
// (not a protocol URL such as "pipe:"), after its trailer was written and its
// bytes flushed. Returns 0 when done (or nothing to add),
// MP4_360_SKIPPED_FRAGMENTED after a warning for a fragmented file that
// cannot be rewritten consistently (left unchanged), or a negative AVERROR
// code, logged, when the file cannot be read or rewritten; the file is then
// unchanged.
int mp4_360_apply(const std::string& path, const Mp4360Additions& additions);

// The whole step for one output: plan from the facts, then apply.
int mp4_360_finish_output(const std::string& path, const Mp4RunFacts& facts);

// The same additions on a loaded movie tree (the pass without the file work);
// false with a message when a video track is malformed. Offered for tests
// and the fuzzer.
bool mp4_360_edit_movie(mp4edit::Mp4Box& moov, const Mp4360Additions& additions,
                        std::string* error);
