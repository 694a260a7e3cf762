// Running one of our programs under a memory checker: valgrind in the plain
// build, the program's own AddressSanitizer and LeakSanitizer in the
// sanitizer build (where valgrind cannot run instrumented code).
#pragma once

#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace testing_support {

// Why valgrind cannot check programs on this machine, or "" when it can.
// `probe` is a run that cannot fail of the program the test will check (for
// example its usage message): valgrind is tried on it once per program and
// the answer kept. Not installed, or valgrind itself stopping on an
// instruction it does not know (SIGILL, "unhandled instruction" in a system
// library's start-up code on some processors) are reasons; a fault of the
// probed program is not, so that the test itself runs and fails.
std::string valgrind_unavailable(const std::vector<std::string>& probe);

// Why memory checks cannot run here: valgrind_unavailable(probe) in the plain
// build, always "" in the sanitizer build.
std::string memory_check_unavailable(const std::vector<std::string>& probe);

struct MemoryCheckResult {
    CommandResult run;     // the program's own status and output
    bool clean = false;    // no leak, no invalid access reported
    std::string report;    // the checker's output when not clean
};

// Runs argv under the build's memory checker: definite and indirect leaks and
// invalid reads or writes make the result unclean.
MemoryCheckResult run_memory_checked(const std::vector<std::string>& argv,
                                     const std::vector<std::string>& extra_env = {});

}  // namespace testing_support
