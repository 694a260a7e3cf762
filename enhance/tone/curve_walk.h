// The walk that builds the fixed tone curves: a running value v and a step d,
// both single precision, pass through the 256 entries in order. Each entry
// stores trunc(v + 0.5); then v += d, and a bending segment changes d after
// each entry. v and d carry over from one segment to the next, and a segment's
// step comes from the v (or its integer part) reached when it starts.
#pragma once

#include <cstdint>
#include <initializer_list>

namespace enhance {

class CurveWalk {
public:
    explicit CurveWalk(int32_t* curve) : curve_(curve) {}

    // Entries given as they are; v and d are left alone.
    void values(std::initializer_list<int32_t> levels);
    // Sets the running value and the step.
    void start(float value, float step);
    // `count` entries with the step as it is.
    void keep(int count);
    // d = s for `count` entries.
    void step(int count, float s);
    // d = (target - v) / over (or from the integer part of v).
    void linear(int count, float target, float over);
    void linear_from_floor(int count, float target, float over);
    // d += change after each entry.
    void bend(int count, float change);
    // d moves evenly to a = 2 (target - floor(v)) / count - d over the
    // segment, so v ends near the target.
    void bend_to(int count, float target);
    // d decreases by (d - end) / count after each entry, ending at `end`.
    void ease_to_step(int count, float end);
    // From here on every stored entry is at most 255.
    void cap() { capped_ = true; }

private:
    template <typename AfterEntry>
    void run(int count, AfterEntry after);

    int32_t* curve_;
    int next_ = 0;
    float v_ = 0.0f;
    float d_ = 0.0f;
    bool capped_ = false;
};

}  // namespace enhance
