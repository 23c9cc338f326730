// Every document grix writes must validate against the XHTML 1.0 Strict DTD.
// xmllint finds the DTD through the system XML catalog (w3c-sgml-lib), never
// over the network.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "support/grix_binary.h"
#include "support/jpeg_fixture.h"
#include "support/xhtml_expected.h"

namespace {

// --valid checks against the DTD that the document names, --nonet keeps the lookup local and
// --noout drops the parsed copy, so the result lies in the exit status and the messages on stderr.
RunResult validate(const std::string& xmllint, const std::string& file)
{
    return run_process({xmllint, "--noout", "--valid", "--nonet", file});
}

class XhtmlValidity : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An empty path stands for a missing program. Skipping in SetUp() keeps the test body from
        // running, so the tests can use the path without checking it.
        xmllint = find_program("xmllint").value_or("");
        if (xmllint.empty())
            GTEST_SKIP() << "xmllint is not installed";
    }

    std::string xmllint;
    TempDir dir;
};

TEST_F(XhtmlValidity, OutputOfMainOptionCombinations)
{
    const std::string photo = std::string(GRIX_SOURCE_DIR) + "/examples/grace_hopper.jpg";
    // The largest sample is (15 + 15) * 8 = 240, so the gradient never wraps in a byte.
    const std::string gray = dir.write("gray.jpg", encode_jpeg(16, 16, 1, [](int x, int y, unsigned char* p) {
        p[0] = static_cast<unsigned char>((x + y) * 8);
    }));
    const std::vector<std::vector<std::string>> combinations = {
        {"--html"},
        {"--html", "--colors"},
        {"--html", "--colors", "--fill"},
        {"--html", "--grayscale"},
        {"--html", "--grayscale", "--fill"},
        {"--html", "-b"},
        {"--html", "--colors", "--fill", "-b", "-x", "-y"},
        {"--html", "--chars= <&>\"'"},
        {"--html", "--colors", "--chars=<&> ;"},
        {"--html", "--html-title=Tom & Jerry <3> \"'"},
        {"--html", "--background=light", "--html-no-bold", "--html-fontsize=12"},
        // Characters beyond ISO-8859-1, as numeric character references.
        {"--html", "--chars= \u2591\u2592\u2593\u2588"},
        {"--html", "--colors", "--fill", "--chars=&\u2591<\u2592>\u2593 \u2588"},
        {"--html", "--symbols=half"},
        {"--html", "--symbols=half", "--colors", "-b"},
        {"--html", "--symbols=half", "--grayscale", "--dither"},
        {"--html", "--symbols=braille", "--dither", "-x"},
        {"--html", "--symbols=braille", "--colors", "--fill", "-b", "-y"},
    };
    // Counts across both loops, so 18 option sets times 2 pictures write out0.html to out35.html
    // and no run overwrites another's file.
    int index = 0;
    for (const auto& options : combinations) {
        for (const std::string& source : {photo, gray}) {
            const std::string file = dir.file("out" + std::to_string(index++) + ".html");
            std::vector<std::string> args = options;
            args.insert(args.end(), {"--size=48x20", "--output=" + file, source});
            const RunResult run = exec_grix(args, without_terminal());
            // A failed run ends the test, since validating its file would prove nothing. The
            // checks below are EXPECTs, so one invalid document doesn't hide the next.
            ASSERT_EQ(run.status, 0) << command_line(args) << run.err;
            const RunResult check = validate(xmllint, file);
            EXPECT_EQ(check.status, 0) << command_line(args) << "\n" << check.err;
            // Catches warnings that leave the exit status at 0.
            EXPECT_EQ(check.err, "") << command_line(args);
        }
    }
}

// Shows that the check above really reads the DTD: block content inside
// the preformatted block is refused.
TEST_F(XhtmlValidity, InvalidDocumentIsRefused)
{
    // The document is well formed and breaks only the DTD, so a parser that skipped validation
    // would accept it.
    const std::string file =
        dir.write("invalid.html", xhtml_default_prologue + "<div>x</div>\n" + xhtml_epilogue);
    const RunResult check = validate(xmllint, file);
    EXPECT_NE(check.status, 0) << check.err;
    // xmllint also exits with an error for files it cannot read or parse, so the message must show
    // that validation was what failed.
    EXPECT_NE(check.err.find("validity error"), std::string::npos) << check.err;
}

}  // namespace
