// The instruction-set level of a family of kernels (forward transform, block
// coder, colour conversion): the best one this processor runs, found once,
// and the one in use, which benchmarks and tests may force lower. Each
// family has its own enumeration of levels, ordered from the scalar twin up.
#pragma once

#include <atomic>

namespace jpeg_simd {

// What the processor offers, asked once.
struct Cpu {
    bool sse2 = false;
    bool avx2 = false;
    bool bmi2 = false;  // BMI1 and BMI2
};
const Cpu& cpu();

template <class Level>
class LevelChoice {
public:
    explicit LevelChoice(Level best) : best_(best), in_use_(static_cast<int>(best)) {}
    Level available() const { return best_; }
    Level in_use() const { return static_cast<Level>(in_use_.load(std::memory_order_relaxed)); }
    // Clamped to what is available; kernels chosen before keep theirs.
    void force(Level level) {
        if (static_cast<int>(level) > static_cast<int>(best_)) level = best_;
        in_use_.store(static_cast<int>(level), std::memory_order_relaxed);
    }

private:
    const Level best_;
    std::atomic<int> in_use_;
};

}  // namespace jpeg_simd
