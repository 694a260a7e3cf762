// The walk that builds the fixed tone curves: a running value v and a step d,
// both single precision, pass through the 256 entries in order. Each entry
// stores trunc(v + 0.5); then v += d, and a bending segment changes d after
// each entry. v and d carry over from one segment to the next, and a segment's
// step comes from the v (or its integer part) reached when it starts. A curve
// is a list of segments.
#pragma once

#include <cstdint>
#include <span>

namespace enhance {

struct CurveSegment {
    enum class Kind {
        kValue,            // one entry of value a; v and d are left alone
        kStart,            // v = a, d = b; no entry
        kKeep,             // `count` entries with d as it is
        kStep,             // d = a
        kLinear,           // d = (a - v) / b
        kLinearFromFloor,  // d = (a - floor(v)) / b
        kBend,             // d += a after each entry
        kBendTo,           // d moves evenly to 2 (a - floor(v)) / count - d
        kEaseToStep,       // d falls by (d - a) / count after each entry
        kCap,              // every later entry is at most 255
    };
    Kind kind;
    int count;
    float a;
    float b;
};

namespace curve_segments {
using K = CurveSegment::Kind;
constexpr CurveSegment value(float v) { return {K::kValue, 1, v, 0.0f}; }
constexpr CurveSegment start(float v, float d) { return {K::kStart, 0, v, d}; }
constexpr CurveSegment keep(int n) { return {K::kKeep, n, 0.0f, 0.0f}; }
constexpr CurveSegment step(int n, float s) { return {K::kStep, n, s, 0.0f}; }
constexpr CurveSegment linear(int n, float target, float over) { return {K::kLinear, n, target, over}; }
constexpr CurveSegment linear_from_floor(int n, float target, float over) {
    return {K::kLinearFromFloor, n, target, over};
}
constexpr CurveSegment bend(int n, float change) { return {K::kBend, n, change, 0.0f}; }
constexpr CurveSegment bend_to(int n, float target) { return {K::kBendTo, n, target, 0.0f}; }
constexpr CurveSegment ease_to_step(int n, float end) { return {K::kEaseToStep, n, end, 0.0f}; }
constexpr CurveSegment cap() { return {K::kCap, 0, 0.0f, 0.0f}; }
}  // namespace curve_segments

// Fills the 256 entries of `curve` from the segments, in order.
void walk_curve(std::span<const CurveSegment> segments, int32_t curve[256]);

}  // namespace enhance
