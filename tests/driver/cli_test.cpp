/*
 * Runs the grix binary once for each row of a table and compares its exit status, standard output
 * and standard error exactly with what the row expects. The rows cover rejected options, terminal
 * lookup, help and version requests, and small conversions of one white JPEG. Each run starts from
 * an environment without a terminal, to which a row can add a TERM value or image bytes on
 * standard input.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/grix_binary.h"
#include "support/help_text.h"
#include "support/jpeg_fixture.h"

namespace {

constexpr char image[] = "@IMAGE@";  // replaced by the path of a white JPEG

// Appends the text once per round, so "ab" with 3 gives "ababab"; zero or a negative count gives
// an empty string.
std::string repeated(const std::string& text, int times)
{
    std::string all;
    for (int i = 0; i < times; ++i)
        all += text;
    return all;
}

// The table fills these fields by position, so a reordered or inserted member changes what every
// row means.
struct CliCase {
    std::string what;
    std::vector<std::string> args;
    // An empty optional differs from an empty string, which would set TERM to nothing.
    std::optional<std::string> term;  // none: TERM unset
    bool image_on_stdin;
    int status;
    std::string out;
    std::string err;
};

TEST(CommandLine, MessagesStatusesAndStreams)
{
    TempDir dir;
    const Bytes white = solid_jpeg(8, 8, 255, 255, 255);
    const std::string path = dir.write("white.jpg", white);
    const std::string help = expected_help();
    // Four columns by two lines: the square image at --width=4 also comes out two lines high, so
    // both ways of sizing share this text.
    const std::string picture = "MMMM\nMMMM\n";

    // Help and version texts are expected in the last field, standard error, even where the status
    // is 0; standard output then stays empty.
    const std::vector<CliCase> cases = {
        {"no arguments", {}, {}, false, 1, "", "No files specified.\n\n" + help},
        {"options only", {"-v"}, {}, false, 1, "", "No files specified.\n\n" + help},
        {"unknown option", {"--bogus", image}, {}, false, 1, "", "Unknown option --bogus\n\n" + help},
        {"double dash", {"--", image}, {}, false, 1, "", "Unknown option --\n\n" + help},
        {"value in the next argument", {"--width", "80", image}, {}, false, 1, "", "Unknown option --width\n\n" + help},
        {"palette too long", {"--chars=" + std::string(257, 'x'), image}, {}, false, 1, "",
         "Too many ascii characters specified (max 256)\n"},
        {"palette too short", {"--chars=a", "--size=4x2", image}, {}, false, 1, "",
         "You must specify at least two characters in --chars.\n"},
        {"negative width", {"--width=-5", image}, {}, false, 1, "", "Invalid width or height specified\n"},
        {"weights", {"--red=0.3", "--green=0.59", "--blue=0.11", "--size=4x2", image}, {}, false, 1, "",
         "Weights RED + GREEN + BLUE must equal 1.0\n"},
        {"empty output name", {"--output=", "--size=4x2", image}, {}, false, 1, "", "Empty output filename.\n"},
        {"TERM unset", {image}, {}, false, 1, "", "Environment variable TERM not set.\n"},
        {"unknown terminal", {image}, "grix-no-such-terminal", false, 1, "",
         "Terminal type 'grix-no-such-terminal' not recognized.\n"},
        // The termcap library is loaded only for this: 80 x 24, a line kept
        // free, the square image fitted to 23 lines.
        {"size from the terminal", {image}, "vt100", false, 0, repeated("MMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMM\n", 23), ""},
        {"empty argument is a source", {""}, {}, false, 1, "", "Environment variable TERM not set.\n"},
        {"-h", {"-h"}, {}, false, 0, "", help},
        {"--help", {"--help"}, {}, false, 0, "", help},
        {"-V", {"-V"}, {}, false, 0, "", expected_version()},
        {"--version", {"--version"}, {}, false, 0, "", expected_version()},
        {"-V before a file converts nothing", {"-V", "--size=4x2", image}, {}, false, 0, "", expected_version()},
        {"-h after a file", {"--size=4x2", image, "-h"}, {}, false, 0, "", help},
        {"arguments after -h are never read", {"-h", "--bogus"}, {}, false, 0, "", help},
        {"unknown option before -h", {"--bogus", "-h"}, {}, false, 1, "", "Unknown option --bogus\n\n" + help},
        {"- reads standard input", {"--size=4x2", "-"}, {}, true, 0, picture, ""},
        {"a given width needs no terminal", {"--width=4", image}, {}, false, 0, picture, ""},
        {"--html-fill warns each time", {"--html-fill", "--size=4x2", "--html-fill", image}, {}, false, 0, picture,
         "warning: --html-fill has changed to --fill\nwarning: --html-fill has changed to --fill\n"},
    };
    for (const CliCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The rows are const, so the placeholder is replaced in a copy.
        std::vector<std::string> args = c.args;
        for (std::string& a : args) {
            // Only an argument that is the placeholder as a whole is replaced; options such as
            // "--size=4x2" pass unchanged.
            if (a == image)
                a = path;
        }
        // Built anew for each row, so that neither TERM nor input carries over to the next.
        RunOptions options = without_terminal();
        if (c.term)
            options.env["TERM"] = *c.term;
        if (c.image_on_stdin)
            options.input = std::string(white.begin(), white.end());
        const RunResult r = exec_grix(args, options);
        // EXPECT rather than ASSERT lets the remaining streams and rows be checked after a
        // mismatch.
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

}  // namespace
