// The velocity of a drag at its release, in points per second, from the
// pointer positions of its last 100 ms. A drag that rested longer than that
// before the release has no velocity.
#pragma once

#include <QPointF>

#include <array>
#include <cstdint>

class PanVelocity {
public:
    void reset();
    // A pointer position at `ms` milliseconds (event time stamps).
    void add(uint64_t ms, QPointF position);
    // The velocity at a release at `ms`.
    QPointF velocity(uint64_t ms) const;

private:
    struct Sample {
        uint64_t ms = 0;
        QPointF position;
    };
    static constexpr int kSamples = 16;
    std::array<Sample, kSamples> samples_{};
    int count_ = 0;
    int next_ = 0;
};
