// 'moof', 'mfhd', 'traf', 'tfhd' and 'trun' of one track's fragment.
#include "media/mp4/boxes/fragment_boxes.h"

#include "media/mp4/common/fourcc.h"

namespace {

// 'tfhd' flags: base data offset, default duration, size and flags present.
constexpr uint32_t kTfhdFlags = 0x000039;
// 'trun' flags.
constexpr uint32_t kDataOffset = 0x001;
constexpr uint32_t kFirstSampleFlags = 0x004;
constexpr uint32_t kSampleDuration = 0x100;
constexpr uint32_t kSampleSize = 0x200;
constexpr uint32_t kSampleFlags = 0x400;
// Sample flags: a sync sample, or one that depends on others.
constexpr uint32_t kSyncFlags = 0x02000000;
constexpr uint32_t kNonSyncFlags = 0x00010000;

uint32_t flags_of(const FragmentSample& s) { return s.sync ? kSyncFlags : kNonSyncFlags; }

// Values used when there are no samples: duration and size 1, sync flags, and a 'trun' with data
// offset and first sample flags.
struct Defaults {
    uint32_t duration = 1;
    uint32_t size = 1;
    uint32_t flags = kSyncFlags;
    uint32_t trun_flags = kDataOffset | kFirstSampleFlags;
    uint32_t first_flags = kSyncFlags;
    uint64_t count = 0;
};

Defaults defaults_of(const FragmentLayout& f)
{
    Defaults d;
    // PCM fragments take the size per frame, duration 1 and the frame count, with no per-sample
    // fields.
    if (f.pcm_frame_bytes > 0) {
        d.size = f.pcm_frame_bytes;
        d.count = f.pcm_frames;
        return d;
    }
    d.count = f.samples.size();
    // Default flags are non-sync for video and sync otherwise; the first sample's own flags go in
    // the 'trun'.
    d.flags = f.video ? kNonSyncFlags : kSyncFlags;
    if (f.samples.empty()) return d;
    d.duration = f.samples[0].duration;
    d.size = f.samples[0].size;
    d.first_flags = flags_of(f.samples[0]);
    uint32_t trun = kDataOffset;
    for (size_t i = 0; i < f.samples.size(); ++i) {
        const FragmentSample& s = f.samples[i];
        if (s.duration != d.duration) trun |= kSampleDuration;
        if (s.size != d.size) trun |= kSampleSize;
        // The first sample is skipped here because its flags travel separately; example: sync,
        // non-sync, non-sync video needs no per-sample flags, while a later sync sample turns them
        // on.
        if (i > 0 && flags_of(s) != d.flags) trun |= kSampleFlags;
    }
    // Per-sample flags already cover the first sample, so the first-sample field is only kept
    // without them.
    if (!(trun & kSampleFlags)) trun |= kFirstSampleFlags;
    d.trun_flags = trun;
    return d;
}

}  // namespace

void put_fragment_header(BoxOut& out, const FragmentLayout& f, uint32_t data_offset)
{
    const Defaults d = defaults_of(f);
    auto body = [&](BoxOut& moof) {
        moof.full_box(fourcc("mfhd"), 0, 0, [&](BoxOut& b) { b.u32(f.sequence); });
        moof.box(fourcc("traf"), [&](BoxOut& traf) {
            traf.full_box(fourcc("tfhd"), 0, kTfhdFlags, [&](BoxOut& b) {
                b.u32(f.track_id);
                b.u64(f.base_offset);
                b.u32(d.duration);
                b.u32(d.size);
                b.u32(d.flags);
            });
            traf.full_box(fourcc("trun"), 0, d.trun_flags, [&](BoxOut& b) {
                // Only the low 32 bits of the count are written.
                b.u32(uint32_t(d.count));
                b.u32(data_offset);
                if (d.trun_flags & kFirstSampleFlags) b.u32(d.first_flags);
                // With no per-sample field set, only the count, offset and first flags are
                // written.
                if (!(d.trun_flags & (kSampleDuration | kSampleSize | kSampleFlags))) return;
                for (const FragmentSample& s : f.samples) {
                    if (d.trun_flags & kSampleDuration) b.u32(s.duration);
                    if (d.trun_flags & kSampleSize) b.u32(s.size);
                    if (d.trun_flags & kSampleFlags) b.u32(flags_of(s));
                }
            });
        });
    };
    // The eight zero bytes take the header's place, keeping the size of a normal 'moof'.
    if (f.hidden) {
        out.zeros(8);
        body(out);
    } else {
        out.box(fourcc("moof"), body);
    }
}

uint64_t fragment_header_size(const FragmentLayout& fragment)
{
    BoxOut counter;
    // The offset field is always four bytes, so counting with 0 gives the real size.
    put_fragment_header(counter, fragment, 0);
    return counter.count();
}
