// The status line, the machine-readable progress output and the percentage
// handed to the progress callback, reported by the loop after every step
// and once more at the end of the run.
#pragma once

#include <cstdint>

// timer_start and cur_time are monotonic times in microseconds.
void print_report(int is_last_report, int64_t timer_start, int64_t cur_time);

// Percentage of the conversion for an output end time (microseconds) and
// the run's duration in seconds: whole seconds over the duration, 0 when the
// duration truncates to 0 and when the result is above 100.
float progress_percent(int64_t report_time_us, float duration_s);
