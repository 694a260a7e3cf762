/*
 * Decides whether one output stream's track-size warning is due and, for the mp4 and mov muxers
 * only, logs it at warning level. The decision fills the two numbers from the declared size and
 * leaves them untouched when it returns false.
 */
#include "engine/mp4/mp4_track_size.h"

#include "engine/mp4/mp4_360_boxes.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

bool mp4_track_size_warning(int stitch_mode, const Mp4TrackSizeFacts& track, int* width,
                            int* height) {
    if (stitch_mode != 1 && stitch_mode != 2) return false;
    if (track.video && !track.lens_encoded) return false;
    // Equal sides count as high, so square frames and 0 x 0 streams without a picture go on to
    // report.
    if (track.frame_height < track.frame_width) return false;   // landscape: w x w/2, no word
    *width = track.declared_width;
    *height = track.declared_height;
    return true;
}

void mp4_log_track_size(AVFormatContext* oc, int stitch_mode, const Mp4TrackSizeFacts& track) {
    int width = 0, height = 0;
    if (!oc || !oc->oformat || !mp4_360_muxer_supported(oc->oformat->name)) return;
    if (mp4_track_size_warning(stitch_mode, track, &width, &height))
        av_log(oc, AV_LOG_WARNING, "track->width = %d, %d", width, height);
}
