// The engine's process-wide run state and its per-run reset.
#include "engine/run/run_state.h"

#include <climits>
#include <ctime>

extern "C" {
#include <libavutil/cpu.h>
#include <libavutil/mem.h>
}

// This is the process-wide stop flag; run_stop_asked also checks the calling thread's own token.
std::atomic<int> stop_requested{0};

namespace {

// Each thread sets its token through run_set_thread_stop_token; null means only the global flag
// counts. The pointed-to atomic is not owned here and must outlive its registration.
thread_local const std::atomic<int>* thread_stop_token = nullptr;

}  // namespace

void run_set_thread_stop_token(const std::atomic<int>* token) {
    thread_stop_token = token;
}

bool run_stop_asked() {
    return stop_requested.load() || (thread_stop_token != nullptr && thread_stop_token->load());
}
std::atomic<TranscodeProgressCallback> progress_callback{nullptr};
std::atomic<void*> progress_context{nullptr};
float output_duration = -1.0f;
int rotation_degrees = 0;
int nadir_logo_enabled = 0;
const unsigned char* nadir_logo_image = nullptr;
int nadir_logo_image_size = 0;
int nadir_logo_height = 0;
int nadir_logo_rotation = 0;
int enable_delight = 0;
int stitch_mode = 0;
SingleLensRecord single_lens_calibration{};
DualLensRecord dual_lens_calibration{};
unsigned char* calibration_trailer_copy = nullptr;
int calibration_trailer_size = 0;

std::atomic<int> received_sigterm{0};
std::atomic<int> received_nb_signals{0};
std::atomic<int> transcode_init_done{0};
// The signal counters must be lock-free atomics so that a signal handler may touch them; otherwise
// the build stops here.
static_assert(std::atomic<int>::is_always_lock_free, "signal words must be lock-free");

InputFile** input_files = nullptr;
int nb_input_files = 0;
InputStream** input_streams = nullptr;
int nb_input_streams = 0;
OutputFile** output_files = nullptr;
int nb_output_files = 0;
OutputStream** output_streams = nullptr;
int nb_output_streams = 0;
FilterGraph** filtergraphs = nullptr;
int nb_filtergraphs = 0;

FILE* vstats_file = nullptr;

uint64_t nb_frames_dup = 0;
uint64_t nb_frames_drop = 0;
int qp_histogram[52] = {};
int64_t last_progress_report_time = 0;

std::atomic<int> run_finishing{0};

// Answers nonzero, which aborts blocking I/O, once more signals have arrived than
// transcode_init_done counts. Before init (0) the first signal interrupts; after init (1) a second
// one is needed. While the run is finishing, it never interrupts.
int decode_interrupt_cb(void*) {
    return !run_finishing && received_nb_signals > transcode_init_done;
}

const AVIOInterruptCB int_cb = {decode_interrupt_cb, nullptr};

namespace {

// The library's default largest single allocation.
constexpr size_t kDefaultMaxAlloc = INT_MAX;

int64_t cpu_budget_us = -1;        // -1: no budget
int64_t run_start_cpu_us = 0;
size_t max_alloc_in_force = kDefaultMaxAlloc;
size_t max_alloc_at_run_start = kDefaultMaxAlloc;
bool cpu_flags_forced = false;
int cpu_flags_at_run_start = 0;

// Process CPU time in microseconds, or 0 when the clock cannot be read.
int64_t process_cpu_us() {
    timespec ts{};
    if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts) != 0) return 0;
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

}  // namespace

// Forgets the file, stream and graph tables without freeing them and zeroes the counters. It also
// records the CPU time, max-alloc limit and CPU flags at run start, which the budget check and
// run_restore_library_state compare against.
void run_state_reset() {
    vstats_file = nullptr;
    input_files = nullptr;
    nb_input_files = 0;
    input_streams = nullptr;
    nb_input_streams = 0;
    output_files = nullptr;
    nb_output_files = 0;
    output_streams = nullptr;
    nb_output_streams = 0;
    filtergraphs = nullptr;
    nb_filtergraphs = 0;
    received_sigterm = 0;
    received_nb_signals = 0;
    transcode_init_done = 0;
    run_finishing = 0;
    nb_frames_dup = 0;
    nb_frames_drop = 0;
    for (int& v : qp_histogram) v = 0;
    last_progress_report_time = 0;

    cpu_budget_us = -1;
    run_start_cpu_us = process_cpu_us();
    max_alloc_at_run_start = max_alloc_in_force;
    cpu_flags_forced = false;
    cpu_flags_at_run_start = av_get_cpu_flags();
}

// 30 seconds give 30,000,000 µs; a negative value turns the budget off, since the check requires
// cpu_budget_us >= 0.
void run_set_cpu_budget(int64_t seconds) {
    cpu_budget_us = seconds * 1000000;
}

// The budget counts as exceeded only once strictly more CPU time than the budget has been used
// since run_state_reset.
bool run_cpu_budget_exceeded() {
    return cpu_budget_us >= 0 && process_cpu_us() - run_start_cpu_us > cpu_budget_us;
}

// Only records the limit; run_restore_library_state compares it with the value saved at run start.
void run_note_max_alloc(size_t max) {
    max_alloc_in_force = max;
}

void run_note_cpu_flags_forced() {
    cpu_flags_forced = true;
}

// Puts back the run-start max-alloc limit if it changed. For forced CPU flags, -1 returns the
// library to detection, and the start flags are forced again only when the detected ones differ.
void run_restore_library_state() {
    if (max_alloc_in_force != max_alloc_at_run_start) {
        av_max_alloc(max_alloc_at_run_start);
        max_alloc_in_force = max_alloc_at_run_start;
    }
    if (cpu_flags_forced) {
        av_force_cpu_flags(-1);  // back to detection
        if (av_get_cpu_flags() != cpu_flags_at_run_start) av_force_cpu_flags(cpu_flags_at_run_start);
        cpu_flags_forced = false;
    }
}
