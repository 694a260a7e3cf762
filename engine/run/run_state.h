// Process-wide state of the conversion engine: the settings of the entry,
// the calibration outcome, progress callback and stop request, the signal
// words, the lists of the run's files, streams and filter graphs, and what
// each run resets. Only one engine run is active in the process at a time.
#pragma once

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>

#include "calibration/calib_record.h"

extern "C" {
#include <libavformat/avio.h>
}

struct InputFile;
struct InputStream;
struct OutputFile;
struct OutputStream;
struct FilterGraph;

// Progress callback: (context, percentage 0..100).
using TranscodeProgressCallback = void (*)(void* context, float percent);

// ---- settings and results of the entry ----
extern std::atomic<int> stop_requested;
// The calling thread's own stop token (transcode_set_stop_token), or null.
void run_set_thread_stop_token(const std::atomic<int>* token);
// True when the run on the calling thread is asked to stop: stop_requested,
// or that thread's stop token.
bool run_stop_asked();
extern std::atomic<TranscodeProgressCallback> progress_callback;
extern std::atomic<void*> progress_context;
extern float output_duration;
extern int rotation_degrees;
extern int nadir_logo_enabled;
extern const unsigned char* nadir_logo_image;
extern int nadir_logo_image_size;
extern int nadir_logo_height;
extern int nadir_logo_rotation;
extern int enable_delight;
extern int stitch_mode;
extern SingleLensRecord single_lens_calibration;
extern DualLensRecord dual_lens_calibration;
extern unsigned char* calibration_trailer_copy;
extern int calibration_trailer_size;

// stitch_mode values besides the calibration outcomes.
inline constexpr int STITCH_MODE_SINGLE = 1;
inline constexpr int STITCH_MODE_DUAL = 2;
inline constexpr int STITCH_MODE_COPY = 3;
inline constexpr int STITCH_MODE_COPY_OTHER_CAMERA = 4;

// ---- signal state (written by the signal handler) ----
extern std::atomic<int> received_sigterm;
extern std::atomic<int> received_nb_signals;
extern std::atomic<int> transcode_init_done;

// ---- lists of the run ----
extern InputFile** input_files;
extern int nb_input_files;
extern InputStream** input_streams;
extern int nb_input_streams;
extern OutputFile** output_files;
extern int nb_output_files;
extern OutputStream** output_streams;
extern int nb_output_streams;
extern FilterGraph** filtergraphs;
extern int nb_filtergraphs;

extern FILE* vstats_file;

// Report state of the packet paths and the progress report.
extern uint64_t nb_frames_dup;
extern uint64_t nb_frames_drop;
extern int qp_histogram[52];
extern int64_t last_progress_report_time;

// Set when the loop has ended and the run finishes its outputs (flush,
// trailers): from then on signals no longer interrupt I/O, so that the
// output is always finished.
extern std::atomic<int> run_finishing;

// The I/O interrupt callback of every input and output: true once a signal
// asks the run to end (one before the set-up is done, two after), until the
// run finishes its outputs.
int decode_interrupt_cb(void* ctx);
extern const AVIOInterruptCB int_cb;

// Resets the per-run state (vstats file, the five lists, the signal words,
// the report state, the CPU budget) at the start of a run. The lists are
// expected to have been freed by the previous run's clean-up.
void run_state_reset();

// ---- per-run CPU budget ("-timelimit") ----
// The budget counts the process CPU time spent since run_state_reset().
void run_set_cpu_budget(int64_t seconds);
// True once the run has used up its budget; the loop checks it once per
// iteration and ends the run as it would for a signal.
bool run_cpu_budget_exceeded();

// ---- library-wide settings changed by options ----
// "-max_alloc" and "-cpuflags" change state the whole process shares: the
// handlers record it here and run_restore_library_state() puts it back at
// the end of the run.
void run_note_max_alloc(size_t max);
void run_note_cpu_flags_forced();
void run_restore_library_state();
