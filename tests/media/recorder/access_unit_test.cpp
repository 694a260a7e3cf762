// Splitting encoded access units: every 3- and 4-byte start code becomes a
// length, parameter sets go to the configuration, the SEI stays a unit of
// its own.
#include <gtest/gtest.h>

#include <vector>

#include "media/recorder/access_unit.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Joins the parts in the given order; it builds both the input units and the expected outputs.
Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The 4- and 3-byte start codes, which the cases mix within one unit.
const Bytes kStart4 = {0, 0, 0, 1};
const Bytes kStart3 = {0, 0, 1};
// Per the cases below, kSps and kPps are expected in the parameter sets, while kSei, kIdr and
// kSlice are expected in the sample.
const Bytes kSps = {0x67, 0x42, 0xC0, 0x1E, 0x8C};
const Bytes kPps = {0x68, 0xCE, 0x3C, 0x80};
const Bytes kSei = {0x06, 0x05, 0x02, 0xAA, 0x80};
const Bytes kIdr = {0x65, 0x88, 0x84, 0x00, 0x21};  // a zero inside the unit stays
const Bytes kSlice = {0x41, 0x9A, 0x02};

// A big-endian 4-byte length; for example, length(3) gives {0, 0, 0, 3}, which stands before each
// unit in the expected sample in place of its start code.
Bytes length(uint32_t n) { return {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)}; }

struct Case {
    const char* name;
    Bytes unit;
    Bytes parameter_sets;
    Bytes sample;
};

class SplitAccessUnit : public ::testing::TestWithParam<Case> {};

TEST_P(SplitAccessUnit, ConvertsEveryStartCode)
{
    const Case& c = GetParam();
    // Both outputs start non-empty, so a split that appended rather than replaced them would fail
    // the comparison.
    Bytes ps = {9, 9}, sample = {9};  // cleared first
    split_access_unit(c.unit.data(), uint32_t(c.unit.size()), ps, sample);
    EXPECT_EQ(ps, c.parameter_sets);
    EXPECT_EQ(sample, c.sample);
}

// Parameter sets keep their start codes, while sample units get lengths. Zeros before a start
// code, and empty units between adjacent start codes, leave nothing behind. Input without any
// start code counts as one unit.
INSTANTIATE_TEST_SUITE_P(
    Recorder, SplitAccessUnit,
    ::testing::Values(
        Case{"key_frame_mixed_start_codes", cat({kStart4, kSps, kStart4, kPps, kStart3, kSei, kStart3, kIdr}),
             cat({kStart4, kSps, kStart4, kPps}),
             cat({length(uint32_t(kSei.size())), kSei, length(uint32_t(kIdr.size())), kIdr})},
        Case{"p_frame", cat({kStart4, kSlice}), {}, cat({length(3), kSlice})},
        Case{"two_slices_three_byte", cat({kStart3, kSlice, kStart3, kSlice}), {},
             cat({length(3), kSlice, length(3), kSlice})},
        Case{"trailing_zeros_dropped", cat({kStart4, kSlice, {0, 0}, kStart4, kSlice, {0}}), {},
             cat({length(3), kSlice, length(3), kSlice})},
        Case{"parameter_sets_only", cat({kStart4, kSps, kStart4, kPps}), cat({kStart4, kSps, kStart4, kPps}), {}},
        Case{"sps_then_slice", cat({kStart4, kSps, kStart3, kIdr}), cat({kStart4, kSps}),
             cat({length(uint32_t(kIdr.size())), kIdr})},
        Case{"no_start_code", kSlice, {}, cat({length(3), kSlice})},
        Case{"empty_units_skipped", cat({kStart3, kStart4, kSlice}), {}, cat({length(3), kSlice})}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
