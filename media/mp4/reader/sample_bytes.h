// Delivering one sample's bytes to the caller: read through a track cursor
// or taken from a loaded chunk, copied as stored or with each NAL length
// field of H.264/H.265 replaced by a start code, and text samples split into
// their text and modifier boxes.
#pragma once

#include <cstdint>

#include "media/mp4/reader/track_reader.h"

// Where a sample's bytes come from.
class SampleBytes {
public:
    virtual ~SampleBytes() = default;
    virtual int32_t read(uint8_t* out, uint32_t n, uint32_t& delivered) = 0;
    virtual int32_t skip(uint32_t n) = 0;
    // A NAL length that reaches past the sample: cut (cursor) or malformed (memory).
    virtual bool cuts_long_nal_units() const = 0;
};

class CursorBytes final : public SampleBytes {
public:
    CursorBytes(Mp4Demuxer& d, uint32_t cursor) : d_(d), cursor_(cursor) {}
    int32_t read(uint8_t* out, uint32_t n, uint32_t& delivered) override;
    int32_t skip(uint32_t n) override;
    bool cuts_long_nal_units() const override { return true; }

private:
    Mp4Demuxer& d_;
    uint32_t cursor_;
};

class MemoryBytes final : public SampleBytes {
public:
    MemoryBytes(const uint8_t* data, uint32_t length) : p_(data), left_(length) {}
    int32_t read(uint8_t* out, uint32_t n, uint32_t& delivered) override;
    int32_t skip(uint32_t n) override;
    bool cuts_long_nal_units() const override { return false; }

private:
    const uint8_t* p_;
    uint32_t left_;
};

// Delivers a sample of the given size from bytes into the target, setting
// the frame size; text samples fill the frame's style record when one is
// given, with the description index of the sample.
int32_t Demuxer_ReadSampleData(Track& t, SampleBytes& bytes, uint32_t size, const SampleTarget& target,
                               _tag_Frame_Info_* frame, uint32_t description);
