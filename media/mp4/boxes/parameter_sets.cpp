// Splitting Annex B bytes into NAL units at their start codes.
#include "media/mp4/boxes/parameter_sets.h"

namespace {

// Offset of the first byte after the next 00 00 01 at or after `from`, or
// the data size when there is none.
size_t next_unit_start(std::span<const uint8_t> d, size_t from)
{
    for (size_t i = from; i + 3 <= d.size(); ++i) {
        if (d[i + 2] > 1) {
            i += 2;  // no start code can begin at i, i + 1 or i + 2
            continue;
        }
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) return i + 3;
    }
    return d.size();
}

}  // namespace

std::vector<NalUnit> split_annex_b(std::span<const uint8_t> data, NalSyntax syntax)
{
    std::vector<NalUnit> units;
    size_t start = next_unit_start(data, 0);
    while (start < data.size()) {
        size_t next = next_unit_start(data, start);
        size_t end = next == data.size() ? next : next - 3;
        // A zero byte before 00 00 01 belongs to a four-byte start code.
        if (next != data.size() && end > start && data[end - 1] == 0) --end;
        if (end > start) {
            uint8_t head = data[start];
            uint8_t type = syntax == NalSyntax::h264 ? uint8_t(head & 0x1F) : uint8_t((head >> 1) & 0x3F);
            units.push_back({data.subspan(start, end - start), type});
        }
        start = next;
    }
    return units;
}
