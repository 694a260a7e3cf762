/*
 * Decides whether a program can be memory-checked here, and runs it under the build's checker.
 * valgrind_unavailable tries valgrind once on a probe command line and keeps the answer for that
 * line. memory_check_unavailable uses that answer only in the plain build. run_memory_checked
 * either wraps the command in valgrind or sets ASAN_OPTIONS, judges the run from its status and
 * error text, and keeps the tail of that text when the run is not clean.
 */
#include "tests/support/memory_check.h"

#include <csignal>
#include <map>
#include <mutex>

namespace testing_support {

namespace {

constexpr int kCheckerStatus = 99;   // valgrind's exit status when it found errors

bool valgrind_cannot_decode(const CommandResult& r) {
    return r.status == 128 + SIGILL || r.err.find("unhandled instruction") != std::string::npos ||
           r.err.find("Unrecognised instruction") != std::string::npos;
}

// Returns the whole line holding the first match of `what`, without its newline, or "" when there
// is none. For "a\nxx unhandled yy\nb", begin is 1 and end is 17, which gives substr(2, 15). On
// the first line begin is npos: begin + 1 wraps to 0 and end - begin - 1 wraps to end.
std::string first_line_with(const std::string& text, const std::string& what) {
    const size_t at = text.find(what);
    if (at == std::string::npos) return {};
    const size_t begin = text.rfind('\n', at);
    const size_t end = text.find('\n', at);
    return text.substr(begin == std::string::npos ? 0 : begin + 1,
                       end == std::string::npos ? std::string::npos : end - begin - 1);
}

}  // namespace

std::string valgrind_unavailable(const std::vector<std::string>& probe) {
    static std::mutex lock;
    static std::map<std::vector<std::string>, std::string> answers;
    // The lock is held across the probe itself, so two callers with the same command line run
    // valgrind only once.
    std::lock_guard<std::mutex> hold(lock);
    if (auto known = answers.find(probe); known != answers.end()) return known->second;

    std::string why;
    if (!have_program("valgrind")) {
        why = "valgrind is not installed";
    } else {
        std::vector<std::string> argv{"valgrind", "-q", "--error-exitcode=" + std::to_string(kCheckerStatus)};
        argv.insert(argv.end(), probe.begin(), probe.end());
        const CommandResult r = run(argv);
        if (valgrind_cannot_decode(r)) {
            std::string detail = first_line_with(r.err, "unhandled instruction");
            if (detail.empty()) detail = "valgrind ended with SIGILL";
            why = "valgrind cannot run " + probe.front() + " on this processor (" + detail + ")";
        }
    }
    // Empty answers are cached too, so a machine where valgrind works is probed once per command
    // line.
    answers.emplace(probe, why);
    return why;
}

std::string memory_check_unavailable(const std::vector<std::string>& probe) {
#ifdef PANOVIEW_SANITIZED
    (void)probe;
    return {};
#else
    return valgrind_unavailable(probe);
#endif
}

MemoryCheckResult run_memory_checked(const std::vector<std::string>& argv,
                                     const std::vector<std::string>& extra_env) {
    MemoryCheckResult result;
#ifdef PANOVIEW_SANITIZED
    std::vector<std::string> env = extra_env;
    env.push_back("ASAN_OPTIONS=detect_leaks=1:exitcode=" + std::to_string(kCheckerStatus));
    result.run = run(argv, env);
    // Any of these report texts makes the run unclean, even when the exit status is not
    // kCheckerStatus.
    const bool reported = result.run.err.find("ERROR: LeakSanitizer") != std::string::npos ||
                          result.run.err.find("ERROR: AddressSanitizer") != std::string::npos ||
                          result.run.err.find("runtime error:") != std::string::npos;
    result.clean = !reported && result.run.status != kCheckerStatus;
#else
    std::vector<std::string> full{"valgrind", "--leak-check=full", "--errors-for-leak-kinds=definite,indirect",
                                  "--show-leak-kinds=definite,indirect",
                                  "--error-exitcode=" + std::to_string(kCheckerStatus)};
    full.insert(full.end(), argv.begin(), argv.end());
    result.run = run(full, extra_env);
    // Both conditions are needed, so a run whose error text lacks valgrind's zero-error summary
    // counts as unclean.
    result.clean = result.run.status != kCheckerStatus &&
                   result.run.err.find("ERROR SUMMARY: 0 errors") != std::string::npos;
#endif
    if (!result.clean) {
        const std::string& err = result.run.err;
        result.report = err.size() > 8000 ? err.substr(err.size() - 8000) : err;
    }
    return result;
}

}  // namespace testing_support
