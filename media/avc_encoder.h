// The H.264 encoder interface of the screen recorder: I420 pictures in,
// Annex B access units out, over x264 opened with fixed settings for fast,
// low-latency encoding (CAVLC, no B-frames, one reference, no lookahead,
// average bit rate) and a picture type chosen by the caller for every frame.
#pragma once

#include <cstdint>

// Picture types the caller asks for.
inline constexpr int32_t AVC_ENC_FRAME_I = 0x1001;
inline constexpr int32_t AVC_ENC_FRAME_P = 0x1003;

// Results.
inline constexpr int32_t AVC_ENC_OK = 0;
inline constexpr int32_t AVC_ENC_FAILED = -1;

// The AVC settings the interface reads: bit rate, frame rate and key-frame
// interval. The spare words are not read; callers clear the record.
struct _ZEB_VIDEO_AVC_ENC_PARAM_ {
    uint32_t spare0;
    int32_t bitrate;       // bits per second
    uint32_t spare1;
    float frame_rate;      // frames per second
    uint32_t spare2;
    int32_t key_interval;  // frames
    uint32_t spare3[4];
};

struct _ZEB_VIDEO_MPEG4_ENC_PARAM_;
struct _ZEB_VIDEO_JPG_ENC_PARAM_;

struct _ZEB_VIDEO_ENC_PARAM_ {
    uint32_t width;
    uint32_t height;
    uint8_t* frame_buffer;        // the caller's I420 buffer; not read
    uint32_t frame_buffer_size;   // written by AvcEnc_GetFrameSize
    union {
        _ZEB_VIDEO_AVC_ENC_PARAM_* avc;
        _ZEB_VIDEO_MPEG4_ENC_PARAM_* mpeg4;
        _ZEB_VIDEO_JPG_ENC_PARAM_* jpeg;
    } codec;
    void* reserved_pointers[4];
    int32_t reserved[4];
};

// Per frame: the picture type asked for and the picture's time, which
// travels through the encoder; after the call, the time and key flag of the
// picture that came out (the encoder may return an earlier picture than the
// one just given, or none).
struct _ZEB_VIDEO_AVC_ENC_FRAME_ {
    int64_t input_time;   // any increasing unit (the recorder passes ms)
    int64_t output_time;  // written when output length > 0
    int32_t output_key;   // written: 1 for an IDR picture
    int32_t frame_type;   // AVC_ENC_FRAME_I, AVC_ENC_FRAME_P, other: B
};

struct _ZEB_VIDEO_MPEG4_ENC_FRAME_;
struct _ZEB_VIDEO_JPEG_ENC_FRAME_;

struct _ZEB_VIDEO_ENC_FRAME_ {
    uint8_t** planes;          // Y, U, V; null asks for a delayed picture
    // The encoded NAL units go here. The buffer comes from SysMem_Alloc (or
    // is null with capacity 0): a picture that does not fit makes the
    // interface replace it with a larger one and update both fields.
    uint8_t* output;
    uint32_t output_capacity;
    uint32_t output_length;    // written: bytes placed, 0 when no picture came out
    union {
        _ZEB_VIDEO_AVC_ENC_FRAME_* avc;
        _ZEB_VIDEO_MPEG4_ENC_FRAME_* mpeg4;
        _ZEB_VIDEO_JPEG_ENC_FRAME_* jpeg;
    } codec;
    void* reserved_pointers[4];
    int32_t reserved[4];
};

struct AvcEncoder;

// Writes width x height x 3 / 2 into frame_buffer_size; 0.
int32_t AvcEnc_GetFrameSize(_ZEB_VIDEO_ENC_PARAM_* param);
// Opens x264 for the record's size, frame rate, bit rate and key-frame
// interval. 0; -1 for a null argument or when x264 refuses the settings
// (for example an odd width or height); *handle is then null.
int32_t AvcEnc_Open(_ZEB_VIDEO_ENC_PARAM_* param, AvcEncoder** handle);
// Encodes one picture with the asked type, or with null planes hands out
// one delayed picture. 0 with output_length set (0: nothing came out);
// -1 for a null handle or record, a failed encode or no memory for the
// output, output_length then unchanged.
int32_t AvcEnc_EncodeFrame(AvcEncoder* handle, _ZEB_VIDEO_ENC_FRAME_* frame);
// Closes the encoder; a null handle is ignored. 0.
int32_t AvcEnc_Close(AvcEncoder* handle);
