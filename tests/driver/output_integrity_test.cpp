// What reaches the output file when something goes wrong.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/grix_binary.h"
#include "support/jpeg_edit.h"
#include "support/jpeg_fixture.h"
#include "support/xhtml_expected.h"

namespace {

// Runs the grix binary with inputs or limits that make it fail, then compares the output file, the
// messages and in places the exit status with exact expectations. The cases cover a bad image in
// the middle of a run, a command line that ends before any picture is made, and a write cut short
// by a file-size limit. Each test gets its own directory, and the cases within a test reuse one
// output path.
class OutputIntegrity : public ::testing::Test {
protected:
    // Must stay the first member: the initializers of the two paths below call it, and members are
    // initialized in declaration order.
    TempDir dir;
    const std::string white = dir.write("white.jpg", gray_jpeg(4, 4, 255));
    const std::string output = dir.file("out.html");
};

TEST_F(OutputIntegrity, EarlierImagesStayCompleteInTheFile)
{
    // One white picture at 2x1. The file must hold two of these, for the sources ahead of the bad
    // one; a third would mean the run went on to the last source.
    const std::string document = xhtml_default_prologue + "MM\n" + xhtml_epilogue;
    const Bytes jpeg = gray_jpeg(4, 4, 255);
    const struct {
        const char* name;
        Bytes bad;
        const char* message;
    } cases[] = {
        {"text", Bytes{'h', 'i'}, "Not a JPEG file: starts with 0x68 0x69\n"},
        {"header cut", Bytes(jpeg.begin(), jpeg.begin() + 100), "Premature end of JPEG file\nInvalid JPEG file structure: missing SOS marker\n"},
    };
    for (const auto& c : cases) {
        const std::string bad = dir.write("bad.jpg", c.bad);
        const RunResult r =
            exec_grix({"--size=2x1", "--html", "--output=" + output, white, white, bad, white}, without_terminal());
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_EQ(r.err, c.message) << c.name;
        EXPECT_EQ(read_file(output), document + document) << c.name;
    }
}

// The parser's checks come before the output file is opened.
TEST_F(OutputIntegrity, RejectedCommandLineLeavesTheFileAlone)
{
    // The empty entry leaves --output alone with no image. Exit status is not checked, as -h and
    // -V are in the list too.
    const std::vector<std::vector<std::string>> rejected = {
        {"--bogus", white},
        {"--size=0x0", white},
        {"--chars=x", white},
        {"--red=0.5", white},
        {"--chars=" + std::string(257, 'x'), white},
        {},
        {"-h", white},
        {"-V", white},
    };
    for (const auto& options : rejected) {
        // Written afresh each time, so damage from one command line cannot show up under the next.
        dir.write("out.html", std::string("precious"));
        std::vector<std::string> args = {"--output=" + output};
        args.insert(args.end(), options.begin(), options.end());
        const RunResult r = exec_grix(args, without_terminal());
        EXPECT_NE(r.err, "") << testing::PrintToString(options);
        EXPECT_EQ(read_file(output), "precious") << testing::PrintToString(options);
    }
}

// A file-size limit shows as a failed write, as a full disk does, not as
// death by SIGXFSZ; the pictures before the one that crosses it stay whole.
TEST_F(OutputIntegrity, FileSizeLimitIsAWriteFailure)
{
    const std::string big = dir.write("big.jpg", gray_jpeg(64, 64, 255));
    const std::string file = dir.file("out.txt");
    const struct {
        const char* target;
        const char* named;
    } cases[] = {
        {" --output=\"$2\"", "$2"},
        {" > \"$2\"", "-"},
    };
    for (const auto& c : cases) {
        // 4 blocks of 512 bytes: two 40x20 pictures fit, the third does not.
        const std::string script = std::string("ulimit -f 4; exec \"$0\" --width=40 \"$1\" \"$1\" \"$1\" \"$1\" \"$1\"") + c.target;
        // The shell takes the words after the script as $0, $1 and $2. With exec grix replaces the
        // shell, so the signal and status are its own.
        const RunResult r = run_process({"/bin/sh", "-c", script, GRIX_BINARY, big, file}, without_terminal());
        const std::string named = std::string(c.named) == "-" ? "-" : file;
        EXPECT_EQ(r.signal, 0) << c.target;
        EXPECT_EQ(r.status, 1) << c.target;
        EXPECT_EQ(r.err, "Could not write to '" + named + "': File too large\n") << c.target;
        const std::string written = read_file(file);
        // A picture is 20 lines of 41 bytes, 820 in all. Two take 1640, so the limit of 2048
        // leaves 408 bytes of the third.
        EXPECT_EQ(written.size(), 2048u) << c.target;
        EXPECT_TRUE(is_picture(written.substr(0, 2 * 41 * 20), 40, 40)) << c.target;
    }
}

}  // namespace
