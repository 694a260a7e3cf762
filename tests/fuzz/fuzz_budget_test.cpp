// The per-input budget every fuzz target is built with (64 MB of heap held
// at once, 1 s of processor time): a target whose input asks for more
// stops with the budget's report and a failing status, and one that stays
// within runs to its end. The probe target does what its input asks and
// stops by itself, and libFuzzer's own limits are far looser (2 GB, 20
// minutes), so only the budget can end it early.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

struct BudgetCase {
    const char* name;
    const char* input;
    const char* report;  // the budget's line, or null for none
};

std::ostream& operator<<(std::ostream& o, const BudgetCase& c) { return o << c.name; }

class FuzzBudget : public ::testing::TestWithParam<BudgetCase> {};

TEST_P(FuzzBudget, StopsOnlyAnInputThatAsksForMore)
{
    const BudgetCase& c = GetParam();
    testing_support::TempDir dir;
    const std::string input = dir.file("input");
    testing_support::write_file(input, std::string(c.input));
    // The budget the fuzz runs give every target.
    const testing_support::CommandResult r = testing_support::run(
        {FUZZ_BUDGET_PROBE, input}, {"PANOVIEW_FUZZ_MEMORY_MB=64", "PANOVIEW_FUZZ_CPU_MS=1000"});
    if (c.report) {
        EXPECT_NE(r.status, 0) << r.err;
        EXPECT_NE(r.err.find(c.report), std::string::npos) << r.err;
    } else {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("==fuzz budget=="), std::string::npos) << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, FuzzBudget,
    ::testing::Values(
        BudgetCase{"memory", "memory 96\n", "==fuzz budget== an input of 10 bytes holds "},
        BudgetCase{"time", "time 4000\n", "==fuzz budget== an input took more processor time than its budget"},
        BudgetCase{"within", "memory 32\ntime 300\n", nullptr}),
    [](const ::testing::TestParamInfo<BudgetCase>& i) { return std::string(i.param.name); });

}  // namespace
