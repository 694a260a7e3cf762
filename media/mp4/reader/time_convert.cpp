// Time conversions of the reader.
#include "media/mp4/reader/time_convert.h"

#include <cmath>

namespace {

// A double that is finite and fits in int64 after truncation, else the
// nearest end of the range.
int64_t trunc_to_int64(double v)
{
    if (!(v == v)) return 0;
    if (v >= 9.2e18) return INT64_MAX;
    if (v <= -9.2e18) return INT64_MIN;
    return int64_t(v);
}

}  // namespace

int64_t Demuxer_UnitsToMs(int64_t units, int64_t scale)
{
    if (scale == 0) return 0;
    return trunc_to_int64(double(units) * 1000.0 / double(scale));
}

int64_t Demuxer_SamplesToMs(int64_t samples, uint32_t rate)
{
    if (rate == 0 || samples <= 0) return 0;
    const uint64_t n = uint64_t(samples);
    const uint64_t whole = n / rate;
    if (whole > uint64_t(INT64_MAX) / 1000 - 1) return INT64_MAX;
    return int64_t(whole * 1000 + (n % rate) * 1000 / rate);
}

uint32_t Demuxer_MsToUnits(uint32_t ms, uint32_t scale)
{
    double v = double(scale) * double(ms) / 1000.0;
    return v >= 4294967295.0 ? UINT32_MAX : uint32_t(v);
}

uint32_t Demuxer_UnitsToUs(uint32_t units, uint32_t scale)
{
    if (scale == 0) return 0;
    uint64_t c = uint64_t(units) * 1000000 / scale;
    // The first count whose units reach the given units.
    while (c * scale / 1000000 < units) ++c;
    double over = double(c) * double(scale) / 1e6 - double(units);
    if (over > double(scale / 2000) && c > 0) --c;
    return uint32_t(c > UINT32_MAX ? UINT32_MAX : c);
}
