// Hand-built movies for the reader's tests: boxes written field by field,
// and a movie of tracks whose tables and media data are laid out here, so a
// test states exactly the bytes it feeds the reader.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "media/cache_source.h"
#include "media/mp4_reader.h"

namespace mp4test {

using Bytes = std::vector<uint8_t>;

class Box {
public:
    explicit Box(const std::string& type) : type_(type) {}
    Box& u8(uint32_t v);
    Box& u16(uint32_t v);
    Box& u32(uint32_t v);
    Box& u64(uint64_t v);
    Box& fourcc(const std::string& code) { return raw(Bytes(code.begin(), code.end())); }
    Box& raw(const Bytes& b);
    Box& zeros(size_t n) { return raw(Bytes(n, 0)); }
    Box& add(const Box& child) { return raw(child.bytes()); }
    // The whole box, with its size (or a size given here, right or wrong).
    Bytes bytes() const;
    Bytes bytes_with_size(uint32_t size) const;

private:
    std::string type_;
    Bytes body_;
};

Bytes cat(std::initializer_list<Bytes> parts);

struct TrackSpec {
    std::string handler = "vide";
    uint32_t timescale = 1000;
    uint32_t file_track_id = 0;  // 0: its position + 1
    Box entry = Box("none");     // the sample description entry
    bool has_entry = false;
    std::vector<Bytes> samples;
    std::vector<std::pair<uint32_t, uint32_t>> stts;  // empty: one entry {count, 1000 / 25 units}
    std::vector<std::pair<uint32_t, int32_t>> ctts;
    std::vector<uint32_t> stss;
    bool has_stss = false;
    uint32_t samples_per_chunk = 1;
    std::vector<uint32_t> chunk_samples;  // when given: samples of each chunk, overriding the above
    bool constant_size = false;
    bool co64 = false;
    uint64_t mdhd_duration = 0;  // 0: the sum of the decoding times
    uint16_t language = 0x55C4;  // "und"
    int32_t matrix[4] = {0x10000, 0, 0, 0x10000};
    uint32_t width = 0, height = 0;
    std::vector<Box> trak_extra;  // boxes added to 'trak' (for example 'edts')
    std::vector<Box> stbl_extra;  // boxes added to 'stbl'
};

struct MovieSpec {
    std::string brand = "isom";
    uint32_t timescale = 1000;
    uint64_t duration = 0;  // 0: the longest track
    std::vector<Box> moov_extra = {};
    bool mdat_first = false;
    bool version1 = false;  // 64-bit times in 'mvhd', 'tkhd' and 'mdhd'
};

// ftyp, moov and mdat; each track's samples lie in the media data in
// chunks of samples_per_chunk, the tracks' chunks interleaved.
Bytes build_movie(const std::vector<TrackSpec>& tracks, const MovieSpec& movie = {});

// Sample entries.
Box avc1_entry(uint16_t width, uint16_t height, const Box& config);
Box avcc_box(uint8_t length_byte, const std::vector<Bytes>& sps, const std::vector<Bytes>& pps);
Box mp4a_entry(uint16_t channels, uint32_t rate, const Bytes& audio_config);
Box sound_entry(const std::string& format, uint16_t channels, uint16_t bits, uint32_t rate, uint16_t version = 0,
                const Bytes& extra = {});
TrackSpec video_track(uint32_t frames, uint32_t frame_bytes = 100);
// Two AAC frames (10 and 12 bytes) at 44,100 Hz, stereo, configuration 0x12 0x10.
TrackSpec aac_track();

// A movie opened from memory through the read-ahead source.
class MemoryMovie {
public:
    explicit MemoryMovie(Bytes bytes, uint32_t mode = DEMUXER_ALL_TRACKS, uint32_t by_chunk = 0);
    ~MemoryMovie();
    MemoryMovie(const MemoryMovie&) = delete;
    MemoryMovie& operator=(const MemoryMovie&) = delete;
    int32_t open_result = -1;
    Mp4Demuxer* d = nullptr;
    Bytes bytes;
    // Reads the next frame of a track into the buffer (grown on 9 and 10 when asked).
    int32_t read(uint32_t track, _tag_Frame_Info_& f, bool grow = true);
    Bytes buffer = Bytes(1 << 16);

private:
    SysFileHandle* file_ = nullptr;
    CacheSource* cache_ = nullptr;
    _tag_Stream_Source_ source_{};
};

}  // namespace mp4test
