/*
 * Runs the panoview-calib program with the given arguments and key. It splits its standard output
 * into the first non-empty line and a map of name=value lines, and keeps both output streams for
 * messages.
 */
#include "tests/support/calib_printout.h"

#include <sstream>

#include "tests/support/test_support.h"

namespace testing_support {

CalibPrintout run_panoview_calib(const std::vector<std::string>& args, const std::string& key) {
    std::vector<std::string> argv = {bin("panoview-calib")};
    argv.insert(argv.end(), args.begin(), args.end());
    // The key travels in the environment, not on the command line.
    const CommandResult result = run(argv, {"PANOVIEW_CALIB_KEY=" + key});
    CalibPrintout p;
    p.status = result.status;
    p.all = result.out + result.err;
    std::istringstream lines(result.out);
    std::string line;
    while (std::getline(lines, line)) {
        // An empty line leaves first_line empty, so the next line fills it; the first non-empty
        // line is what is kept.
        if (p.first_line.empty()) p.first_line = line;
        const size_t eq = line.find('=');
        // Split at the first '=': "a=b=c" gives a -> "b=c", and a repeated name keeps its last
        // value.
        if (eq != std::string::npos) p.values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return p;
}

}  // namespace testing_support
