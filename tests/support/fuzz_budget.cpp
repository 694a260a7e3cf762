// What one fuzz input may cost: the heap it holds at once and the processor
// time it takes. Linked into every fuzz target around the target's input
// function (the linker's --wrap of LLVMFuzzerTestOneInput, see
// panoview_fuzzer): an input that passes either budget stops the run with a
// report and a stack, and libFuzzer keeps the input as a crash. Heap is
// counted by the sanitizer allocator's hooks from the input's start, so the
// fuzzer's own memory, the corpus and the sanitizers' quarantine do not
// count; time is the process's processor time (ITIMER_PROF), which a busy
// machine does not stretch the way it stretches wall time.
//
// Budgets: PANOVIEW_FUZZ_MEMORY_MB (default 64) and PANOVIEW_FUZZ_CPU_MS
// (default 1000); 0 turns a budget off.
#include <sanitizer/allocator_interface.h>
#include <sanitizer/common_interface_defs.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" int __real_LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::atomic<int64_t> live_bytes{0};
std::atomic<int64_t> input_start_bytes{0};
std::atomic<bool> watching{false};
int64_t memory_budget = int64_t{64} << 20;
int64_t cpu_budget_ms = 1000;
size_t input_size = 0;

int64_t budget_from(const char* name, int64_t fallback, int64_t unit)
{
    const char* text = std::getenv(name);
    if (!text || !*text) return fallback;
    return std::strtoll(text, nullptr, 10) * unit;
}

// Writes a line to standard error without allocating.
void say(const char* text) { (void)!write(2, text, std::strlen(text)); }

[[noreturn]] void over_budget(const char* line)
{
    watching = false;
    say(line);
    __sanitizer_print_stack_trace();
    std::abort();
}

void on_malloc(const volatile void*, size_t size)
{
    const int64_t now = live_bytes.fetch_add(int64_t(size), std::memory_order_relaxed) + int64_t(size);
    if (!watching.load(std::memory_order_relaxed) || memory_budget == 0) return;
    const int64_t held = now - input_start_bytes.load(std::memory_order_relaxed);
    if (held <= memory_budget) return;
    char line[200];
    std::snprintf(line, sizeof line,
                  "==fuzz budget== an input of %zu bytes holds %lld bytes of heap at once (budget %lld MB)\n",
                  input_size, static_cast<long long>(held), static_cast<long long>(memory_budget >> 20));
    over_budget(line);
}

void on_free(const volatile void* p)
{
    if (!p) return;
    live_bytes.fetch_sub(int64_t(__sanitizer_get_allocated_size(const_cast<const void*>(p))),
                         std::memory_order_relaxed);
}

void on_cpu_timer(int)
{
    if (!watching) return;
    over_budget("==fuzz budget== an input took more processor time than its budget (PANOVIEW_FUZZ_CPU_MS)\n");
}

void set_cpu_timer(int64_t ms)
{
    itimerval timer{};
    timer.it_value.tv_sec = ms / 1000;
    timer.it_value.tv_usec = (ms % 1000) * 1000;
    setitimer(ITIMER_PROF, &timer, nullptr);
}

struct Install {
    Install()
    {
        memory_budget = budget_from("PANOVIEW_FUZZ_MEMORY_MB", memory_budget, int64_t{1} << 20);
        cpu_budget_ms = budget_from("PANOVIEW_FUZZ_CPU_MS", cpu_budget_ms, 1);
        __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
        struct sigaction action {};
        action.sa_handler = on_cpu_timer;
        sigemptyset(&action.sa_mask);
        sigaction(SIGPROF, &action, nullptr);
    }
} install;

}  // namespace

extern "C" int __wrap_LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    input_size = size;
    input_start_bytes = live_bytes.load();
    watching = true;
    if (cpu_budget_ms > 0) set_cpu_timer(cpu_budget_ms);
    const int result = __real_LLVMFuzzerTestOneInput(data, size);
    if (cpu_budget_ms > 0) set_cpu_timer(0);
    watching = false;
    return result;
}
