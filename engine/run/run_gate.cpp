/*
 * Supplies the engine's single gate, a function-local static mutex created on first use.
 */
#include "engine/run/run_gate.h"

std::mutex& engine_run_gate() {
    static std::mutex gate;
    return gate;
}
