// ANSI colour output on solid-colour images, end to end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/ansi_text.h"
#include "support/grix_binary.h"
#include "support/jpeg_fixture.h"

namespace {

// Checks the colour codes around each character by running the built binary on tiny solid-colour
// JPEGs and comparing its output byte for byte. The fixture writes the images into a fresh
// directory before each test, since GoogleTest builds a new fixture object per test. One test
// walks a table of options and expected cells, the other checks a framed picture written to a
// file. The tables refer to images by file name, so a new case may need a new image in SetUp
// first.
class ColorOutput : public ::testing::Test {
protected:
    TempDir dir;

    void SetUp() override
    {
        const struct {
            const char* name;
            unsigned char r, g, b;
        } colours[] = {
            {"red", 255, 0, 0},       {"green", 0, 255, 0},   {"blue", 0, 0, 255},  {"yellow", 255, 255, 0},
            {"magenta", 255, 0, 255}, {"cyan", 0, 255, 255}, {"black", 0, 0, 0},
        };
        for (const auto& c : colours)
            dir.write(std::string(c.name) + ".jpg", solid_jpeg(8, 8, c.r, c.g, c.b));
        // Two grays above half intensity and one below: 250 is expected in bold under --colors,
        // 100 stays without codes.
        dir.write("gray250.jpg", gray_jpeg(8, 8, 250));
        dir.write("gray200.jpg", gray_jpeg(8, 8, 200));
        dir.write("gray100.jpg", gray_jpeg(8, 8, 100));
    }
};

// A two-character palette keeps every colour well away from a step edge:
// "A" below half intensity, "B" above.
TEST_F(ColorOutput, CellCodes)
{
    // The letter follows brightness, not hue: green, yellow and cyan fall in the upper half and
    // give B, while red, blue and magenta give A. Black is expected as code 37, or 47 with --fill.
    const struct {
        std::vector<std::string> options;
        const char* file;
        std::string cell;
    } cases[] = {
        {{"--colors"}, "red.jpg", colored(31, 'A')},
        {{"--color"}, "green.jpg", colored(32, 'B')},
        {{"--colors"}, "yellow.jpg", colored(33, 'B')},
        {{"--colors"}, "blue.jpg", colored(34, 'A')},
        {{"--colors"}, "magenta.jpg", colored(35, 'A')},
        {{"--colors"}, "cyan.jpg", colored(36, 'B')},
        {{"--colors"}, "black.jpg", colored(37, 'A')},
        {{"--colors"}, "gray250.jpg", bold('B')},
        {{"--colors"}, "gray100.jpg", "A"},
        {{"--colors", "--fill"}, "red.jpg", colored(41, 'A')},
        {{"--colors", "--fill"}, "green.jpg", colored(42, 'B')},
        {{"--colors", "--fill"}, "yellow.jpg", colored(43, 'B')},
        {{"--colors", "--fill"}, "blue.jpg", colored(44, 'A')},
        {{"--colors", "--fill"}, "magenta.jpg", colored(45, 'A')},
        {{"--colors", "--fill"}, "cyan.jpg", colored(46, 'B')},
        {{"--colors", "--fill"}, "black.jpg", colored(47, 'A')},
        {{"--colors", "--fill"}, "gray250.jpg", bold('B')},
        {{"--grayscale"}, "gray200.jpg", colored(37, 'B')},
        {{"--grayscale"}, "gray250.jpg", colored(37, 'B')},
        {{"--grayscale"}, "gray100.jpg", "A"},
        {{"--grayscale"}, "red.jpg", "A"},
        {{"--grayscale", "--fill"}, "gray200.jpg", colored(47, 'B')},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"--chars=AB", "--size=2x2", dir.file(c.file)});
        const RunResult r = exec_grix(args, without_terminal());
        EXPECT_EQ(r.status, 0) << command_line(args) << r.err;
        EXPECT_EQ(r.err, "") << command_line(args);
        // All four cells carry the full cell string, so equal neighbours do not share codes.
        EXPECT_EQ(r.out, c.cell + c.cell + "\n" + c.cell + c.cell + "\n") << command_line(args);
    }
}

// The bars stand outside every escape sequence, and a file gets the same
// sequences as a terminal would.
TEST_F(ColorOutput, FramedIntoAFile)
{
    const std::string out = dir.file("out.txt");
    const std::vector<std::string> args = {"--colors", "-b", "--chars=AB", "--size=3x1", "--output=" + out,
                                           dir.file("red.jpg")};
    const RunResult r = exec_grix(args, without_terminal());
    EXPECT_EQ(r.status, 0) << r.err;
    // With --output nothing may reach standard output.
    EXPECT_EQ(r.out, "");
    const std::string red = colored(31, 'A');
    EXPECT_EQ(read_file(out), "+---+\n|" + red + red + red + "|\n+---+\n");
}

}  // namespace
