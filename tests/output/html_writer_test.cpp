/*
 * Checks the exact bytes of the HTML output: the start and end of the page, the coloured span of
 * one cell, and plain rows. The writers read the global settings, so a test sets the fields it
 * needs and then captures what reaches an in-memory stream; the cell formatter instead fills a
 * caller's buffer and returns its end. Expected prologues are made from the default one by
 * swapping pieces of it, so a case shows just what its option changes. The fixture puts default
 * settings back around each test.
 */
#include "output/html_writer.h"

#include <gtest/gtest.h>

#include <string>

#include "config/settings.h"
#include "output_fixture.h"
#include "support/xhtml_expected.h"

namespace {

const std::string& default_prologue = xhtml_default_prologue;

// Changes the first match alone. A missing `from` is recorded as a failure and the text comes back
// as it was, so an outdated expectation shows up by name instead of passing unnoticed.
std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

class HtmlWriter : public ::testing::Test {
protected:
    // The settings are global, so what one test changes would otherwise reach the next.
    void SetUp() override { settings = Settings{}; }
    void TearDown() override { settings = Settings{}; }
};

TEST_F(HtmlWriter, DefaultPrologue)
{
    EXPECT_EQ(capture([](std::FILE* out) { html_write_prologue(8, out); }), default_prologue);
}

TEST_F(HtmlWriter, PrologueVariants)
{
    struct Case {
        // Printed on a mismatch, since the cases share one assertion.
        const char* name;
        // A plain function pointer: the lambdas capture nothing and get the settings to change as
        // their argument.
        void (*setup)(Settings&);
        int font_size;
        std::string expected;
    };
    // With use_colors alone the page's text colour line goes away. With a frame as well it is
    // back, and follows invert as it does without colours. In a title, quotes and the byte e9 pass
    // unchanged, while an ampersand is escaped even where it already starts an entity: "&amp;"
    // becomes "&amp;amp;".
    const Case cases[] = {
        {"invert clear", [](Settings& s) { s.invert = 0; }, 8,
         replaced(replaced(default_prologue, "background-color: black;\n", "   background-color: white;\n"),
                  "   color: white;\n", "   color: black;\n")},
        {"use_colors", [](Settings& s) { s.use_colors = 1; }, 8,
         replaced(default_prologue, "   color: white;\n", "")},
        {"use_colors, invert clear",
         [](Settings& s) {
             s.use_colors = 1;
             s.invert = 0;
         },
         8,
         replaced(replaced(default_prologue, "background-color: black;\n", "   background-color: white;\n"),
                  "   color: white;\n", "")},
        {"use_colors with a frame", [](Settings& s) { s.use_colors = s.border = 1; }, 8, default_prologue},
        {"use_colors with a frame, invert clear",
         [](Settings& s) {
             s.use_colors = s.border = 1;
             s.invert = 0;
         },
         8,
         replaced(replaced(default_prologue, "background-color: black;\n", "   background-color: white;\n"),
                  "   color: white;\n", "   color: black;\n")},
        {"--html-no-bold", [](Settings& s) { s.html_bold = 0; }, 8,
         replaced(default_prologue, "   font-weight: bold;\n", "   font-weight: normal;\n")},
        {"font size 12", [](Settings&) {}, 12,
         replaced(default_prologue, "   font-size:8pt;\n", "   font-size:12pt;\n")},
        {"title as given", [](Settings& s) { s.html_title = "Grace 'Amazing' \"Hopper\" \xe9"; }, 8,
         replaced(default_prologue, "<title>grix converted image</title>",
                  "<title>Grace 'Amazing' \"Hopper\" \xe9</title>")},
        {"title with markup characters", [](Settings& s) { s.html_title = "Tom & Jerry <3> &amp;"; }, 8,
         replaced(default_prologue, "<title>grix converted image</title>",
                  "<title>Tom &amp; Jerry &lt;3&gt; &amp;amp;</title>")},
    };
    for (const Case& c : cases) {
        // Cases set only the fields they are about, so each must start from the defaults, not from
        // the case before.
        settings = Settings{};
        c.setup(settings);
        const int font_size = c.font_size;
        EXPECT_EQ(capture([&](std::FILE* out) { html_write_prologue(font_size, out); }), c.expected) << c.name;
    }
}

TEST_F(HtmlWriter, Epilogue)
{
    EXPECT_EQ(capture(html_write_epilogue), "</pre>\n</div>\n</body>\n</html>\n");
}

// Room to spare, so a span longer than the capacity fails here instead of
// writing past the buffer.
std::string formatted_cell(char ch, const int (&fg)[3], const int (&bg)[3])
{
    char span[2 * html_cell_capacity];
    // The result points just past the last byte written, and the length comes from it; no closing
    // null is expected.
    const char* end = html_format_cell(span, ch, fg[0], fg[1], fg[2], bg[0], bg[1], bg[2]);
    const auto size = static_cast<std::size_t>(end - span);
    // Does not stop the test, so the overlong span is still returned and shown by the caller's
    // comparison too.
    EXPECT_LE(size, html_cell_capacity) << std::string(span, size);
    return {span, size};
}

// What a span holds for each kind of byte.
TEST_F(HtmlWriter, SpanContent)
{
    // Only the space and the three markup characters are replaced. Quotes stay as they are, and so
    // does a byte above 127.
    const struct {
        char ch;
        const char* expected;
    } cases[] = {
        {' ', "&nbsp;"}, {'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'M', "M"},
        {'"', "\""},     {'\'', "'"},    {';', ";"},    {'\xe9', "\xe9"},
    };
    // fill_background keeps its default here, and the expected span has no background part.
    for (const auto& c : cases)
        EXPECT_EQ(formatted_cell(c.ch, {0, 0, 0}, {0, 0, 0}),
                  std::string("<span style='color:#000000;'>") + c.expected + "</span>")
            << "character " << static_cast<int>(c.ch);
}

TEST_F(HtmlWriter, Cells)
{
    struct Case {
        bool fill;
        char ch;
        int fg[3];
        int bg[3];
        const char* expected;
    };
    // The fill flag decides whether a background is written, not its colour: {1, 2, 3} is left out
    // without fill, and black is written with it. Small values keep their leading zero, so 10,
    // 171, 5 gives 0aab05. Components are clamped to 0..255, so 256, -1, 300 gives ff00ff.
    const Case cases[] = {
        {false, ' ', {255, 0, 0}, {1, 2, 3}, "<span style='color:#ff0000;'>&nbsp;</span>"},
        {true, ' ', {255, 0, 0}, {0, 0, 0}, "<span style='color:#ff0000; background-color:#000000;'>&nbsp;</span>"},
        {false, '&', {128, 128, 128}, {0, 0, 0}, "<span style='color:#808080;'>&amp;</span>"},
        {false, '<', {0, 0, 0}, {0, 0, 0}, "<span style='color:#000000;'>&lt;</span>"},
        {true, '>', {10, 171, 5}, {254, 15, 160}, "<span style='color:#0aab05; background-color:#fe0fa0;'>&gt;</span>"},
        {false, 'M', {1, 16, 239}, {0, 0, 0}, "<span style='color:#0110ef;'>M</span>"},
        // Out-of-range components never widen the colour past six digits.
        {true, 'x', {256, -1, 300}, {-40, 1000, 255},
         "<span style='color:#ff00ff; background-color:#00ffff;'>x</span>"},
    };
    for (const Case& c : cases) {
        // Set for each case, so the order of the table does not matter.
        settings.fill_background = c.fill;
        EXPECT_EQ(formatted_cell(c.ch, c.fg, c.bg), c.expected) << "character '" << c.ch << "' fill " << c.fill;
    }
}

// Every byte's span, with and without a background: its text as SpanContent
// has it, and nothing written past the span's end (the bytes after it keep
// what they held).
TEST_F(HtmlWriter, EverySpanEndsWhereItsTextAndCloseDo)
{
    for (const int fill : {0, 1}) {
        settings.fill_background = fill;
        for (int c = 0; c < 256; ++c) {
            // Where char is signed, 128 to 255 become negative values here, so the loop also
            // covers a formatter that would index or compare with them.
            const char ch = static_cast<char>(c);
            // The count and character form keeps byte 0 as a string of length one; a C string
            // would end before it.
            const std::string text = ch == ' ' ? "&nbsp;" : ch == '&' ? "&amp;" : ch == '<' ? "&lt;" : ch == '>' ? "&gt;"
                                                                                                               : std::string(1, ch);
            const std::string expected = std::string("<span style='color:#0a0b0c") +
                                         (fill ? "; background-color:#ff0001" : "") + ";'>" + text + "</span>";
            // The bytes past the expected span are filled with a marker, and there is a whole
            // capacity of them to catch a write that runs over.
            std::string buffer(expected.size() + html_cell_capacity, '~');
            char* const end = html_format_cell(buffer.data(), ch, 10, 11, 12, 255, 0, 1);
            // Built from two pointers, so a zero byte inside the span does not cut the comparison
            // short.
            ASSERT_EQ(std::string(buffer.data(), end), expected) << "byte " << c << ", fill " << fill;
            EXPECT_EQ(buffer.substr(expected.size()), std::string(html_cell_capacity, '~')) << "byte " << c;
        }
    }
}

TEST_F(HtmlWriter, LongestCellFitsCapacity)
{
    // A space has the longest text, "&nbsp;", and a background adds the second colour. That makes
    // 55 bytes up to the text, 6 for the text and 7 for the closing tag: 68. The test wants
    // equality, so a change to the span's format must change the capacity with it.
    settings.fill_background = 1;
    char buffer[html_cell_capacity + 1];
    const char* end = html_format_cell(buffer, ' ', 255, 255, 255, 255, 255, 255);
    EXPECT_EQ(static_cast<std::size_t>(end - buffer), html_cell_capacity);
}

TEST_F(HtmlWriter, PlainRowsEscapeMarkupCharacters)
{
    // Intensities 0, 1/3, 2/3, 1 pick each palette character in turn.
    const CharGrid grid = make_grid(4, 2, {{0.0f}, {1 / 3.0f}, {2 / 3.0f}, {1.0f}, {1.0f}, {1.0f}, {0.0f}, {0.0f}});
    // The second row has intensities 1, 1, 0, 0, so it shows the last palette character twice and
    // then the first twice: ";;aa" for "a>b;". The border bars stand outside the cells and are not
    // escaped.
    const struct {
        const char* palette;
        bool border;
        const char* expected;
    } cases[] = {
        {" <&>", false, " &lt;&amp;&gt;\n&gt;&gt;  \n"},
        {" <&>", true, "| &lt;&amp;&gt;|\n|&gt;&gt;  |\n"},
        {"a>b;", false, "a&gt;b;\n;;aa\n"},
        {" .oM", false, " .oM\nMM  \n"},
    };
    for (const auto& c : cases) {
        std::snprintf(settings.palette, sizeof settings.palette, "%s", c.palette);
        settings.border = c.border;
        // The 3 is the last palette index; a palette added here must also have four characters.
        EXPECT_EQ(capture([&](std::FILE* out) { html_render_plain(&grid, 3, out); }), c.expected)
            << "palette \"" << c.palette << "\" border " << c.border;
    }
}

}  // namespace
