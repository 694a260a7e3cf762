// Drives the MP4 writer with fuzz-chosen decoder configurations and frames
// into an in-memory output and spill file: the sample-description builders
// (Annex B parameter sets, descriptor lengths) and the tables must hold for
// any bytes a reader hands over.
#include <cstdint>
#include <cstring>
#include <vector>

#include "media/mp4_writer.h"

namespace {

// A growable in-memory file with a single cursor, shared by all five callbacks below.
struct MemorySink {
    std::vector<uint8_t> bytes;
    size_t position = 0;
};

// A write after a seek back overwrites in place. A write past the end grows the buffer first.
int32_t sink_write(void* h, const void* d, uint32_t* n)
{
    auto* s = static_cast<MemorySink*>(h);
    if (s->position + *n > s->bytes.size()) s->bytes.resize(s->position + *n);
    std::memcpy(s->bytes.data() + s->position, d, *n);
    s->position += *n;
    return 0;
}
int32_t sink_read(void* h, void* b, uint32_t* n)
{
    auto* s = static_cast<MemorySink*>(h);
    // Reading past the end is refused rather than padded.
    if (s->position + *n > s->bytes.size()) return MEDIA_ERR_ARGUMENT;
    std::memcpy(b, s->bytes.data() + s->position, *n);
    s->position += *n;
    return 0;
}
int32_t sink_seek(void* h, int32_t origin, int64_t offset)
{
    auto* s = static_cast<MemorySink*>(h);
    // Origin 0 counts from the start, 1 from the end, and anything else from the cursor. The
    // result must lie within [0, size], so seeking never grows the buffer.
    int64_t base = origin == 0 ? 0 : origin == 1 ? int64_t(s->bytes.size()) : int64_t(s->position);
    if (base + offset < 0 || base + offset > int64_t(s->bytes.size())) return MEDIA_ERR_ARGUMENT;
    s->position = size_t(base + offset);
    return 0;
}
int32_t sink_tell(void* h, int64_t* p)
{
    *p = int64_t(static_cast<MemorySink*>(h)->position);
    return 0;
}
int32_t sink_size(void* h, int64_t* p)
{
    *p = int64_t(static_cast<MemorySink*>(h)->bytes.size());
    return 0;
}

const uint32_t kCodecs[] = {kCodecH264, kCodecHevc, kCodecMpeg4Visual, kCodecH263, kCodecAac, kCodecBsac,
                            kCodecMp3,  kCodecQcelp, kCodecAmrNarrow, kCodecAmrWide, kCodecPcmLittle, 0};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4) return 0;
    // kCodecs has 12 entries, and the first four are the video codecs. The final 0 sends codec 0
    // down the audio path.
    const uint32_t codec = kCodecs[data[0] % std::size(kCodecs)];
    const bool video = data[0] % std::size(kCodecs) < 4;
    // data[1] is reused: bit 0 sets movie-first, bits 1-2 pick the NAL length mode for video, and
    // for audio the value sets rate, channels and bits per sample. For example, 0x53 (83) gives
    // 8000 x 12 = 96000 Hz, 1 + 5 = 6 channels and 16 bits.
    const int64_t movie_first = data[1] & 1;
    // The configuration length is little-endian in data[2..3], clamped to the bytes left.
    size_t config_bytes = std::min<size_t>(data[2] | (size_t(data[3]) << 8), size - 4);
    const uint8_t* config = data + 4;
    const uint8_t* rest = config + config_bytes;
    size_t left = size - 4 - config_bytes;

    MemorySink sink;
    SysFileHandle* spill = MemFile_Create();
    const _tag_Stream_Sink_ ops = {sink_write, sink_read, sink_seek, sink_tell, sink_size};
    _tag_Muxer_Param_ param{&sink, spill, 0};
    MuxerContext* m = nullptr;
    // If creation fails, only the spill file was made, so only it is freed.
    if (Muxer_Create(&ops, &param, &m) != 0) {
        MemFile_Free(spill);
        return 0;
    }
    Muxer_SetParam(m, MUXER_PROP_MOVIE_FIRST, &movie_first, 8);
    uint32_t track = 0;
    if (video) {
        _tagMEDIA2VideoInfo v{};
        v.codec = codec;
        v.width = 320, v.height = 240;
        Muxer_AddTrack(m, kHandlerVideo, &v, sizeof v, &track);
        _tag_Track_Value_ mode{track, uint32_t(data[1] >> 1) % 4};
        Muxer_SetParam(m, MUXER_PROP_NAL_LENGTH_MODE, &mode, sizeof mode);
    } else {
        _tagMEDIA2AudioInfo a{};
        a.codec = codec;
        a.sample_rate = 8000u * (1 + data[1] % 12);
        a.channels = 1 + (data[1] >> 4) % 8;
        a.bits_per_sample = 8 * (1 + (data[1] >> 6));
        Muxer_AddTrack(m, kHandlerSound, &a, sizeof a, &track);
    }
    _tagMEDIA2SPECFICINFO c{track, const_cast<uint8_t*>(config), uint32_t(config_bytes)};
    // Return codes from here on are not checked, so every later call is driven even after an
    // earlier one is refused.
    Muxer_SetParam(m, MUXER_PROP_DECODER_CONFIG, &c, sizeof c);

    // Frames: {time step, size (two bytes), sync} then the size's bytes.
    std::vector<uint8_t> frame;
    uint32_t time = 0;
    // Each frame record is a time step, a little-endian 16-bit size clamped to what remains, and a
    // byte whose bit 0 is sync and whose upper bits are the duration. Fewer than 4 trailing bytes
    // are ignored.
    while (left >= 4) {
        time += rest[0];
        uint32_t n = std::min<uint32_t>(rest[1] | (uint32_t(rest[2]) << 8), uint32_t(left - 4));
        _tag_Frame_Info_ f{};
        f.time = time;
        f.size = n;
        f.sync = rest[3] & 1;
        f.duration = rest[3] >> 1;
        frame.assign(rest + 4, rest + 4 + n);
        // The extra byte lies outside f.size. It keeps frame.data() non-null even for a zero-size
        // frame.
        frame.push_back(0);
        Muxer_WriteFrame(m, track, frame.data(), &f);
        rest += 4 + n;
        left -= 4 + n;
    }
    // The muxer is closed before the spill file it was given is freed.
    Muxer_Close(m);
    MemFile_Free(spill);
    return 0;
}
