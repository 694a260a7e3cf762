// The warning that reports the track size of stitched and remapped video in
// MP4/MOV outputs.
//
// In encoding runs of one-lens and two-lens camera files (stitch_mode 1 or
// 2) the lens encoder turns every frame into a 2:1 picture, and the track
// declares the size it encodes. When the frames handed to it are at least as
// high as wide (a square one-lens picture, two lenses stacked), that size is
// not the frame's width by half its width, and the muxer's header set-up
// reports it per stream as the warning "track->width = %d, %d" (declared
// width, declared height; no newline). It goes through the library log, so
// a "-d" run, whose log callback drops every message, stays silent. Streams
// without a picture (audio, subtitles: 0 x 0) take the same rule and report
// 0, 0; video that the lens encoder does not encode keeps its own size and
// reports nothing.
#pragma once

struct AVFormatContext;

// What the header set-up knows of one output stream.
struct Mp4TrackSizeFacts {
    bool video = false;
    bool lens_encoded = false;   // video encoded by the lens encoder
    // Frames handed to the encoder (or the copied stream's size); 0 x 0
    // for streams without a picture.
    int frame_width = 0;
    int frame_height = 0;
    // The size the track declares.
    int declared_width = 0;
    int declared_height = 0;
};

// Whether the warning is due for one stream of a run with this stitch_mode,
// and the two numbers it reports.
bool mp4_track_size_warning(int stitch_mode, const Mp4TrackSizeFacts& track, int* width,
                            int* height);

// Logs the warning, when due, for one stream of the output `oc` whose header
// is about to be written. Only the "mp4" and "mov" muxers report it.
void mp4_log_track_size(AVFormatContext* oc, int stitch_mode, const Mp4TrackSizeFacts& track);
