#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "config/command_line.h"
#include "config/settings.h"
#include "input/convert.h"
#include "support/capture.h"
#include "support/jpeg_fixture.h"
#include "support/progress_bar.h"

namespace {

// The picture is written to standard error itself, which is unbuffered, so
// the captured text shows the true order of everything convert_jpeg wrote.
TEST(ConvertJpeg, PictureComesOnlyAfterTheLastProgressBar)
{
    settings = Settings{};
    settings.verbose = 1;
    settings.border = 1;
    settings.width = 3;
    settings.derive_height = 2;
    settings.term_mode = TERM_NONE;
    fill_lookup_tables(settings.red_weight, settings.green_weight, settings.blue_weight);

    TempDir dir;
    std::FILE* in = std::fopen(dir.write("white.jpg", gray_jpeg(6, 2, 255)).c_str(), "rb");
    ASSERT_NE(in, nullptr);

    const std::string text = stderr_of([&] { convert_jpeg(in, stderr); });
    std::fclose(in);

    EXPECT_EQ(text,
              "Source width: 6\n"
              "Source height: 2\n"
              "Source color components: 1\n"
              "Output width: 3\n"
              "Output height: 1\n"
              "Output palette (23 chars): '   ...',;:clodxkO0KXNWM'\n" +
                  progress_bar(27) + progress_bar(54) + "\n+---+\n|MMM|\n+---+\n");
}

}  // namespace
