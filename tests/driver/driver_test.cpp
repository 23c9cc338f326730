// The walk over the arguments and the output stream, run as a user would.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "support/grix_binary.h"
#include "support/jpeg_fixture.h"

namespace {

// Runs grix from a shell, for a working directory or a redirection;
// the script calls it as "$0" "$@".
RunResult run_in_shell(const std::string& script, const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {"/bin/sh", "-c", script, GRIX_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv, without_terminal());
}

class Driver : public ::testing::Test {
protected:
    TempDir dir;
    // 4x4 white: "MM\n" at --size=2x1.
    const std::string white = dir.write("white.jpg", gray_jpeg(4, 4, 255));
    // 4x4 black: "  \n" at --size=2x1.
    const std::string black = dir.write("black.jpg", solid_jpeg(4, 4, 0, 0, 0));
};

TEST_F(Driver, ImagesInArgumentOrderWithOptionsAnywhere)
{
    const RunResult r = exec_grix({white, "--size=2x1", black, "-b"}, without_terminal());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "+--+\n|MM|\n+--+\n+--+\n|  |\n+--+\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(Driver, EachImageIsSizedFromTheCommandLine)
{
    const std::string photo = dir.write("photo.jpg", gray_jpeg(640, 480, 255));
    const std::string letterbox = dir.write("letterbox.jpg", gray_jpeg(640, 100, 255));
    // Sizing grows these to 1000 columns and to 250 lines.
    const std::string row = dir.write("row.jpg", gray_jpeg(1000, 1, 255));
    const std::string column = dir.write("column.jpg", gray_jpeg(1, 1000, 255));
    const struct {
        std::vector<std::string> args;
        std::vector<std::pair<int, int>> sizes;
    } cases[] = {
        {{"--width=80", photo, letterbox, photo}, {{80, 30}, {80, 6}, {80, 30}}},
        {{"--width=80", row, photo}, {{1000, 1}, {80, 30}}},
        {{"--height=24", column, photo}, {{1, 250}, {64, 24}}},
    };
    for (const auto& c : cases) {
        const RunResult r = exec_grix(c.args, without_terminal());
        EXPECT_EQ(r.status, 0) << r.err;
        std::string expected;
        for (const auto& [columns, rows] : c.sizes)
            for (int i = 0; i < rows; ++i)
                expected += std::string(static_cast<std::size_t>(columns), 'M') + "\n";
        EXPECT_EQ(r.out, expected) << testing::PrintToString(c.args);
    }
}

TEST_F(Driver, StandardInput)
{
    RunOptions options = without_terminal();
    options.input = read_file(white);
    RunResult r = exec_grix({"--size=2x1", "-v", "-"}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "MM\n");
    EXPECT_EQ(r.err.find("File:"), std::string::npos) << r.err;

    // The second read finds the stream used up.
    r = exec_grix({"--size=2x1", "-", "-"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "MM\n");
    EXPECT_EQ(r.err, "Empty input file\n");
}

// Photo-like images that span several blocks of the input and end inside one.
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

class StandardInputImages : public ::testing::Test {
protected:
    TempDir dir;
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

TEST_F(Driver, MissingInputStopsTheRun)
{
    const std::string missing = dir.file("missing.jpg");
    const struct {
        std::vector<std::string> args;
        std::string out, err;
    } cases[] = {
        {{"--size=2x1", white, missing, black}, "MM\n", "Can't open " + missing + "\n"},
        {{"-v", "--size=2x1", missing}, "", "Can't open " + missing + "\n"},
        {{"--size=2x1", "", white}, "", "Can't open \n"},
    };
    for (const auto& c : cases) {
        const RunResult r = exec_grix(c.args, without_terminal());
        EXPECT_EQ(r.status, 1) << testing::PrintToString(c.args);
        EXPECT_EQ(r.out, c.out) << testing::PrintToString(c.args);
        EXPECT_EQ(r.err, c.err) << testing::PrintToString(c.args);
    }
}

TEST_F(Driver, OutputFileHoldsTheFramedImages)
{
    const std::string output = dir.file("out.txt");
    dir.write("out.txt", std::string("old contents that must go\n"));
    const RunResult r = exec_grix({"-b", "--size=2x1", "--output=" + output, white, black}, without_terminal());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(output), "+--+\n|MM|\n+--+\n+--+\n|  |\n+--+\n");
}

TEST_F(Driver, DashOutputIsStandardOutputOtherNamesAreFiles)
{
    dir.write("-", std::string("keep\n"));
    const RunResult r = run_in_shell("cd \"$1\" && shift && exec \"$0\" \"$@\"",
                                     {dir.path(), "--size=2x1", "--output=-", "white.jpg"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "MM\n");
    EXPECT_EQ(read_file(dir.file("-")), "keep\n");

    for (const char* name : {"--", "-x"}) {
        const RunResult f = run_in_shell("cd \"$1\" && shift && exec \"$0\" \"$@\"",
                                         {dir.path(), "--size=2x1", std::string("--output=") + name, "white.jpg"});
        EXPECT_EQ(f.status, 0) << name << ": " << f.err;
        EXPECT_EQ(f.out, "") << name;
        EXPECT_EQ(read_file(dir.file(name)), "MM\n") << name;
    }
}

TEST_F(Driver, OutputThatCannotBeOpened)
{
    const std::string output = dir.file("no-such-dir/out.txt");
    const RunResult r = exec_grix({"--size=2x1", "--output=" + output, white}, without_terminal());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Could not open '" + output + "' for writing.\n");
}

// Plain rows (here inverted) go out through the stream, 24-bit colour
// lines by the descriptor: a fault of either is reported alike.
TEST_F(Driver, WriteFailuresAreReported)
{
    for (const std::string colors : {"--invert", "--colors=truecolor"}) {
        RunResult r = exec_grix({"--size=2x1", colors, "--output=/dev/full", white}, without_terminal());
        EXPECT_EQ(r.status, 1) << colors;
        EXPECT_EQ(r.err, "Could not write to '/dev/full': No space left on device\n") << colors;

        r = run_in_shell("exec \"$0\" \"$@\" >/dev/full", {"--size=2x1", colors, white});
        EXPECT_EQ(r.status, 1) << colors;
        EXPECT_EQ(r.err, "Could not write to '-': No space left on device\n") << colors;

        RunOptions closed = without_terminal();
        closed.close_stdout = true;
        r = exec_grix({"--size=2x1", colors, white}, closed);
        EXPECT_EQ(r.status, 1) << colors;
        EXPECT_EQ(r.err, "Could not write to '-': Bad file descriptor\n") << colors;

        // Far more than a pipe holds, so grix is still writing when the
        // reader goes; the shell reports death by SIGPIPE as 128 + 13.
        r = run_in_shell("{ \"$0\" \"$@\"; echo $? >&2; } | head -c 1 >/dev/null",
                         {"--size=5000x100", colors, white});
        EXPECT_EQ(r.err, "141\n") << colors;
    }
}

// A closed standard descriptor must not become the output file: the
// report, the progress bar and libjpeg's warnings would land in it.
TEST_F(Driver, ClosedStandardStreamsNeverBecomeTheOutput)
{
    const std::string out = dir.file("out.txt");
    const std::string cut = dir.write("cut.jpg", read_file(white).substr(0, read_file(white).size() - 2));
    for (const char* closing : {"2>&-", "<&- 2>&-", ">&- 2>&-", "<&- >&-"}) {
        const RunResult r = run_in_shell(std::string("exec \"$0\" \"$@\" ") + closing,
                                         {"-v", "--size=2x1", "--output=" + out, white, cut});
        EXPECT_EQ(r.status, 0) << closing;
        EXPECT_EQ(read_file(out), "MM\nMM\n") << closing;
    }
}

TEST_F(Driver, RefusesToOverwriteAnInput)
{
    const std::string original = read_file(white);
    const std::string alias = dir.file("alias.jpg");
    ASSERT_EQ(link(white.c_str(), alias.c_str()), 0);
    const struct {
        std::string output;
        std::vector<std::string> sources;
        std::string named;
    } cases[] = {
        {white, {white}, white},
        {white, {black, white}, white},
        // The same file under another name.
        {alias, {black, white}, white},
        {dir.path() + "/./white.jpg", {white}, white},
        // A file:// URL reads the file too, whichever way it is written.
        {white, {"file://" + white}, "file://" + white},
        {white, {black, "file://localhost" + white}, "file://localhost" + white},
        {alias, {"file://LocalHost" + white + "?v=1#top"}, "file://LocalHost" + white + "?v=1#top"},
        {white, {"file://127.0.0.1" + dir.path() + "/no-such-dir/../%77hite%2Ejpg"},
         "file://127.0.0.1" + dir.path() + "/no-such-dir/../%77hite%2Ejpg"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--size=2x1", "--output=" + c.output};
        args.insert(args.end(), c.sources.begin(), c.sources.end());
        const RunResult r = exec_grix(args, without_terminal());
        EXPECT_EQ(r.status, 1) << testing::PrintToString(args);
        EXPECT_EQ(r.out, "") << testing::PrintToString(args);
        EXPECT_EQ(r.err, "Refusing to overwrite input file '" + c.named + "'.\n") << testing::PrintToString(args);
        EXPECT_EQ(read_file(white), original) << testing::PrintToString(args);
    }

    const RunResult r = run_in_shell("f=$1; shift; exec \"$0\" \"$@\" <\"$f\"",
                                     {white, "--size=2x1", "--output=" + alias, "-"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Refusing to overwrite input file '-'.\n");
    EXPECT_EQ(read_file(white), original);
}

// Only a regular file can be destroyed by writing it: a directory named as
// both the output and a source cannot be opened for writing, and that is
// what grix says.
TEST_F(Driver, DirectoryAsOutputAndSourceCannotBeWritten)
{
    const RunResult r = exec_grix({"--size=2x1", "--output=" + dir.path(), dir.path()}, without_terminal());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Could not open '" + dir.path() + "' for writing.\n");
}

// Every hex digit, in either case and on either side of an escape, names
// the file in a file:// URL: each of these is the output file itself.
TEST_F(Driver, EveryPercentEscapeOfAFileUrlIsDecoded)
{
    const std::string original = read_file(white);
    for (const char digit : std::string("0123456789abcdefABCDEF"))
        for (const std::string& escape : {std::string("%6") + digit, std::string("%") + digit + "1"}) {
            const char decoded = static_cast<char>(std::stoi(escape.substr(1), nullptr, 16));
            const std::string output = dir.write(std::string("img") + decoded + ".jpg", original);
            const std::string url = "file://" + dir.path() + "/img" + escape + ".jpg";
            const RunResult r = exec_grix({"--size=2x1", "--output=" + output, url}, without_terminal());
            EXPECT_EQ(r.status, 1) << escape;
            EXPECT_EQ(r.err, "Refusing to overwrite input file '" + url + "'.\n") << escape;
            EXPECT_EQ(read_file(output), original) << escape;
        }
}

}  // namespace
