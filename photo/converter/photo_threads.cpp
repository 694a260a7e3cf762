/*
 * Counts the CPUs in the process's affinity mask, falling back to the hardware count when that
 * fails or gives zero, and clamps the result to 1 through 16.
 */
#include "photo/converter/photo_threads.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace {

constexpr int kMaxThreads = 16;

}  // namespace

int photo_threads() {
    cpu_set_t set;
    CPU_ZERO(&set);
    int cores = 0;
    if (sched_getaffinity(0, sizeof(set), &set) == 0) cores = CPU_COUNT(&set);
    if (cores <= 0) cores = static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp(cores, 1, kMaxThreads);
}
