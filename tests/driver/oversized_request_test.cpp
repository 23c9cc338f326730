// Requests far beyond any sensible picture: a clear message or a sound
// picture, never arithmetic gone wrong (the sanitizer build checks that).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/grix_binary.h"
#include "support/jpeg_fixture.h"

namespace {

class OversizedRequest : public ::testing::Test {
protected:
    TempDir dir;
    const std::string white = dir.write("white.jpg", gray_jpeg(8, 8, 255));
};

// 100000 x 100000 cells would need 40 GB. The memory cap refuses such a
// grid before it exists; with the cap lifted, the machine's memory still
// does, and sizes whose arithmetic would overflow are refused either way.
TEST_F(OversizedRequest, GridsBeyondMemoryAreRefused)
{
    const std::string capped = "MiB of memory to decode, more than the 1024 MiB allowed; --max-memory=MIB raises the limit.\n";
    const std::string beyond_machine = "Not enough memory for given output dimension\n";
    const struct {
        std::string option;
        bool capped;  // the cap's message, or the machine's, under the default cap
    } cases[] = {
        {"--size=100000x100000", true},
        {"--width=2147483647", true},
        {"--height=2147483647", false},  // its width does not fit an int
        {"--size=2147483647x1", true},
    };
    for (const auto& c : cases) {
        for (const bool lifted : {false, true}) {
            std::vector<std::string> args = {c.option, white};
            if (lifted)
                args.insert(args.begin(), "--max-memory=0");
            const RunResult r = exec_grix(args, without_terminal());
            EXPECT_EQ(r.status, 1) << command_line(args);
            EXPECT_EQ(r.out, "") << command_line(args);
            if (lifted || !c.capped) {
                EXPECT_EQ(r.err, beyond_machine) << command_line(args);
            } else {
                EXPECT_TRUE(r.err.starts_with("Image of 8x8 pixels needs ")) << r.err;
                EXPECT_TRUE(r.err.ends_with(capped)) << r.err;
            }
        }
    }
}

// Under a limit of 600 MB of address space a grid of 5000000 cells fits,
// but some renderers' line buffers (up to 68 bytes a cell) do not: the run
// ends with the memory message and nothing of the picture, never a signal.
TEST_F(OversizedRequest, RenderersOutOfMemoryEndWithTheMessage)
{
#ifdef GRIX_SANITIZED
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit";
#endif
    const struct {
        std::vector<std::string> options;
        std::size_t bytes;  // of a complete picture; 0: must fail
    } cases[] = {
        {{"--html", "--colors"}, 0},
        {{"--html", "--colors", "--fill"}, 0},
        {{"--html-raw", "--colors", "--fill"}, 0},
        {{"--colors"}, 45000001},
        {{"--html"}, 5000497},
        {{}, 5000001},
        // Half blocks keep two cells of colours a character; braille eight
        // cells of brightness and three bytes a character.
        {{"--symbols=half", "--colors=truecolor"}, 0},
        {{"--symbols=braille", "--dither"}, 15000001},
    };
    for (const auto& c : cases) {
        // The cap lifted, as it would refuse the biggest line buffers itself.
        std::vector<std::string> argv = {"/bin/sh", "-c", "ulimit -v 600000 && exec \"$0\" \"$@\"", GRIX_BINARY,
                                         "--max-memory=0", "--size=5000000x1"};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        argv.push_back(white);
        const RunResult r = run_process(argv, without_terminal());
        const std::string name = command_line(c.options);
        EXPECT_EQ(r.signal, 0) << name;
        if (c.bytes == 0 || r.status != 0) {
            EXPECT_EQ(r.status, 1) << name;
            EXPECT_EQ(r.out, "") << name;
            EXPECT_EQ(r.err, "Not enough memory for given output dimension\n") << name;
        } else {
            EXPECT_EQ(r.out.size(), c.bytes) << name;
        }
    }
}

TEST_F(OversizedRequest, ExtremeButValidOptionsGiveSoundOutput)
{
    const std::string red = dir.write("red.jpg", solid_jpeg(8, 8, 255, 0, 0));
    const std::string green = dir.write("green.jpg", solid_jpeg(8, 8, 0, 255, 0));
    const std::string full_palette = std::string(255, '.') + "Z";
    const std::string huge_weights[] = {"--red=1e30", "--green=-1e30", "--blue=1"};
    const struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"--size=3x1", "--chars=" + full_palette, white}, "ZZZ\n"},
        {{"--size=3x1", "--chars=" + full_palette, "--background=light", white}, "...\n"},
        // Intensities of +-1e30 stay at the palette's ends; JPEG turns the
        // solid colours into (254, 0, 0) and (0, 255, 1).
        {{"--size=2x1", huge_weights[0], huge_weights[1], huge_weights[2], red, green, white}, "MM\n  \nMM\n"},
        {{"--size=1x1", "--html-raw", "--colors", huge_weights[0], huge_weights[1], huge_weights[2], red, green},
         "<span style='color:#fe0000;'>M</span><br/><span style='color:#00ff01;'>&nbsp;</span><br/>"},
        {{"--size=1x1", "--colors", huge_weights[0], huge_weights[1], huge_weights[2], red, green},
         "\x1b[31mM\x1b[0m\n\x1b[32m \x1b[0m\n"},
    };
    for (const auto& c : cases) {
        const RunResult r = exec_grix(c.args, without_terminal());
        EXPECT_EQ(r.status, 0) << testing::PrintToString(c.args) << ": " << r.err;
        EXPECT_EQ(r.err, "") << testing::PrintToString(c.args);
        EXPECT_EQ(r.out, c.out) << testing::PrintToString(c.args);
    }

    const RunResult r = exec_grix({"--size=1x1", "--html", "--html-fontsize=-5", white}, without_terminal());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("   font-size:-5pt;\n"), std::string::npos) << r.out;
}

}  // namespace
