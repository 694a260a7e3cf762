// The movie fragment box 'moof' of one track's fragment: 'mfhd' with the
// sequence number, and one 'traf' with 'tfhd' (base data offset and the
// first sample's values as defaults) and 'trun' (per-sample values only
// where a sample differs from the defaults).
#pragma once

#include <cstdint>
#include <span>

#include "media/mp4/boxes/box_out.h"

struct FragmentSample {
    uint32_t size;
    uint32_t duration;  // in the track's time scale
    bool sync;
};

struct FragmentLayout {
    uint32_t sequence = 0;      // 'mfhd' sequence number (from 1)
    uint32_t track_id = 0;
    bool video = false;
    uint64_t base_offset = 0;   // file position of the 'moof'
    std::span<const FragmentSample> samples;
    // PCM tracks: the fragment is pcm_frames samples of pcm_frame_bytes,
    // one time unit each (samples is then not read).
    uint64_t pcm_frames = 0;
    uint32_t pcm_frame_bytes = 0;
    // The 'moof' is written with eight zero bytes in place of its size and
    // type: a box of no known type running to the end of the file, which
    // readers skip, until its header is written over it.
    bool hidden = false;
};

// Writes the 'moof' (hidden or not: the same size); data_offset is the
// 'trun' data offset, from the 'moof' start to the first sample byte.
void put_fragment_header(BoxOut& out, const FragmentLayout& fragment, uint32_t data_offset);
// The 'moof' size in bytes.
uint64_t fragment_header_size(const FragmentLayout& fragment);
