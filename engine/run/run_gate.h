// The engine's process-wide gate: engine runs and the photo entry share
// process-wide state (lens records, run settings), so each holds the gate
// for its whole call; a second caller waits.
#pragma once

#include <mutex>

std::mutex& engine_run_gate();
