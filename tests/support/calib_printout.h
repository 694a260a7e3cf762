// What the panoview-calib driver printed, read back for the tests.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace testing_support {

struct CalibPrintout {
    int status = -1;                              // exit status
    std::string first_line;                       // of standard output
    std::map<std::string, std::string> values;    // its "name=value" lines
    std::string all;                              // standard output and error
};

// Runs panoview-calib with `args`, the key given in PANOVIEW_CALIB_KEY.
CalibPrintout run_panoview_calib(const std::vector<std::string>& args, const std::string& key);

}  // namespace testing_support
