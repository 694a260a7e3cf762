// Quiet runs, terminal and signal set-up, and the end-of-run clean-up of the
// conversion engine.
#pragma once

#include <cstdarg>

// Set by "-d"; never cleared in the process.
extern int run_as_daemon;
// Set by transcode_use_signal_handlers(): the caller wants the signal
// handlers and the terminal's raw mode.
extern int signal_handling_requested;

// A log callback that drops every message.
void log_callback_null(void* ptr, int level, const char* fmt, va_list vl);

// Terminal and signal set-up of a run, and its undoing.
void term_init();
void term_exit();

// Frees everything a run created and puts back the library-wide settings it
// changed. Registered as the exit hook and called at the end of every run.
void ffmpeg_cleanup(int ret);
