// Helpers for the writer's tests: a writer on a file in a temporary folder,
// info records, frames, and the finished file's bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "media/cache_source.h"
#include "media/mp4_reader.h"
#include "media/mp4_writer.h"
#include "tests/support/test_support.h"

namespace writer_fixture {

_tagMEDIA2VideoInfo video_info(uint32_t codec = kCodecH264, uint32_t width = 320, uint32_t height = 240);
_tagMEDIA2AudioInfo audio_info(uint32_t codec = kCodecAac, uint32_t rate = 48000, uint32_t channels = 2,
                               uint32_t bits = 16);

// An H.264 decoder configuration in Annex B: an SPS of `sps_bytes` (header
// 0x67, then profile, compatibility and level bytes) and a PPS of
// `pps_bytes`.
std::vector<uint8_t> avc_config(size_t sps_bytes = 10, size_t pps_bytes = 4, uint8_t profile = 0x64,
                                uint8_t compatibility = 0x00, uint8_t level = 0x1F);

// A writer on `path` (through Mp4Output) with helpers that stop the test on
// a failure.
class Writer {
public:
    explicit Writer(const std::string& path);
    ~Writer();
    MuxerContext* muxer();
    uint32_t add_video(const _tagMEDIA2VideoInfo& info = video_info(), const std::vector<uint8_t>& config = avc_config());
    uint32_t add_sound(const _tagMEDIA2AudioInfo& info = audio_info(), const std::vector<uint8_t>& config = {0x11, 0x90});
    void set_config(uint32_t track, const std::vector<uint8_t>& config);
    void set_name(uint32_t track, const std::string& name);
    void set_value(int32_t id, uint32_t track, uint32_t value);
    // A sample of `size` bytes (a four-byte length and filler for video).
    int32_t frame(uint32_t track, uint32_t time, uint32_t size, bool sync = true, uint32_t duration = 0);
    int32_t frame_bytes(uint32_t track, std::vector<uint8_t> data, uint32_t time, bool sync = true,
                        uint32_t duration = 0);
    // Closes; the close's result.
    int32_t close();
    std::vector<uint8_t> bytes() const;

private:
    std::string path_;
    Mp4Output* out_ = nullptr;
};

// A finished movie opened with our reader through the read-ahead source.
class ReadBack {
public:
    explicit ReadBack(const std::string& path);
    ~ReadBack();
    Mp4Demuxer* demuxer() const { return demuxer_; }

private:
    CacheSource* cache_ = nullptr;
    Mp4Demuxer* demuxer_ = nullptr;
};

}  // namespace writer_fixture
