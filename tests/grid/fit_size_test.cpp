/*
 * Checks which width, height and derive flags fit_output_size leaves in the global settings for
 * given image proportions. Each table case is loaded into settings by start_from, the function
 * adjusts them in place, and the result is compared as a whole. The death tests run the call in a
 * child process, since there it either ends the process itself or could overflow a small stack.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include <pthread.h>

#include "config/settings.h"
#include "grid/fit_size.h"

namespace {

struct Sizing {
    // The flags are compared as well as the sizes, because fitting to the terminal can swap which
    // side is derived.
    int32_t width, height, derive_width, derive_height;
};

struct FitCase {
    const char* name;
    int32_t src_w, src_h;
    Sizing start;
    TermMode mode;
    int32_t term_columns;
    int32_t border;
    Sizing end;
};

void start_from(const FitCase& c)
{
    // Resetting first keeps one case's results from becoming the next one's input, as
    // fit_output_size writes to the same global.
    settings = Settings{};
    settings.width = c.start.width;
    settings.height = c.start.height;
    settings.derive_width = c.start.derive_width;
    settings.derive_height = c.start.derive_height;
    settings.term_mode = c.mode;
    settings.term_columns = c.term_columns;
    settings.term_lines = 25;
    settings.border = c.border;
}

std::string describe(const Sizing& s)
{
    // All four values go into one string, so a single failed comparison shows the complete state
    // on both sides.
    return std::to_string(s.width) + "x" + std::to_string(s.height) + " derive " + std::to_string(s.derive_width) +
           "/" + std::to_string(s.derive_height);
}

TEST(FitOutputSize, EndStates)
{
    // The expected sizes treat a character as twice as tall as wide: 640x480 at height 24 gives 2
    // * 24 * 640 / 480 = 64 columns. A side that would round to 0 makes the given side grow: for
    // 1x1000 the width 2 * h / 1000 first reaches one half at h = 250. In fit mode 640x100 would
    // need 307 columns, so the width becomes 80, the height 80 * 100 / (2 * 640) = 6.25, rounded
    // to 6, and the flags swap. A border takes two columns, leaving 78.
    const FitCase cases[] = {
        {"640x480 at height 24", 640, 480, {0, 24, 1, 0}, TERM_NONE, 0, 0, {64, 24, 1, 0}},
        {"640x480 at width 80", 640, 480, {80, 0, 0, 2}, TERM_NONE, 0, 0, {80, 30, 0, 2}},
        {"5x4 at height 1 rounds 2.5 up", 5, 4, {0, 1, 1, 0}, TERM_NONE, 0, 0, {3, 1, 1, 0}},
        {"1x1000 grows its height", 1, 1000, {0, 24, 1, 0}, TERM_NONE, 0, 0, {1, 250, 1, 0}},
        {"1000x1 grows its width", 1000, 1, {80, 0, 0, 2}, TERM_NONE, 0, 0, {1000, 1, 0, 2}},
        {"1000x1 grows its width in fit mode too", 1000, 1, {80, 0, 0, 1}, TERM_FIT, 80, 0, {1000, 1, 0, 1}},
        {"900x1 from width 1", 900, 1, {1, 0, 0, 2}, TERM_NONE, 0, 0, {900, 1, 0, 2}},
        {"640x100 fitted to 80 columns", 640, 100, {0, 24, 1, 0}, TERM_FIT, 80, 0, {80, 6, 0, 1}},
        {"640x100 fitted inside a border", 640, 100, {0, 22, 1, 0}, TERM_FIT, 80, 1, {78, 6, 0, 1}},
        {"640x480 exactly as wide as the terminal", 640, 480, {0, 30, 1, 0}, TERM_FIT, 80, 0, {80, 30, 1, 0}},
        {"both given", 640, 480, {100, 30, 1, 2}, TERM_FIT, 80, 0, {100, 30, 1, 2}},
        {"both given, extreme proportions", 1, 1000, {100, 30, 1, 2}, TERM_NONE, 0, 0, {100, 30, 1, 2}},
        {"neither derived", 640, 100, {100, 30, 0, 0}, TERM_FIT, 80, 0, {100, 30, 0, 0}},
        // Too wide for one line at the terminal's width: one line, no regrowth.
        {"81x1 at 80 columns", 81, 1, {0, 24, 1, 0}, TERM_FIT, 80, 0, {80, 1, 0, 1}},
        {"10000x1 at 80 columns", 10000, 1, {0, 24, 1, 0}, TERM_FIT, 80, 0, {80, 1, 0, 1}},
        {"79x1 inside a border", 79, 1, {0, 22, 1, 0}, TERM_FIT, 80, 1, {78, 1, 0, 1}},
        {"80x1 just fits one line", 80, 1, {0, 24, 1, 0}, TERM_FIT, 80, 0, {80, 1, 0, 1}},
        {"65500x1 from width 1", 65500, 1, {1, 0, 0, 2}, TERM_NONE, 0, 0, {65500, 1, 0, 2}},
    };
    for (const FitCase& c : cases) {
        start_from(c);
        fit_output_size(c.src_w, c.src_h);
        const Sizing got{settings.width, settings.height, settings.derive_width, settings.derive_height};
        EXPECT_EQ(describe(got), describe(c.end)) << c.name;
    }
}

// Growth is one unit per step; tens of thousands of nested calls would
// not fit in this stack.
TEST(FitOutputSizeDeathTest, LongGrowthNeedsNoStack)
{
    const auto grow_on_small_stack = [] {
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, 64 * 1024);
        pthread_t thread;
        const auto body = [](void*) -> void* {
            settings = Settings{};
            settings.term_mode = TERM_NONE;
            settings.width = 1;
            settings.derive_height = 2;
            fit_output_size(65500, 1);
            // The width must climb from 1 to 65500, where 65500 / (2 * 65500) reaches one half and
            // rounds to one line.
            const bool wide = settings.width == 65500 && settings.height == 1;
            settings = Settings{};
            settings.term_mode = TERM_NONE;
            settings.height = 1;
            settings.derive_width = 1;
            settings.derive_height = 0;
            fit_output_size(1, 65500);
            // Here the height climbs until 2 * 16375 / 65500 is one half, giving one column.
            const bool tall = settings.width == 1 && settings.height == 16375;
            // Exiting from the thread ends the whole child process, so a wrong size gives code 2,
            // while a stack overflow would kill it by a signal.
            std::exit(wide && tall ? 0 : 2);
            return nullptr;
        };
        pthread_create(&thread, &attr, body, nullptr);
        pthread_join(thread, nullptr);
    };
    EXPECT_EXIT(grow_on_small_stack(), ::testing::ExitedWithCode(0), "");
}

TEST(FitOutputSizeDeathTest, SizesBeyondThirtyTwoBits)
{
    // The end sizes stay empty because the process exits before any could be compared. The last
    // case derives 2 * 20000 * 65500 = 2.62e9 columns, which must be refused even though fitting
    // would cut the width to 80.
    const FitCase cases[] = {
        {"derived width of 13.1e9", 65500, 1, {0, 100000, 1, 0}, TERM_NONE, 0, 0, {}},
        {"derived height of 32.75e9", 1, 65500, {1000000, 0, 0, 2}, TERM_NONE, 0, 0, {}},
        {"derived width past 2^31 in fit mode", 65500, 1, {0, 20000, 1, 0}, TERM_FIT, 80, 0, {}},
    };
    for (const FitCase& c : cases) {
        start_from(c);
        EXPECT_EXIT(fit_output_size(c.src_w, c.src_h), ::testing::ExitedWithCode(1),
                    "^Not enough memory for given output dimension\n$")
            << c.name;
    }
}

}  // namespace
