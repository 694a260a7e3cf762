/*
 * Turns a segment list into curve entries. kValue, kStart and kCap act once and go straight to the
 * next segment. Every other kind sets d or a per-entry change and then runs the shared loop, which
 * emits count entries.
 */
#include "enhance/tone/curve_walk.h"

#include <algorithm>
#include <cmath>

namespace enhance {

void walk_curve(std::span<const CurveSegment> segments, int32_t curve[256]) {
    using K = CurveSegment::Kind;
    int next = 0;
    float v = 0.0f, d = 0.0f;
    bool capped = false;
    auto store = [&](int32_t level) {
        // Entries past the 256th are dropped, and entries that no segment reaches are left as they
        // were.
        if (next < 256) curve[next++] = capped ? std::min(level, 255) : level;
    };
    for (const CurveSegment& s : segments) {
        const float n = static_cast<float>(s.count);
        float change = 0.0f;  // added to d after each entry
        switch (s.kind) {
            case K::kValue:
                store(static_cast<int32_t>(s.a));
                continue;
            case K::kStart:
                v = s.a;
                d = s.b;
                continue;
            case K::kCap:
                capped = true;
                continue;
            case K::kKeep:
                break;
            case K::kStep:
                d = s.a;
                break;
            case K::kLinear:
                d = (s.a - v) / s.b;
                break;
            case K::kLinearFromFloor:
                d = (s.a - std::floor(v)) / s.b;
                break;
            case K::kBend:
                change = s.a;
                break;
            case K::kBendTo: {
                // Example: floor(v) = 10, d = 1, target 30 and count 10 give a = 3 and change 0.2,
                // so d runs 1, 1.2, ... 2.8 and v ends near 29.
                const float a = 2.0f * (s.a - std::floor(v)) / n - d;
                change = -((d - a) / n);
                break;
            }
            case K::kEaseToStep:
                change = -((d - s.a) / n);
                break;
        }
        for (int i = 0; i < s.count; ++i) {
            store(static_cast<int32_t>(v + 0.5f));
            v += d;
            d += change;
        }
    }
}

}  // namespace enhance
