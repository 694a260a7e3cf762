// Work shared among threads in contiguous blocks of rows (or any units whose
// results do not depend on how they are split), for the builders of the
// stitcher's tables.
#pragma once

#include <algorithm>
#include <cstdint>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

// The number of blocks for_row_blocks makes of `units` rows.
inline int row_blocks(int units, int threads) {
    return std::clamp(threads, 1, std::max(1, units));
}

// Runs work(block, begin, end) over `units` rows in row_blocks() contiguous
// blocks, one per thread, the caller's thread taking block 0. A block whose
// thread cannot start is done by the caller.
template <typename Work>
void for_row_blocks(int units, int threads, const Work& work) {
    const int blocks = row_blocks(units, threads);
    auto bound = [&](int b) { return static_cast<int>(static_cast<int64_t>(units) * b / blocks); };
    if (blocks == 1) {
        work(0, 0, units);
        return;
    }
    std::vector<std::thread> helpers;
    std::vector<int> left_over;
    try {
        helpers.reserve(static_cast<size_t>(blocks - 1));
        left_over.reserve(static_cast<size_t>(blocks - 1));
    } catch (const std::bad_alloc&) {
        for (int b = 0; b < blocks; ++b) work(b, bound(b), bound(b + 1));
        return;
    }
    for (int b = 1; b < blocks; ++b) {
        try {
            helpers.emplace_back([&work, b, begin = bound(b), end = bound(b + 1)] {
                work(b, begin, end);
            });
        } catch (const std::system_error&) {
            left_over.push_back(b);
        }
    }
    work(0, 0, bound(1));
    for (int b : left_over) work(b, bound(b), bound(b + 1));
    for (std::thread& h : helpers) h.join();
}
