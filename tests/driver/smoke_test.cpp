/*
 * Converts one solid white JPEG and expects each cell of the grid to be M, with nothing on
 * standard error.
 */
#include <gtest/gtest.h>

#include "support/grix_binary.h"
#include "support/jpeg_fixture.h"

TEST(Smoke, WhiteImageIsAllTopPaletteCharacter)
{
    TempDir dir;
    const std::string white = dir.write("white.jpg", solid_jpeg(8, 8, 255, 255, 255));
    RunResult r = exec_grix({"--size=4x2", white}, without_terminal());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "MMMM\nMMMM\n");
    EXPECT_EQ(r.err, "");
}
