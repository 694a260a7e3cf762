// Start-code scanning of one access unit.
#include "media/recorder/access_unit.h"

namespace {

// Position of the next 00 00 01 at or after `from`, or `length`.
uint32_t next_start_code(const uint8_t* d, uint32_t length, uint32_t from)
{
    for (uint64_t i = from; i + 3 <= length; ++i) {
        if (d[i + 2] > 1) {
            i += 2;  // no start code can begin at i, i + 1 or i + 2
            continue;
        }
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) return uint32_t(i);
    }
    return length;
}

void put_be32(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(uint8_t(v >> 24));
    out.push_back(uint8_t(v >> 16));
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

void take_unit(const uint8_t* unit, uint32_t size, std::vector<uint8_t>& parameter_sets, std::vector<uint8_t>& sample)
{
    if (size == 0) return;
    const uint8_t type = unit[0] & 0x1F;
    if (type == kNalSps || type == kNalPps) {
        put_be32(parameter_sets, 1);
        parameter_sets.insert(parameter_sets.end(), unit, unit + size);
    } else {
        put_be32(sample, size);
        sample.insert(sample.end(), unit, unit + size);
    }
}

}  // namespace

void split_access_unit(const uint8_t* data, uint32_t length, std::vector<uint8_t>& parameter_sets,
                       std::vector<uint8_t>& sample)
{
    parameter_sets.clear();
    sample.clear();
    if (!data || length == 0) return;
    uint32_t code = next_start_code(data, length, 0);
    if (code == length) return take_unit(data, length, parameter_sets, sample);
    while (code < length) {
        const uint32_t begin = code + 3;
        const uint32_t next = next_start_code(data, length, begin);
        uint32_t end = next;
        // Zero bytes before the next start code belong to it.
        while (end > begin && data[end - 1] == 0) --end;
        take_unit(data + begin, end - begin, parameter_sets, sample);
        code = next;
    }
}
