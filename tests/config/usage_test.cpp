/*
 * Compares the complete help and version output with the expected texts, and pins the size and
 * shape of the usage text itself.
 */
#include <algorithm>
#include <cstdlib>

#include <gtest/gtest.h>

#include "config/usage.h"
#include "support/help_text.h"

using ::testing::ExitedWithCode;
using ::testing::Eq;

namespace {

// sizeof counts the closing NUL, which is not part of the text.
static_assert(sizeof expected_usage_text - 1 == 2581);

TEST(Usage, ExpectedTextHas49Lines)
{
    const char* end = expected_usage_text + sizeof expected_usage_text - 1;
    EXPECT_EQ(std::count(expected_usage_text, end, '\n'), 49);
    EXPECT_EQ(expected_usage_text[0], '\n');
    EXPECT_EQ(std::string(end - 2, end), "\n\n");
}

TEST(Usage, PrintUsageWritesVersionUsageAndContactLines)
{
    // EXPECT_EXIT matches only what the child writes to standard error.
    EXPECT_EXIT(
        {
            print_usage();
            std::exit(0);
        },
        ExitedWithCode(0), Eq<std::string>(expected_help()));
}

TEST(Usage, ShowVersionWritesThreeLines)
{
    EXPECT_EXIT(
        {
            show_version();
            std::exit(0);
        },
        ExitedWithCode(0), Eq<std::string>(expected_version()));
}

}  // namespace
