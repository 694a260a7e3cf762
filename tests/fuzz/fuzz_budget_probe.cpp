// A fuzz target that does what its input asks, for the self-test of the
// per-input budget: "memory N" holds N MB of heap at once, in blocks of
// 1 MB; "time N" spins for N ms of processor time. Either stops by itself
// when done, so that without a budget every input ends normally.
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr size_t kBlock = size_t{1} << 20;
constexpr long kMostMb = 1024;
constexpr long kMostMs = 10000;

volatile uint8_t sink = 0;

void hold_memory(long mb)
{
    char* blocks[kMostMb] = {};
    for (long i = 0; i < mb; ++i) {
        blocks[i] = static_cast<char*>(std::malloc(kBlock));
        if (!blocks[i]) break;
        blocks[i][i % kBlock] = static_cast<char>(i);
    }
    for (long i = 0; i < mb; ++i) {
        if (blocks[i]) sink = sink + static_cast<uint8_t>(blocks[i][i % kBlock]);
        std::free(blocks[i]);
    }
}

double cpu_ms()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

void spin(long ms)
{
    const double end = cpu_ms() + double(ms);
    while (cpu_ms() < end) sink = sink + 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        const size_t space = line.find(' ');
        if (space == std::string::npos) continue;
        const long amount = std::strtol(line.c_str() + space + 1, nullptr, 10);
        const std::string what = line.substr(0, space);
        if (what == "memory" && amount > 0 && amount <= kMostMb) hold_memory(amount);
        if (what == "time" && amount > 0 && amount <= kMostMs) spin(amount);
    }
    return 0;
}
