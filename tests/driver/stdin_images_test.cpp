// Several images one after another on standard input, each "-" converting
// the next.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/grix_binary.h"
#include "support/jpeg_fixture.h"

namespace {

Bytes detailed(int width, int height, int components, bool progressive)
{
    JpegOptions options;
    options.quality = 90;
    options.progressive = progressive;
    return encode_jpeg(
        width, height, components,
        [components](int x, int y, unsigned char* p) {
            for (int c = 0; c < components; ++c)
                p[c] = static_cast<unsigned char>((x * 29 + y * 17 + c * 80 + (x * y) % 31) & 0xff);
        },
        options);
}

// The script runs grix as "$0"; the files follow as "$1", "$2", ...
RunResult run_in_shell(const std::string& script, const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {"/bin/sh", "-c", script, GRIX_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv, without_terminal());
}

class StandardInputImages : public ::testing::Test {
protected:
    TempDir dir;
    // Each spans blocks of the input and ends inside one.
    const std::string baseline = dir.write("baseline.jpg", detailed(240, 160, 3, false));
    const std::string progressive = dir.write("progressive.jpg", detailed(100, 180, 3, true));
    const std::string gray = dir.write("gray.jpg", detailed(200, 60, 1, false));
};

// Through a pipe, in whatever pieces it delivers, each "-" gives the
// picture that the image's own file gives, also with another source
// between two of them.
TEST_F(StandardInputImages, EachDashConvertsTheNextImage)
{
    const struct {
        std::string script;
        std::vector<std::string> files, options, same_as;
    } cases[] = {
        {"cat \"$1\" \"$2\" | \"$0\" --width=30 - -", {baseline, progressive}, {"--width=30"}, {baseline, progressive}},
        {"cat \"$1\" \"$2\" \"$3\" | \"$0\" --colors=truecolor --width=25 - - -",
         {progressive, gray, baseline},
         {"--colors=truecolor", "--width=25"},
         {progressive, gray, baseline}},
        // The first image arrives in two pieces, the second after a pause.
        {"{ head -c 3000 \"$1\"; sleep 0.2; tail -c +3001 \"$1\"; sleep 0.2; cat \"$2\"; } | \"$0\" --width=40 - -",
         {gray, baseline},
         {"--width=40"},
         {gray, baseline}},
        {"cat \"$1\" \"$2\" | \"$0\" --width=30 - \"$3\" -", {baseline, gray, progressive}, {"--width=30"}, {baseline, progressive, gray}},
    };
    for (const auto& c : cases) {
        const RunResult r = run_in_shell(c.script, c.files);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), c.same_as.begin(), c.same_as.end());
        const RunResult files = exec_grix(args, without_terminal());
        ASSERT_EQ(files.status, 0) << files.err;
        EXPECT_EQ(r.status, 0) << c.script << ": " << r.err;
        EXPECT_EQ(r.out, files.out) << c.script;
        EXPECT_EQ(r.err, "") << c.script;
    }
}

// What follows an image is what the next "-" reads: garbage there is
// reported as the start of a file that is not a JPEG, and an image alone
// leaves nothing for a second "-".
TEST_F(StandardInputImages, TheNextDashReportsWhatFollowsTheImage)
{
    const RunResult first = exec_grix({"--width=30", baseline}, without_terminal());
    ASSERT_EQ(first.status, 0) << first.err;
    const struct {
        std::string script, err;
    } cases[] = {
        {"{ cat \"$1\"; printf garbage; cat \"$1\"; } | \"$0\" --width=30 - -",
         "Not a JPEG file: starts with 0x67 0x61\n"},
        {"cat \"$1\" | \"$0\" --width=30 - -", "Empty input file\n"},
    };
    for (const auto& c : cases) {
        const RunResult r = run_in_shell(c.script, {baseline});
        EXPECT_EQ(r.status, 1) << c.script;
        EXPECT_EQ(r.out, first.out) << c.script;
        EXPECT_EQ(r.err, c.err) << c.script;
    }
}

}  // namespace
