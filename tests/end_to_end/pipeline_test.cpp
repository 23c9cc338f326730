// The conversion of whole images, run through the built binary.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/grix_binary.h"
#include "support/jpeg_fixture.h"
#include "support/progress_bar.h"

namespace {

// Runs the built binary on small generated JPEGs and compares exit status, standard output and
// standard error exactly. The tests go from the characters of a known picture through fitted
// sizes, the verbose report and screen clearing to bad input, empty pictures and sizes that cannot
// be allocated. Many use white images, whose cells all become M, the last palette character, so
// that only the shape of the output can differ. Most are tables of cases, each with its own run,
// and a failed check does not stop the later cases.
const char default_palette[] = "   ...',;:clodxkO0KXNWM";

// Four solid 8x8 blocks, so the decoded pixels are exact: black and white
// above, 128 and 64 below.
Bytes quadrants_jpeg()
{
    return encode_jpeg(16, 16, 1, [](int x, int y, unsigned char* p) {
        p[0] = static_cast<unsigned char>(y < 8 ? (x < 8 ? 0 : 255) : (x < 8 ? 128 : 64));
    });
}

// Zero times gives an empty string.
std::string repeated(const std::string& line, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += line;
    return text;
}

// With 0 columns this gives bare line feeds, one per row.
std::string white_picture(int columns, int rows)
{
    return repeated(std::string(static_cast<std::size_t>(columns), 'M') + "\n", rows);
}

TEST(Pipeline, KnownImage)
{
    TempDir dir;
    const std::string image = dir.write("quadrants.jpg", quadrants_jpeg());
    // The plain mean of the upper right cell is (64 * 255 + 8 * 64) / 72 = 233.8, and 233.8 / 255
    // * 22 = 20.2 points at N, number 20 counted from 0. The lower right cell is 64 throughout:
    // 5.5 rounds up to 6, the quote. -x with -y turns the picture by half a turn, and -i counts
    // from the other end of the palette.
    const struct {
        std::vector<std::string> options;
        const char* expected;
    } cases[] = {
        // Cell 0 spans pixels 0..8 and line 0 rows 0..8: each takes one
        // pixel or row of its neighbour.
        {{"--size=2x2"}, ".N\nc'\n"},
        {{"--size=2x2", "-b"}, "+--+\n|.N|\n|c'|\n+--+\n"},
        {{"--size=2x2", "-x", "-y"}, "'c\nN.\n"},
        {{"--size=2x2", "-i"}, "X \noO\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.options;
        args.push_back(image);
        const RunResult r = exec_grix(args, without_terminal());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.expected) << testing::PrintToString(c.options);
        EXPECT_EQ(r.err, "") << testing::PrintToString(c.options);
    }
}

TEST(Pipeline, OutputSizeFollowsTheImage)
{
    TempDir dir;
    // Characters count as twice as tall as wide: 24 lines of a 640x480 image need 2 * 24 * 640 /
    // 480 = 64 columns, and 5x4 at one line gives 2.5, rounded to 3. When the other side would
    // round to 0, the given one grows instead: for 1x1000, 250 is the first height at which 2 *
    // 250 / 1000 = 0.5 rounds up to one column. --size sets both sides, so the proportions no
    // longer matter.
    const struct {
        int width, height;
        bool gray;
        const char* size_option;
        int columns, rows;
    } cases[] = {
        {640, 480, false, "--height=24", 64, 24},
        {640, 480, true, "--width=80", 80, 30},
        {640, 100, false, "--width=80", 80, 6},
        {5, 4, true, "--height=1", 3, 1},
        {1, 1000, true, "--height=24", 1, 250},
        {1000, 1, false, "--width=80", 1000, 1},
        // A single row fills every line.
        {16, 1, false, "--size=4x3", 4, 3},
        {1, 16, true, "--size=3x4", 3, 4},
        {1, 1, true, "--size=2x2", 2, 2},
    };
    for (const auto& c : cases) {
        const std::string name = std::to_string(c.width) + "x" + std::to_string(c.height);
        const std::string image = dir.write(name + ".jpg", c.gray ? gray_jpeg(c.width, c.height, 255)
                                                                 : solid_jpeg(c.width, c.height, 255, 255, 255));
        const RunResult r = exec_grix({c.size_option, image}, without_terminal());
        EXPECT_EQ(r.status, 0) << name << ": " << r.err;
        EXPECT_EQ(r.err, "") << name << " " << c.size_option;
        EXPECT_EQ(r.out, white_picture(c.columns, c.rows)) << name << " " << c.size_option;
    }
}

TEST(Pipeline, VerboseReportGoesToStandardError)
{
    TempDir dir;
    const std::string gray = dir.write("gray.jpg", gray_jpeg(5, 4, 255));
    const std::string colour = dir.write("colour.jpg", solid_jpeg(5, 4, 255, 255, 255));
    // Both images have the same size and brightness, so the reports differ only in the file name
    // and the number of components.
    for (const auto& [image, components] : {std::pair{gray, 1}, std::pair{colour, 3}}) {
        const RunResult r = exec_grix({"-v", "--height=1", image}, without_terminal());
        EXPECT_EQ(r.status, 0);
        // The report must not mix with the picture. Its four progress bars match the four source
        // rows: 54 * 1 / 4 = 13.5 gives 14, then 27, 40.5 gives 41, and 54.
        EXPECT_EQ(r.out, "MMM\n");
        // The reported output size is the fitted one, not the requested one.
        EXPECT_EQ(r.err, "File: " + image +
                             "\n"
                             "Source width: 5\n"
                             "Source height: 4\n"
                             "Source color components: " +
                             std::to_string(components) +
                             "\n"
                             "Output width: 3\n"
                             "Output height: 1\n"
                             "Output palette (23 chars): '" +
                             default_palette + "'\n" + progress_bar(14) + progress_bar(27) + progress_bar(41) +
                             progress_bar(54) + "\n");
    }
}

TEST(Pipeline, ClearScreenPrecedesTheImageInTheFile)
{
    TempDir dir;
    const std::string image = dir.write("white.jpg", gray_jpeg(4, 4, 255));
    const std::string output = dir.file("out.txt");
    const RunResult r = exec_grix({"--clear", "-b", "--size=2x1", "--output=" + output, image}, without_terminal());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    // The codes that erase the screen and move the cursor home come once, before the frame, and go
    // to the file with the picture.
    EXPECT_EQ(read_file(output), "\x1b[2J\x1b[0;0H+--+\n|MM|\n+--+\n");
}

TEST(Pipeline, NotAJpegEndsTheRunAfterEarlierImages)
{
    TempDir dir;
    const std::string image = dir.write("white.jpg", gray_jpeg(4, 4, 255));
    const std::string text = dir.write("hello.txt", std::string("hello\n"));
    const std::string empty = dir.write("empty.jpg", std::string());
    // 0x68 and 0x65 are the first two bytes of "hello". A file without any bytes has a message of
    // its own.
    const struct {
        std::string bad;
        const char* message;
    } cases[] = {
        {text, "Not a JPEG file: starts with 0x68 0x65\n"},
        {empty, "Empty input file\n"},
    };
    for (const auto& c : cases) {
        // The bad file stands between two good ones: a single "MM" shows that the first was
        // written and the third never reached.
        const RunResult r = exec_grix({"--size=2x1", image, c.bad, image}, without_terminal());
        EXPECT_EQ(r.status, 1) << c.bad;
        EXPECT_EQ(r.out, "MM\n") << c.bad;
        EXPECT_EQ(r.err, c.message) << c.bad;
    }
}

// A 0 beside a given size, or in fit mode on a terminal wider than tall,
// gives an empty picture; on a terminal at least as tall as wide the
// terminal's width takes the place of a 0 width.
TEST(Pipeline, ZeroSizedOutputs)
{
    TempDir dir;
    const std::string image = dir.write("white.jpg", gray_jpeg(8, 8, 255));
    // The wide terminal has no size variables, so the size comes from the vt100 description,
    // 80x24, and the empty picture gets 23 lines. The tall one is set to 10 columns by 20 lines; a
    // square image 10 wide then needs 10 / 2 = 5 lines.
    const std::map<std::string, std::optional<std::string>> none, wide = {{"TERM", "vt100"}},
                                                                  tall = {{"TERM", "vt100"}, {"COLUMNS", "10"}, {"LINES", "20"}};
    // With a border an empty picture still has its frame: 0 columns leave "++" and "||", 0 rows
    // leave just the top and bottom lines.
    const struct {
        std::vector<std::string> options;
        std::map<std::string, std::optional<std::string>> terminal;
        int status;
        std::string expected, err;
    } cases[] = {
        {{"--width=0", "--height=5"}, none, 0, "\n\n\n\n\n", ""},
        {{"--width=0", "--height=5", "-b"}, none, 0, "++\n||\n||\n||\n||\n||\n++\n", ""},
        {{"--width=5", "--height=0"}, none, 0, "", ""},
        {{"--width=5", "--height=0", "-b"}, none, 0, "+-----+\n+-----+\n", ""},
        {{"--width=0"}, wide, 0, std::string(23, '\n'), ""},
        {{"--height=0"}, wide, 1, "", "Invalid width or height specified\n"},
        {{"--width=0"}, tall, 0, "MMMMMMMMMM\nMMMMMMMMMM\nMMMMMMMMMM\nMMMMMMMMMM\nMMMMMMMMMM\n", ""},
        {{"--height=0"}, tall, 0, "", ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.options;
        args.push_back(image);
        // Built anew for each case, so one case's terminal variables do not reach the next.
        RunOptions options = without_terminal();
        for (const auto& [name, value] : c.terminal)
            options.env[name] = value;
        const RunResult r = exec_grix(args, options);
        // The terminal is part of the label because the same options appear under both terminals
        // with different results.
        const std::string what = testing::PrintToString(c.options) + testing::PrintToString(c.terminal);
        EXPECT_EQ(r.status, c.status) << what << ": " << r.err;
        EXPECT_EQ(r.out, c.expected) << what;
        EXPECT_EQ(r.err, c.err) << what;
    }
}

TEST(Pipeline, SizesWithoutMemoryEndTheRun)
{
    TempDir dir;
    const std::string square = dir.write("white.jpg", gray_jpeg(8, 8, 255));
    const std::string wide = dir.write("wide.jpg", gray_jpeg(1000, 1, 255));
    // 2147483647 is the largest 32-bit int. In the last case only the height is given, and the
    // fitted width would be 4000000000.
    const struct {
        std::vector<std::string> args;
    } cases[] = {
        {{"--width=-1", "--height=5", square}},
        {{"--width=5", "--height=-1", square}},
        {{"--max-memory=0", "--width=2147483647", "--height=2147483647", square}},
        // 2 x 2000000 x 1000 does not fit an int.
        {{"--height=2000000", wide}},
    };
    for (const auto& c : cases) {
        const RunResult r = exec_grix(c.args, without_terminal());
        EXPECT_EQ(r.status, 1) << testing::PrintToString(c.args);
        // The run must fail before any part of a picture is written.
        EXPECT_EQ(r.out, "") << testing::PrintToString(c.args);
        EXPECT_EQ(r.err, "Not enough memory for given output dimension\n") << testing::PrintToString(c.args);
    }
}

}  // namespace
