/*
 * Checks the command-line parser by running whole argument lists through it and comparing what it
 * leaves in the global settings, or the exit code and exact stderr text when it refuses them. Most
 * tests walk a table of cases; those that parse in the test process and compare fields first put
 * the settings back to their initial values, since the parser changes the record in place.
 * Refusals end the process, so they run in a death-test child, whose changes to the settings do
 * not reach the parent. The last tests cover the lookup tables, the sizes worked out from the
 * terminal, and the initial values which the other expectations build on.
 */
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/command_line.h"
#include "config/settings.h"
#include "config_fixture.h"
#include "support/help_text.h"

using ::testing::ExitedWithCode;
using ::testing::Eq;

namespace {

using Words = std::vector<std::string>;

// Each word is quoted so that spaces inside an argument stay visible in a failure message:
// "--width= 80" and "-b" are shown as '--width= 80' '-b'.
std::string join(const Words& words)
{
    std::string s;
    for (const std::string& w : words) {
        if (!s.empty())
            s += ' ';
        s.append(1, '\'').append(w).append(1, '\'');
    }
    return s;
}

// What the parser leaves with no options on an 80 x 25 terminal.
Settings fitted_80x25()
{
    Settings s;
    // One of the 25 lines is left free, and the width stays 0 with derive_width at 1, to be worked
    // out from the height later. A border takes two more lines, which is why the border cases
    // expect 22.
    s.height = 24;
    s.derive_width = 1;
    s.derive_height = 0;
    s.term_columns = 80;
    s.term_lines = 25;
    return s;
}

// Expected state when a size given on the command line cancels the default fit mode: the terminal
// is not asked, so its columns and lines stay 0. The derive values are counters as well as flags.
// A width option adds one to derive_height, which starts at 1, so one --width ends at 2 and two
// end at 3; a height option adds one to derive_width, which starts at 0.
void sized_without_terminal(Settings& s, int32_t width, int32_t height, int32_t derive_width, int32_t derive_height)
{
    s.width = width;
    s.height = height;
    s.derive_width = derive_width;
    s.derive_height = derive_height;
    s.term_mode = TERM_NONE;
    s.term_columns = 0;
    s.term_lines = 0;
}

// The words leave out the file name, which check_cases appends. A plain function pointer is enough
// for the edit because the lambdas in the tables capture nothing.
struct OptionCase {
    Words words;
    void (*expect)(Settings&);  // applied to fitted_80x25()
};

// The expected record starts from the fitted state and takes only the edits of the case, so an
// option that also changes a field its case does not mention fails the comparison.
class ParseTest : public ConfigTest {
protected:
    // Runs the cases with TERM naming an 80 x 25 entry and compares every field.
    void check_cases(const std::vector<OptionCase>& cases)
    {
        for (const OptionCase& c : cases) {
            // Without this reset an option of one case would still be in force in the next, and
            // toggles and counters would start from the wrong value.
            settings = Settings{};
            setenv("TERM", "grix-80x25", 1);
            Words words = c.words;
            // The parser refuses a command line without files, so every case needs one to get
            // through.
            words.push_back("photo.jpg");
            parse(words);
            Settings expected = fitted_80x25();
            c.expect(expected);
            EXPECT_EQ(describe(settings), describe(expected)) << "arguments " << join(c.words);
        }
    }
};

// One row per spelling, long and short. Some rows expect no edit at all: "-z" followed by "-f"
// must undo everything zoom would have set, and "--timeout=0" must equal the initial value. The
// invert rows expect 0 because the setting starts at 1. "--html-fill" turns on the background but
// not the XHTML output.
TEST_F(ParseTest, EveryOptionRowHasItsEffectAndNoOther)
{
    check_cases({
        {{"-v"}, [](Settings& s) { s.verbose = 1; }},
        {{"--verbose"}, [](Settings& s) { s.verbose = 1; }},
        {{"-d"}, [](Settings& s) { s.debug = 1; }},
        {{"--debug"}, [](Settings& s) { s.debug = 1; }},
        {{"--clear"}, [](Settings& s) { s.clear_screen = 1; }},
        {{"--fast-decode"}, [](Settings& s) { s.fast_decode = 1; }},
        {{"--auto-orient"}, [](Settings& s) { s.auto_orient = 1; }},
        {{"--max-memory=0"}, [](Settings& s) { s.max_memory_mib = 0; }},
        {{"--max-memory=4096"}, [](Settings& s) { s.max_memory_mib = 4096; }},
        {{"--max-memory=64", "--max-memory=8"}, [](Settings& s) { s.max_memory_mib = 8; }},
        {{"--timeout=30"}, [](Settings& s) { s.download_timeout = 30; }},
        {{"--timeout=0"}, [](Settings&) {}},
        {{"--color"}, [](Settings& s) { s.use_colors = 1; }},
        {{"--colors"}, [](Settings& s) { s.use_colors = 1; }},
        {{"--colors=truecolor"}, [](Settings& s) { s.use_colors = 1; s.color_depth = COLORS_24BIT; }},
        {{"--colors=24bit"}, [](Settings& s) { s.use_colors = 1; s.color_depth = COLORS_24BIT; }},
        {{"--colors=256"}, [](Settings& s) { s.use_colors = 1; s.color_depth = COLORS_256; }},
        {{"--fill"}, [](Settings& s) { s.fill_background = 1; }},
        {{"--grayscale"}, [](Settings& s) { s.use_colors = s.grayscale_colors = 1; }},
        {{"--html"}, [](Settings& s) { s.html_output = 1; }},
        {{"--html-fill"}, [](Settings& s) { s.fill_background = 1; }},
        {{"--html-no-bold"}, [](Settings& s) { s.html_bold = 0; }},
        {{"--html-raw"}, [](Settings& s) { s.html_output = s.html_raw = 1; }},
        {{"-b"}, [](Settings& s) { s.border = 1; s.height = 22; }},
        {{"--border"}, [](Settings& s) { s.border = 1; s.height = 22; }},
        {{"-i"}, [](Settings& s) { s.invert = 0; }},
        {{"--invert"}, [](Settings& s) { s.invert = 0; }},
        {{"--background=light"}, [](Settings& s) { s.invert = 0; }},
        {{"--background=light", "--background=dark"}, [](Settings&) {}},
        {{"-x"}, [](Settings& s) { s.flip_x = 1; }},
        {{"--flipx"}, [](Settings& s) { s.flip_x = 1; }},
        {{"-y"}, [](Settings& s) { s.flip_y = 1; }},
        {{"--flipy"}, [](Settings& s) { s.flip_y = 1; }},
        {{"--width=100"}, [](Settings& s) { sized_without_terminal(s, 100, 0, 0, 2); }},
        {{"--height=30"}, [](Settings& s) { sized_without_terminal(s, 0, 30, 1, 0); }},
        {{"--red=0.5", "--green=0.125", "--blue=0.375"},
         [](Settings& s) { s.red_weight = 0.5f; s.green_weight = 0.125f; s.blue_weight = 0.375f; }},
        {{"--html-fontsize=12"}, [](Settings& s) { s.html_font_size = 12; }},
        {{"--size=100x30"}, [](Settings& s) { sized_without_terminal(s, 100, 30, 0, 0); }},
        {{"-z"}, [](Settings& s) { s.term_mode = TERM_ZOOM; s.width = 80; s.height = 24; s.derive_width = 0; }},
        {{"--term-zoom"}, [](Settings& s) { s.term_mode = TERM_ZOOM; s.width = 80; s.height = 24; s.derive_width = 0; }},
        {{"--term-height"}, [](Settings& s) { s.term_mode = TERM_HEIGHT; }},
        {{"--term-width"},
         [](Settings& s) { s.term_mode = TERM_WIDTH; s.width = 80; s.height = 0; s.derive_width = 0; s.derive_height = 2; }},
        {{"-z", "-f"}, [](Settings&) {}},
        {{"-z", "--term-fit"}, [](Settings&) {}},
        {{"--output=out.txt"}, [](Settings& s) { s.output_path = "out.txt"; }},
        {{"--html-title=Holiday"}, [](Settings& s) { s.html_title = "Holiday"; }},
        {{"--chars=ab"}, [](Settings& s) { std::strcpy(s.palette, "ab"); }},
    });
}

// Covers repeated options and loosely written numbers. A bare "--colors" after
// "--colors=truecolor" puts the colour depth back to its initial value, whereas "--grayscale"
// survives a later "--colors=256". The number 99999999999 less 23 times 4294967296 leaves
// 1215752191, the width expected below. "0x10" is read as 0, because reading stops at the "x".
TEST_F(ParseTest, LaterOptionsWinCountersAddAndNumbersReadAsScanned)
{
    check_cases({
        {{"--width=10", "--width=20"}, [](Settings& s) { sized_without_terminal(s, 20, 0, 0, 3); }},
        {{"--chars=abc", "--chars=xy"}, [](Settings& s) { std::strcpy(s.palette, "xy"); }},
        {{"--output=a", "--output=b"}, [](Settings& s) { s.output_path = "b"; }},
        {{"--colors=256", "--colors=truecolor"}, [](Settings& s) { s.use_colors = 1; s.color_depth = COLORS_24BIT; }},
        {{"--colors=truecolor", "--colors"}, [](Settings& s) { s.use_colors = 1; }},
        {{"--colors=256", "--color"}, [](Settings& s) { s.use_colors = 1; }},
        {{"--grayscale", "--colors=256", "--fill"},
         [](Settings& s) { s.use_colors = s.grayscale_colors = s.fill_background = 1; s.color_depth = COLORS_256; }},
        {{"--html-fontsize=12", "--html-fontsize=-3"}, [](Settings& s) { s.html_font_size = -3; }},
        // The toggle acts on the value as it stands at that argument.
        {{"-i", "-i"}, [](Settings&) {}},
        {{"--background=light", "-i"}, [](Settings&) {}},
        {{"-i", "--background=light"}, [](Settings& s) { s.invert = 0; }},
        {{"--background=light", "-i", "-i"}, [](Settings& s) { s.invert = 0; }},
        // Reading stops at the first byte that cannot continue the number.
        {{"--width=80abc"}, [](Settings& s) { sized_without_terminal(s, 80, 0, 0, 2); }},
        // Width 0 is not given: the fit mode stays, but the counter has its step.
        {{"--width=0x10"}, [](Settings& s) { s.derive_height = 2; }},
        {{"--width= 80"}, [](Settings& s) { sized_without_terminal(s, 80, 0, 0, 2); }},
        {{"--width=\t+80"}, [](Settings& s) { sized_without_terminal(s, 80, 0, 0, 2); }},
        {{"--height=0030.9"}, [](Settings& s) { sized_without_terminal(s, 0, 30, 1, 0); }},
        {{"--size= 100x +30 lines"}, [](Settings& s) { sized_without_terminal(s, 100, 30, 0, 0); }},
        // glibc keeps the low 32 bits of a number too large for an int.
        {{"--width=99999999999"}, [](Settings& s) { sized_without_terminal(s, 1215752191, 0, 0, 2); }},
        {{"--red= 0.5", "--green=+0.25", "--blue=2.5e-1x"},
         [](Settings& s) { s.red_weight = 0.5f; s.green_weight = 0.25f; s.blue_weight = 0.25f; }},
        // Zero sizes count as not given, so the terminal still decides.
        {{"--size=0x0"}, [](Settings&) {}},
        {{"-z", "--size=100x30"},
         [](Settings& s) { s.term_mode = TERM_ZOOM; s.width = 80; s.height = 24; s.derive_width = 0; }},
        // Prefix values run to the end of the argument, "=" and spaces included.
        {{"--output=a=b c "}, [](Settings& s) { s.output_path = "a=b c "; }},
        {{"--output=--width=5"}, [](Settings& s) { s.output_path = "--width=5"; }},
        {{"--html-title= x = y "}, [](Settings& s) { s.html_title = " x = y "; }},
        {{"--html-title="}, [](Settings& s) { s.html_title = ""; }},
    });
}

// These compare addresses, not text: the settings hold pointers to the part after the "=", without
// a copy. The argument strings must therefore live as long as the settings that point into them.
// Index 1 is the first option.
TEST_F(ParseTest, PrefixValuesPointIntoTheArgumentVector)
{
    parse({"--output=a=b", "--html-title=t", "--size=4x4", "photo.jpg"});
    EXPECT_EQ(settings.output_path, arg(1) + std::strlen("--output="));
    EXPECT_EQ(settings.html_title, arg(2) + std::strlen("--html-title="));
}

TEST_F(ParseTest, PaletteTakesUpTo256Bytes)
{
    // The longest palette accepted. The last byte differs from the rest, so losing or overwriting
    // it would show; the terminator needs a 257th byte in the settings.
    std::string chars(256, 'a');
    chars.back() = 'z';
    parse({"--chars=" + chars, "--size=4x4", "photo.jpg"});
    EXPECT_EQ(std::string(settings.palette), chars);

    const std::string too_many = "--chars=" + std::string(257, 'a');
    // The check acts at that argument: the unknown option after it is never reached.
    EXPECT_EXIT(parse({too_many, "--bogus", "photo.jpg"}), ExitedWithCode(1),
        Eq<std::string>("Too many ascii characters specified (max 256)\n"));
    // With the order swapped the unknown option is reported instead, so the two checks together
    // show that arguments are judged from left to right.
    EXPECT_EXIT(parse({"--bogus", too_many, "photo.jpg"}), ExitedWithCode(1),
        Eq<std::string>("Unknown option --bogus\n\n" + expected_help()));
}

// Near misses of real options. Short options cannot be bundled ("-bx", "-vv"), names and values
// are case-sensitive, a value must match to its last byte ("--colors=256 " with a space fails),
// and a number needs at least one digit ("--width=abc"). "--size=80x" lacks its second number.
TEST_F(ParseTest, ArgumentsMatchingNoRowAreUnknownOptions)
{
    const Words unknown = {"--size=80", "--size=80x", "--width", "--width=", "--width=abc", "--red=.", "--Verbose",
        "-bx", "-vv", "--", "---", "-H", "--html-fill=1", "--background=grey", "--chars",
        "--colors=", "--colors=16", "--colors=8", "--colors=TrueColor", "--colors=256 ", "--colors=24", "--color=256",
        "--color=truecolor"};
    for (const std::string& option : unknown) {
        SCOPED_TRACE(option);
        // The size and the file name are valid, so the option between them is the only thing that
        // can end the parse. The whole message is compared, the help text included.
        EXPECT_EXIT(parse({"--size=4x4", option, "photo.jpg"}), ExitedWithCode(1),
            Eq<std::string>("Unknown option " + option + "\n\n" + expected_help()));
    }
}

// Memory limits and time-outs are read like the other numbers but never
// wrap: what does not fit an int32_t, negative counts and text without
// digits are refused, where a wrapped limit would be lifted or shrunk.
TEST_F(ParseTest, CountsAreReadWithoutWrapping)
{
    // The values sit at the points where 32-bit wrapping would show. 2147483647 is the largest
    // int32_t and passes, and one more is refused. Cut to 32 bits, 4294967296 would become 0,
    // while 4294967297 and -4294967295 would both become 1, which would look like valid counts.
    const struct {
        const char* value;
        int32_t count;  // -1: refused
    } cases[] = {
        {"0", 0},
        {"4096", 4096},
        {" +12", 12},
        {"64MiB", 64},
        {"2147483647", 2147483647},
        {"2147483648", -1},
        {"4294967296", -1},
        {"4294967297", -1},
        {"99999999999999999999999", -1},
        {"-1", -1},
        {"-4294967295", -1},
        {"", -1},
        {"abc", -1},
        {"-", -1},
    };
    // The member pointer lets the same values run against both options; only the field and the
    // refusal text differ.
    const struct {
        const char* prefix;
        int32_t Settings::*field;
        const char* refusal;
    } options[] = {
        {"--max-memory=", &Settings::max_memory_mib, "Invalid memory limit specified\n"},
        {"--timeout=", &Settings::download_timeout, "Invalid timeout specified\n"},
    };
    for (const auto& o : options) {
        for (const auto& c : cases) {
            const std::string option = std::string(o.prefix) + c.value;
            SCOPED_TRACE(option);
            // Zero is a valid count, so only -1 in the table stands for a refusal.
            if (c.count >= 0) {
                settings = Settings{};
                parse({"--size=4x4", option, "photo.jpg"});
                EXPECT_EQ(settings.*o.field, c.count);
            } else {
                EXPECT_EXIT(parse({"--size=4x4", option, "photo.jpg"}), ExitedWithCode(1), Eq<std::string>(o.refusal));
            }
        }
    }
}

// Unlike the option cases, the words are the complete command line, file name included where there
// is one. An empty term means TERM is unset, and the message is everything expected on stderr.
struct FailureCase {
    Words words;
    std::optional<std::string> term;
    std::string message;
};

// Each case passes every step before the one it fails, so the first fault wins.
TEST_F(ParseTest, StepsAfterTheLoopFailInOrder)
{
    const std::string no_files = "No files specified.\n\n" + expected_help();
    const std::string invalid_size = "Invalid width or height specified\n";
    // Most rows carry a second fault that belongs to a later step, which pins the order: files,
    // terminal, palette length, size, weights, output name. With "--chars=a" and no TERM, for
    // example, the terminal message must come out, not the one about the palette. A width of
    // 2147483648 wraps to a negative number and so counts as an invalid size. A new step needs a
    // row with the fault of its successor in it.
    const std::vector<FailureCase> cases = {
        {{}, std::nullopt, no_files},
        {{"-v", "--chars=a", "--width=-5", "--red=2"}, std::nullopt, no_files},
        {{"--chars=a", "photo.jpg"}, std::nullopt, "Environment variable TERM not set.\n"},
        {{"-z", "--size=4x4", "photo.jpg"}, "grix-no-such-terminal",
         "Terminal type 'grix-no-such-terminal' not recognized.\n"},
        // A negative width still cancels the fit mode, so no terminal is asked.
        {{"--chars=a", "--width=-5", "photo.jpg"}, std::nullopt,
         "You must specify at least two characters in --chars.\n"},
        {{"--chars=", "--size=4x4", "photo.jpg"}, std::nullopt,
         "You must specify at least two characters in --chars.\n"},
        {{"--width=-5", "--red=2", "photo.jpg"}, std::nullopt, invalid_size},
        {{"--width=2147483648", "photo.jpg"}, std::nullopt, invalid_size},
        {{"--size=4x0", "photo.jpg"}, std::nullopt, invalid_size},
        {{"--term-height", "--height=20", "photo.jpg"}, "grix-80x25", invalid_size},
        {{"--height=10", "--height=20", "photo.jpg"}, std::nullopt, invalid_size},
        {{"--red=2", "--output=", "--size=4x4", "photo.jpg"}, std::nullopt,
         "Weights RED + GREEN + BLUE must equal 1.0\n"},
        {{"--output=", "--size=4x4", "photo.jpg"}, std::nullopt, "Empty output filename.\n"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE("arguments " + join(c.words));
        // TERM has to be set before the parse below, because the child process takes over the
        // environment of this one.
        set_env("TERM", c.term);
        EXPECT_EXIT(parse(c.words), ExitedWithCode(1), Eq<std::string>(c.message));
    }
}

// Only the weight options are listed; the test adds a size and a file name. Empty words check the
// initial weights.
struct WeightCase {
    Words words;
    bool accepted;
};

// The sum must equal 1 exactly in single precision, with no tolerance: 1.0000001 is stored as the
// next float above 1 and is refused. Single weights may lie outside 0..1, as 1.5 and -0.5 do. The
// nan row, and the inf row whose sum becomes nan, make sure that a value which compares unequal to
// everything is refused too.
TEST_F(ParseTest, WeightsMustAddUpToOne)
{
    const std::vector<WeightCase> cases = {
        {{}, true},
        {{"--red=0.299", "--green=0.587", "--blue=0.114"}, true},
        {{"--red=0.25", "--green=0.5", "--blue=0.25"}, true},
        {{"--red=1", "--green=0", "--blue=0"}, true},
        {{"--red=1.5", "--green=-0.5", "--blue=0"}, true},
        // Red and green are added first; green and blue first would give 0.
        {{"--red=1e30", "--green=-1e30", "--blue=1"}, true},
        // Their single-precision sums lie just below 1.
        {{"--red=0.3", "--green=0.59", "--blue=0.11"}, false},
        {{"--red=0.2", "--green=0.7", "--blue=0.1"}, false},
        {{"--red=1.0000001", "--green=0", "--blue=0"}, false},
        {{"--red=0", "--green=0", "--blue=0"}, false},
        {{"--red=1e38", "--green=1e38", "--blue=0"}, false},
        {{"--red=nan", "--green=0", "--blue=0"}, false},
        {{"--red=inf", "--green=-inf", "--blue=1"}, false},
    };
    for (const WeightCase& c : cases) {
        SCOPED_TRACE("weights " + join(c.words));
        Words words = c.words;
        // The explicit size keeps the parse from asking for a terminal, so the outcome depends on
        // the weights alone.
        words.insert(words.end(), {"--size=4x4", "photo.jpg"});
        // Weights a case does not give must be the initial ones; the row without words depends on
        // that.
        settings = Settings{};
        // Accepted weights run in a child too, so a regression that ends
        // the parse fails its own case instead of the whole test binary.
        if (c.accepted) {
            // A successful parse returns, so the child has to exit by itself with 0, which a
            // refusal, exiting with 1, cannot be mistaken for. The empty text also demands that
            // nothing is printed.
            EXPECT_EXIT(
                {
                    parse(words);
                    std::exit(0);
                },
                ExitedWithCode(0), Eq<std::string>(""));
        } else {
            EXPECT_EXIT(parse(words), ExitedWithCode(1), Eq<std::string>("Weights RED + GREEN + BLUE must equal 1.0\n"));
        }
    }
}

// Two "--html-fill" give two warnings, and the "--fill" between them gives none. The settings
// changed in the child are lost to this process, so the child reports through its exit code: 0 for
// the fill set, 2 for not set, which stays distinct from the parser's own 1.
TEST_F(ParseTest, HtmlFillWarnsOncePerOccurrence)
{
    const std::string warning = "warning: --html-fill has changed to --fill\n";
    EXPECT_EXIT(
        {
            parse({"--html-fill", "--fill", "--size=4x4", "--html-fill", "photo.jpg"});
            std::exit(settings.fill_background == 1 ? 0 : 2);
        },
        ExitedWithCode(0), Eq<std::string>(warning + warning));
}

TEST_F(ParseTest, LookupTablesComeFromTheWeightsAfterTheLoop)
{
    // Cleared first, so the nonzero values expected below can only come from this parse and not
    // from an earlier test.
    std::memset(red_lut, 0, sizeof red_lut);
    std::memset(green_lut, 0, sizeof green_lut);
    std::memset(gray_lut, 0, sizeof gray_lut);
    parse({"--red=0.5", "--green=0.5", "--red=1", "--green=0", "--blue=0", "--size=4x4", "photo.jpg"});
    // Red is 0.5 at first and 1 in the end: 1 * 51 / 255 is 0.2, while the first weight would have
    // given 0.1.
    EXPECT_EQ(red_lut[51], 0.2f);
    EXPECT_EQ(red_lut[255], 1.0f);
    EXPECT_EQ(green_lut[255], 0.0f);
    EXPECT_EQ(gray_lut[255], 1.0f);
}

// An entry is weight * index / 255, worked out in double and rounded once to float. The
// comparisons are exact, so changing the order or the precision of the arithmetic fails here. The
// hexadecimal literals name the expected floats to the last bit.
TEST(LookupTables, ProductThenQuotientInDoublePrecision)
{
    fill_lookup_tables(0.2989f, 0.5866f, 0.1145f);
    // Single-precision arithmetic lands one step off on each of these.
    EXPECT_EQ(red_lut[11], 0x1.a6806ap-7f);
    EXPECT_EQ(green_lut[3], 0x1.c44688p-8f);
    EXPECT_EQ(blue_lut[5], 0x1.2644fep-9f);
    EXPECT_EQ(red_lut[0], 0.0f);
    // At index 255 the product and the quotient cancel, so the entry must be the weight itself.
    EXPECT_EQ(red_lut[255], 0.2989f);
    EXPECT_EQ(green_lut[255], 0.5866f);
    EXPECT_EQ(blue_lut[255], 0.1145f);
    EXPECT_EQ(gray_lut[0], 0.0f);
    EXPECT_EQ(gray_lut[51], 0.2f);
    EXPECT_EQ(gray_lut[255], 1.0f);

    // Weights outside 0..1 that add up to 1 are accepted by the parser, so the tables must keep
    // negative entries and entries above 1 unclamped. The gray table does not depend on the
    // weights.
    fill_lookup_tables(-0.5f, 1.5f, 0.0f);
    EXPECT_EQ(red_lut[255], -0.5f);
    EXPECT_EQ(green_lut[255], 1.5f);
    EXPECT_EQ(blue_lut[255], 0.0f);
    EXPECT_EQ(gray_lut[255], 1.0f);
}

// The numbers are the state right after parsing, before any image is known: a 0 in width or height
// is a side still to be derived, except where both counters stand at 2.
struct SizingCase {
    Words words;
    std::optional<std::string> term;  // none: a terminal query would fail
    int32_t width, height, derive_width, derive_height;
    TermMode mode;
};

TEST_F(ParseTest, WorkedSizingTable)
{
    // On 80 x 25 the fit fixes the height at 25 - 1 = 24, on 40 x 50 the width at 40. A border
    // takes two from each fixed side: 22 lines, 38 columns, or 78 x 22 when zooming. In the
    // "--term-width" row with a given width, derive_height goes from 1 to 2 for the option and to
    // 3 for the terminal.
    const std::vector<SizingCase> cases = {
        {{}, "grix-80x25", 0, 24, 1, 0, TERM_FIT},
        {{}, "grix-40x50", 40, 0, 0, 2, TERM_FIT},
        {{}, "grix-50x50", 50, 0, 0, 2, TERM_FIT},
        {{"-b"}, "grix-80x25", 0, 22, 1, 0, TERM_FIT},
        {{"-b"}, "grix-40x50", 38, 0, 0, 2, TERM_FIT},
        {{"--width=100"}, std::nullopt, 100, 0, 0, 2, TERM_NONE},
        {{"--height=30"}, std::nullopt, 0, 30, 1, 0, TERM_NONE},
        {{"--width=100", "--height=30"}, std::nullopt, 100, 30, 1, 2, TERM_NONE},
        {{"--size=100x30"}, std::nullopt, 100, 30, 0, 0, TERM_NONE},
        {{"-z"}, "grix-80x25", 80, 24, 0, 0, TERM_ZOOM},
        {{"-z", "-b"}, "grix-80x25", 78, 22, 0, 0, TERM_ZOOM},
        {{"--term-width"}, "grix-80x25", 80, 0, 0, 2, TERM_WIDTH},
        {{"--term-height"}, "grix-80x25", 0, 24, 1, 0, TERM_HEIGHT},
        // The terminal replaces the given width but the counter keeps its step.
        {{"--term-width", "--width=100"}, "grix-80x25", 80, 0, 0, 3, TERM_WIDTH},
        // Two heights and a width leave both counters at 2, which pass as
        // they are: the sizes stand, a width of 0 included.
        {{"--width=0", "--height=3", "--height=4"}, std::nullopt, 0, 4, 2, 2, TERM_NONE},
    };
    for (const SizingCase& c : cases) {
        SCOPED_TRACE("arguments " + join(c.words) + " on " + c.term.value_or("no terminal"));
        settings = Settings{};
        // With TERM unset, a parse that asked for the terminal would exit, and since it runs in
        // this process it would end the test binary, not just the case.
        set_env("TERM", c.term);
        Words words = c.words;
        words.push_back("photo.jpg");
        parse(words);
        EXPECT_EQ(settings.width, c.width);
        EXPECT_EQ(settings.height, c.height);
        EXPECT_EQ(settings.derive_width, c.derive_width);
        EXPECT_EQ(settings.derive_height, c.derive_height);
        EXPECT_EQ(settings.term_mode, c.mode);
    }
}

// The expectations above are written as differences from these values, so changing an initial
// value means going through the tables as well. Two matter most: derive_height starts at 1, which
// is where the counters in the sizing cases begin, and invert starts at 1, so a single "-i" turns
// it off.
TEST(SettingsRecord, InitialValues)
{
    const Settings s;
    EXPECT_STREQ(s.output_path, "-");
    EXPECT_EQ(s.term_mode, TERM_FIT);
    EXPECT_EQ(s.derive_height, 1);
    EXPECT_EQ(s.derive_width, 0);
    EXPECT_STREQ(s.palette, "   ...',;:clodxkO0KXNWM");
    EXPECT_EQ(s.invert, 1);
    EXPECT_STREQ(s.html_title, "grix converted image");
    EXPECT_EQ(s.html_bold, 1);
    EXPECT_EQ(s.html_font_size, 8);
    // The f suffix matters: the weights are floats, and a double 0.2989 would not compare equal to
    // the stored value.
    EXPECT_EQ(s.red_weight, 0.2989f);
    EXPECT_EQ(s.green_weight, 0.5866f);
    EXPECT_EQ(s.blue_weight, 0.1145f);
}

}  // namespace
