// XHTML documents and fragments, end to end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/grix_binary.h"
#include "support/jpeg_fixture.h"
#include "support/xhtml_expected.h"

namespace {

// The colour is six hex digits without the '#', and the text goes in as it stands, so callers pass
// markup characters already escaped, such as "&amp;" or "&nbsp;".
std::string span(const std::string& color, const std::string& text)
{
    return "<span style='color:#" + color + ";'>" + text + "</span>";
}

class XhtmlDocument : public ::testing::Test {
protected:
    // Must stay ahead of the three paths: members are initialised in declaration order, and those
    // initialisers write into this directory.
    TempDir dir;
    const std::string white = dir.write("white.jpg", solid_jpeg(8, 8, 255, 255, 255));
    const std::string black = dir.write("black.jpg", solid_jpeg(8, 8, 0, 0, 0));
    const std::string gray = dir.write("gray.jpg", gray_jpeg(8, 8, 128));

    // Runs grix without a terminal and compares its whole standard output byte for byte; a warning
    // on stderr fails the check even when the exit status is 0. The three checks are EXPECTs, so a
    // wrong run reports status, messages and output together and the caller goes on.
    void expect_output(const std::vector<std::string>& args, const std::string& expected)
    {
        const RunResult r = exec_grix(args, without_terminal());
        EXPECT_EQ(r.status, 0) << command_line(args) << r.err;
        EXPECT_EQ(r.err, "") << command_line(args);
        EXPECT_EQ(r.out, expected) << command_line(args);
    }
};

TEST_F(XhtmlDocument, PlainRowsBetweenHeadAndTail)
{
    expect_output({"--html", "--size=4x2", white}, xhtml_default_prologue + "MMMM\nMMMM\n" + xhtml_epilogue);
}

TEST_F(XhtmlDocument, RawFragmentHasNoHeadOrTail)
{
    expect_output({"--html-raw", "--size=4x2", white}, "MMMM\nMMMM\n");
    expect_output({"--html-raw", "-b", "--size=4x2", white}, "+----+\n|MMMM|\n|MMMM|\n+----+\n");
    // Level 128 is 80 in hex. With colours each row ends in "<br/>" instead of a newline.
    expect_output({"--html-raw", "--colors", "--size=2x2", gray},
                  span("808080", "l") + span("808080", "l") + "<br/>" + span("808080", "l") + span("808080", "l") +
                      "<br/>");
}

TEST_F(XhtmlDocument, FrameLinesInsideTheDocument)
{
    expect_output({"--html", "-b", "--size=4x2", white},
                  xhtml_default_prologue + "+----+\n|MMMM|\n|MMMM|\n+----+\n" + xhtml_epilogue);
}

// The coloured rows share one physical line; the bottom frame line follows
// the last "<br/>" directly, and without a frame so does "</pre>".
TEST_F(XhtmlDocument, ColouredRowsOnOneLine)
{
    const std::string m = span("ffffff", "M");
    expect_output({"--html", "--colors", "--size=2x2", white},
                  xhtml_color_prologue + m + m + "<br/>" + m + m + "<br/>" + xhtml_epilogue);
    // The frame stands outside the spans: the page keeps its text colour.
    expect_output({"--html", "--colors", "-b", "--size=2x2", white},
                  xhtml_default_prologue + "+--+\n|" + m + m + "|<br/>|" + m + m + "|<br/>+--+\n" + xhtml_epilogue);
}

TEST_F(XhtmlDocument, TwoImagesGiveTwoDocuments)
{
    // Each input gets its own prologue and epilogue, with nothing between the two documents.
    // Without colours black cells stay plain spaces; coloured cells need "&nbsp;" instead.
    expect_output({"--html", "--size=3x1", white, black},
                  xhtml_default_prologue + "MMM\n" + xhtml_epilogue + xhtml_default_prologue + "   \n" +
                      xhtml_epilogue);
}

TEST_F(XhtmlDocument, MarkupCharactersOfThePaletteAreEscaped)
{
    // Black takes the first palette character, white the last.
    expect_output({"--html", "--chars=&ab<", "--size=3x1", black, white},
                  xhtml_default_prologue + "&amp;&amp;&amp;\n" + xhtml_epilogue + xhtml_default_prologue +
                      "&lt;&lt;&lt;\n" + xhtml_epilogue);
    // Escaping must not disturb the layout: the frame counts cells and stays two dashes wide,
    // though each ">" takes four characters.
    expect_output({"--html-raw", "-b", "--chars= >", "--size=2x1", black, white},
                  "+--+\n|  |\n+--+\n+--+\n|&gt;&gt;|\n+--+\n");
    expect_output({"--html-raw", "--colors", "--chars=&<", "--size=1x1", black, white},
                  span("000000", "&amp;") + "<br/>" + span("ffffff", "&lt;") + "<br/>");
}

TEST_F(XhtmlDocument, TitleMarkupIsEscaped)
{
    std::string prologue = xhtml_default_prologue;
    const std::string title = "<title>grix converted image</title>";
    // find() has to succeed here: with npos, replace() throws std::out_of_range, so the test fails
    // if the shared prologue no longer holds this title.
    prologue.replace(prologue.find(title), title.size(), "<title>Tom &amp; Jerry &lt;3&gt;</title>");
    expect_output({"--html", "--html-title=Tom & Jerry <3>", "--size=1x1", white}, prologue + "M\n" + xhtml_epilogue);
}

TEST_F(XhtmlDocument, CellColours)
{
    // Each case converts one picture to a single cell. With --colors --fill the background takes
    // the pixel's colour and the text a shade of it: gray gives background 808080 and text 404040,
    // cyan background 00ffff and text 00b3b3. For black and white the two are equal.
    const struct {
        std::vector<std::string> options;
        const char* file;
        std::string expected;
    } cases[] = {
        {{"--colors"}, "gray.jpg", span("808080", "l")},
        {{"--colors", "--fill"}, "gray.jpg", "<span style='color:#404040; background-color:#808080;'>l</span>"},
        {{"--grayscale"}, "gray.jpg", span("808080", "l")},
        {{"--colors"}, "black.jpg", span("000000", "&nbsp;")},
        {{"--colors", "--fill"}, "black.jpg", "<span style='color:#000000; background-color:#000000;'>&nbsp;</span>"},
        {{"--colors", "--fill"}, "white.jpg", "<span style='color:#ffffff; background-color:#ffffff;'>M</span>"},
        {{"--colors"}, "cyan.jpg", span("00ffff", "k")},
        {{"--colors", "--fill"}, "cyan.jpg", "<span style='color:#00b3b3; background-color:#00ffff;'>k</span>"},
        {{"--grayscale", "--fill"}, "cyan.jpg", "<span style='color:#595959; background-color:#b3b3b3;'>k</span>"},
    };
    // The fixture writes the other three pictures; this one must exist before the loop, which
    // looks files up by name.
    dir.write("cyan.jpg", solid_jpeg(8, 8, 0, 255, 255));
    for (const auto& c : cases) {
        // A copy, because the common arguments are appended and the table is const.
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"--html-raw", "--size=1x1", dir.file(c.file)});
        expect_output(args, c.expected + "<br/>");
    }
}

}  // namespace
