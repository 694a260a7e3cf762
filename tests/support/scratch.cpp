/*
 * Every call shares one function-local static TempDir, created on the first call and removed at
 * exit.
 */
#include "tests/support/scratch.h"

#include "tests/support/test_support.h"

namespace testing_support {

std::string scratch(const std::string& name) {
    static TempDir dir;
    return dir.file(name);
}

}  // namespace testing_support
