// --fast-decode lets libjpeg decode at a smaller scale: the picture keeps
// its size, flat areas keep their characters, and the scale is the smallest
// at which every cell still spans 4x4 decoded pixels.
#include <gtest/gtest.h>

#include <string>

#include "support/grix_binary.h"
#include "support/jpeg_fixture.h"

namespace {

// Compares runs with and without --fast-decode on a flat image and on a ramp, then reads the
// decoded size from the -v report to pin down which scale was chosen. The flat image must give
// identical output, while the ramp is held only to the same shape. Lines are counted by their line
// feeds, so text after the last one would not count.
int line_count(const std::string& text)
{
    int lines = 0;
    for (char c : text)
        lines += c == '\n';
    return lines;
}

}  // namespace

TEST(FastDecode, SameSizeAndSameFlatAreas)
{
    TempDir dir;
    const std::string flat = dir.write("flat.jpg", solid_jpeg(800, 600, 200, 40, 40));
    const std::string ramp = dir.write("ramp.jpg", encode_jpeg(800, 600, 3, [](int x, int y, unsigned char* p) {
        // Dividing by 799, the last column, makes the ramp reach exactly 255 at the right edge;
        // column 400 gives 127.
        p[0] = static_cast<unsigned char>(x * 255 / 799);
        p[1] = static_cast<unsigned char>(y * 255 / 599);
        p[2] = 128;
    }));
    const struct {
        std::vector<std::string> options;
    } cases[] = {
        {{"--size=80x24"}},
        {{"--width=50"}},
        {{"--size=30x20", "--colors"}},
        {{"--size=30x20", "--html", "--colors", "--fill"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> exact = c.options;
        std::vector<std::string> fast = c.options;
        fast.push_back("--fast-decode");
        // Taken before the file is added, so the label holds just the options; the search for
        // --colors below relies on that.
        const std::string label = command_line(c.options);

        exact.push_back(flat);
        fast.push_back(flat);
        const RunResult a = exec_grix(exact, without_terminal());
        const RunResult b = exec_grix(fast, without_terminal());
        // A failed run ends the whole test, as comparing its output would say nothing.
        ASSERT_EQ(a.status, 0) << label << a.err;
        ASSERT_EQ(b.status, 0) << label << b.err;
        EXPECT_EQ(b.out, a.out) << label << "on a flat image";

        // The image is the last argument in both lists, so replacing the back swaps the picture
        // and keeps the options.
        exact.back() = ramp;
        fast.back() = ramp;
        const RunResult r = exec_grix(exact, without_terminal());
        const RunResult s = exec_grix(fast, without_terminal());
        ASSERT_EQ(s.status, 0) << label << s.err;
        EXPECT_EQ(line_count(s.out), line_count(r.out)) << label << "on a ramp";
        // Colour codes vary with the colours; plain lines have a fixed length.
        if (label.find("--colors") == std::string::npos) {
            // With --size=80x24 both outputs are 24 lines of 80 characters and a line feed, 1944
            // bytes.
            EXPECT_EQ(s.out.size(), r.out.size()) << label << "on a ramp";
        }
    }
}

TEST(FastDecode, SmallestScaleThatKeepsFourPixelsPerCell)
{
    TempDir dir;
    // 640x480 divides evenly by 8, so the scaled sizes are exact: 80x60, 160x120, 320x240.
    const std::string photo = dir.write("gray.jpg", gray_jpeg(640, 480, 90));
    // The cases sit on both sides of each limit. At 40x30 the 1/4 scale gives exactly 4 * 40 = 160
    // and 4 * 30 = 120, which is enough; at 81x60 even 1/2 gives 320 < 324.
    const struct {
        std::string size;
        std::string decoded;  // as -v reports the source
    } cases[] = {
        {"--size=20x15", "Source width: 80\nSource height: 60\n"},  // 1/8: 80 >= 4 * 20, 60 >= 4 * 15
        {"--size=21x15", "Source width: 160\nSource height: 120\n"},  // 1/8 gives 80 < 84
        {"--size=40x30", "Source width: 160\nSource height: 120\n"},
        {"--size=40x31", "Source width: 320\nSource height: 240\n"},  // 1/4 gives 120 < 124
        {"--size=80x60", "Source width: 320\nSource height: 240\n"},
        {"--size=81x60", "Source width: 640\nSource height: 480\n"},  // no scale is enough
    };
    for (const auto& c : cases) {
        const RunResult r = exec_grix({"-v", "--fast-decode", c.size, photo}, without_terminal());
        ASSERT_EQ(r.status, 0) << c.size << r.err;
        EXPECT_NE(r.err.find(c.decoded), std::string::npos) << c.size << ": " << r.err;
    }
}
