// Seeking within fragments: video lands on sync samples found through each
// fragment's first sync time; other tracks on the sample holding the time.
#include "media/mp4/reader/fragment/fragments.h"

namespace {

int32_t load_fragment(Mp4Demuxer& d, Track& t, size_t index)
{
    if (t.pos.fragment == int64_t(index)) return MEDIA_OK;
    t.pos.fragment = int64_t(index);
    t.pos.fragment_sample = 0;
    t.pos.fragment_sync = 0;
    return Demuxer_LoadFragment(d, t);
}

void stand_on(Track& t, uint32_t sample, int64_t sync_index)
{
    t.pos.fragment_sample = sample;
    t.pos.fragment_sync = sync_index;
    t.pos.decode_time = Demuxer_FragmentSampleTime(t, sample);
}

// Makes sure fragment index i exists, parsing more fragments as needed.
int32_t reach(Mp4Demuxer& d, Track& t, size_t i)
{
    while (i >= t.fragments.size()) {
        int32_t res = Demuxer_ParseNextFragment(d);
        if (res != MEDIA_OK) return res;
    }
    return MEDIA_OK;
}

}  // namespace

int32_t Demuxer_SeekFragment(Mp4Demuxer& d, Track& t, int64_t target, uint32_t mode, int64_t& landed)
{
    int32_t res;
    if (!t.is_video()) {
        res = Demuxer_FindFragment(d, target, t);
        if (res != MEDIA_OK) return res;
        uint32_t s = t.frag.count;
        while (s > 0 && Demuxer_FragmentSampleTime(t, s - 1) > target) --s;
        stand_on(t, s > 0 ? s - 1 : 0, 0);
        landed = t.pos.decode_time;
        return MEDIA_OK;
    }
    // The first fragment from the current one on whose first sync sample is
    // not before the target.
    size_t k = t.pos.fragment >= 0 ? size_t(t.pos.fragment) : 0;
    for (;; ++k) {
        res = reach(d, t, k);
        if (res != MEDIA_OK) return res;
        const FragmentEntry& e = t.fragments[k];
        if (e.first_sync != -1 && e.first_sync >= target) break;
        // A target inside the last fragment there is falls back below.
        if (target < e.start + e.duration && reach(d, t, k + 1) != MEDIA_OK) break;
    }
    // Back to the last fragment whose first sync sample is not after it.
    int64_t j = int64_t(k);
    while (j >= 0 && (t.fragments[size_t(j)].first_sync == -1 || t.fragments[size_t(j)].first_sync > target)) --j;
    if (j < 0) {
        size_t first = 0;
        while (first < t.fragments.size() && t.fragments[first].first_sync == -1) ++first;
        if (mode == DEMUXER_SEEK_AFTER && first < t.fragments.size()) {
            j = int64_t(first);
        } else {
            res = load_fragment(d, t, 0);
            if (res != MEDIA_OK) return res;
            stand_on(t, 0, -1);
            landed = t.pos.decode_time;
            return MEDIA_OK;
        }
    }
    res = load_fragment(d, t, size_t(j));
    if (res != MEDIA_OK) return res;
    const auto& syncs = t.frag.syncs;
    size_t n = 0;
    for (size_t s = 0; s < syncs.size(); ++s)
        if (Demuxer_FragmentSampleTime(t, syncs[s]) <= target) n = s;
    if (syncs.empty()) {
        stand_on(t, 0, 0);
    } else {
        stand_on(t, syncs[n], int64_t(n));
        if (mode == DEMUXER_SEEK_AFTER && t.pos.decode_time < target) {
            if (n + 1 < syncs.size()) {
                stand_on(t, syncs[n + 1], int64_t(n + 1));
            } else {
                t.pos.fragment_sync = int64_t(n);
                int64_t next = 0;
                if (Demuxer_NextFragmentSync(d, t, next) != MEDIA_OK) stand_on(t, syncs[n], int64_t(n));
            }
        }
    }
    landed = t.pos.decode_time;
    return MEDIA_OK;
}

int32_t Demuxer_NextFragmentSync(Mp4Demuxer& d, Track& t, int64_t& landed)
{
    size_t i = t.pos.fragment >= 0 ? size_t(t.pos.fragment) : 0;
    int64_t index = t.pos.fragment >= 0 ? t.pos.fragment_sync + 1 : 0;
    for (;; ++i, index = 0) {
        int32_t res = reach(d, t, i);
        if (res != MEDIA_OK) return res;
        // A later fragment without a sync sample (its index entry says so)
        // is passed over without loading its tables.
        if (index == 0 && t.fragments[i].first_sync == -1 && t.pos.fragment != int64_t(i)) continue;
        res = load_fragment(d, t, i);
        if (res != MEDIA_OK) return res;
        if (index >= 0 && uint64_t(index) < t.frag.syncs.size()) {
            stand_on(t, t.frag.syncs[size_t(index)], index);
            landed = t.pos.decode_time;
            return MEDIA_OK;
        }
    }
}
