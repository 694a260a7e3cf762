// One private folder per test program for files that several tests share.
#pragma once

#include <string>

namespace testing_support {

// A file name in a private folder (a TempDir) made on first use and removed
// when the program exits.
std::string scratch(const std::string& name);

}  // namespace testing_support
