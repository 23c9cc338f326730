#include <gtest/gtest.h>

#include "support/jpeg_fixture.h"
#include "support/run_grix.h"

TEST(Smoke, WhiteImageIsAllTopPaletteCharacter)
{
    TempDir dir;
    const std::string white = dir.write("white.jpg", solid_jpeg(8, 8, 255, 255, 255));
    RunResult r = run_grix({"--size=4x2", white}, without_terminal());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "MMMM\nMMMM\n");
    EXPECT_EQ(r.err, "");
}
