// What reaches the output file when something goes wrong.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/grix_binary.h"
#include "support/jpeg_fixture.h"
#include "support/xhtml_expected.h"

namespace {

class OutputIntegrity : public ::testing::Test {
protected:
    TempDir dir;
    const std::string white = dir.write("white.jpg", gray_jpeg(4, 4, 255));
    const std::string output = dir.file("out.html");
};

TEST_F(OutputIntegrity, EarlierImagesStayCompleteInTheFile)
{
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
        dir.write("out.html", std::string("precious"));
        std::vector<std::string> args = {"--output=" + output};
        args.insert(args.end(), options.begin(), options.end());
        const RunResult r = exec_grix(args, without_terminal());
        EXPECT_NE(r.err, "") << testing::PrintToString(options);
        EXPECT_EQ(read_file(output), "precious") << testing::PrintToString(options);
    }
}

}  // namespace
