// --colors=truecolor and --colors=256 end to end: every cell is the cell of
// the XHTML output of the same photo and options, its character and its
// colours, and the codes follow the line rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "support/grix_binary.h"
#include "support/jpeg_fixture.h"
#include "support/xterm_reference.h"

namespace {

// Colours as 0xRRGGBB, or a 256-colour index; -1 for none.
struct AnsiCell {
    char ch;
    int fg, bg;
};

// Colours here are 0xRRGGBB even when the ANSI run uses 256 colours; the test turns them into
// indices before it compares. A bg of -1 means the span had no background.
struct XhtmlCell {
    char ch;
    int fg, bg;
};

using Lines = std::vector<std::vector<XhtmlCell>>;

// Expects the text of one cell, either a single character or one whole entity. Anything else comes
// back unchanged, so an entity not listed here fails the caller's length check.
std::string entity_text(const std::string& text)
{
    if (text == "&nbsp;")
        return " ";
    if (text == "&amp;")
        return "&";
    if (text == "&lt;")
        return "<";
    if (text == "&gt;")
        return ">";
    return text;
}

// The rows of --html-raw --colors output, frame lines left out.
Lines xhtml_lines(const std::string& out)
{
    // Frame lines go first, because they would otherwise end up in a row or after the last one.
    // The side bars can stay: they lie outside the spans and the matching below passes over them.
    const std::string rows = std::regex_replace(out, std::regex(R"(\+-*\+\n)"), "");
    // Group 1 is the text colour, group 2 the optional background, group 3 the character or
    // entity. The text can stop at the next '<' because a literal one is written as &lt;.
    const std::regex span(R"(<span style='color:#([0-9a-f]{6})(?:; background-color:#([0-9a-f]{6}))?;'>([^<]*)</span>)");
    Lines lines;
    std::size_t start = 0;
    // The 5 is the length of "<br/>", so each search starts right behind the previous break.
    for (std::size_t end; (end = rows.find("<br/>", start)) != std::string::npos; start = end + 5) {
        const std::string row = rows.substr(start, end - start);
        std::vector<XhtmlCell> cells;
        // Text that is no span is skipped in silence. A malformed cell therefore makes the row
        // shorter, and the test notices it when it compares row lengths.
        for (std::sregex_iterator it(row.begin(), row.end(), span), last; it != last; ++it) {
            const std::string ch = entity_text((*it)[3]);
            EXPECT_EQ(ch.size(), 1u) << (*it)[0];
            // The six hex digits are read as one number, so ff8000 becomes 0xff8000.
            cells.push_back({ch[0], std::stoi((*it)[1], nullptr, 16),
                             (*it)[2].matched ? std::stoi((*it)[2], nullptr, 16) : -1});
        }
        lines.push_back(cells);
    }
    EXPECT_EQ(rows.substr(start), "") << "after the last row";
    return lines;
}

// The cells of ANSI output, frame lines and bars left out, checking on the
// way that a line starts with codes, that codes come only where they
// change, in pairs with fill, and that a line with codes resets before its
// end.
std::vector<std::vector<AnsiCell>> ansi_lines(const std::string& out, bool fill, bool border, bool indexed)
{
    std::vector<std::vector<AnsiCell>> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = out.substr(start, end - start);
        if (border) {
            // Only tried with a border; a picture row then starts with '|' and cannot be mistaken
            // for a frame line.
            if (std::regex_match(line, std::regex(R"(\+-*\+)")))
                continue;
            EXPECT_TRUE(line.size() >= 2 && line.front() == '|' && line.back() == '|') << line;
            line = line.substr(1, line.size() - 2);
        }
        const std::string reset = "\x1b[0m";
        // The bars are already gone here, so the reset has to come before the closing bar, which
        // keeps the bar uncoloured. A reset further inside the line is caught below as an escape
        // that is no colour code.
        EXPECT_TRUE(line.ends_with(reset)) << line;
        line.resize(line.size() - reset.size());

        // The first group tells foreground (38) from background (48). Then comes either one index
        // after 5, or red, green and blue after 2.
        const std::regex code(indexed ? "\x1b\\[([34])8;5;(\\d+)m" : "\x1b\\[([34])8;2;(\\d+);(\\d+);(\\d+)m");
        std::vector<AnsiCell> cells;
        int fg = -1, bg = -1;
        std::size_t at = 0;
        while (at < line.size()) {
            std::vector<std::pair<char, int>> codes;
            std::smatch m;
            // match_continuous accepts a code only at the current position. Without it the search
            // would run past characters and collect codes that belong to later cells. The loop
            // takes all codes standing directly before one character.
            while (std::regex_search(line.cbegin() + static_cast<long>(at), line.cend(), m, code,
                                     std::regex_constants::match_continuous)) {
                // Packs the three numbers as the XHTML side does: 255, 128, 0 become 0xff8000. An
                // index is kept as it is.
                const int value = indexed ? std::stoi(m[2])
                                          : std::stoi(m[2]) << 16 | std::stoi(m[3]) << 8 | std::stoi(m[4]);
                codes.push_back({m[1].str()[0], value});
                at += static_cast<std::size_t>(m.length(0));
            }
            EXPECT_LT(at, line.size()) << "codes without a character";
            // EXPECT does not stop the function, so the loop has to end here before a character is
            // read past the end of the line.
            if (at >= line.size())
                break;
            EXPECT_NE(line[at], '\x1b') << "an escape that is no colour code: " << line.substr(at);
            // The previous line ended with a reset, so no colour carries over and the first cell
            // must set its own.
            if (cells.empty()) {
                EXPECT_FALSE(codes.empty()) << "a line's first cell without codes";
            }
            if (!codes.empty()) {
                // With fill, foreground and background come as a pair, foreground first, even if
                // just one of them changed.
                EXPECT_EQ(codes.size(), fill ? 2u : 1u);
                EXPECT_EQ(codes[0].first, '3');
                const int new_fg = codes[0].second;
                // The size is tested again because a wrong count above is reported without
                // stopping, and codes[1] might not exist.
                const int new_bg = fill && codes.size() > 1 ? codes[1].second : -1;
                if (fill && codes.size() > 1) {
                    EXPECT_EQ(codes[1].first, '4');
                }
                if (!cells.empty()) {
                    EXPECT_TRUE(new_fg != fg || new_bg != bg) << "codes repeated within a line";
                }
                fg = new_fg;
                bg = new_bg;
            }
            // A cell without codes takes the colours of the cell before it: one code followed by
            // ABC gives three cells of the same colour. Each cell is one byte.
            cells.push_back({line[at], fg, bg});
            ++at;
        }
        lines.push_back(cells);
    }
    // Holds only if the output is empty or ends in a line feed.
    EXPECT_EQ(start, out.size()) << "output after the last line feed";
    return lines;
}

// Failures are reported but the result is still returned, so callers go on with whatever output
// there was. Standard error must be empty, which rules out -v here.
RunResult run_ok(const std::vector<std::string>& args)
{
    RunResult r = exec_grix(args, without_terminal());
    EXPECT_EQ(r.status, 0) << command_line(args) << r.err;
    EXPECT_EQ(r.err, "") << command_line(args);
    return r;
}

// The shift is applied before the mask: for 0xff8000 a shift of 8 gives 0x80, or 128. Shifts of
// 16, 8 and 0 pick red, green and blue.
int component(int rgb, int shift) { return rgb >> shift & 255; }

class FullColorOutput : public ::testing::Test {
protected:
    TempDir dir;
};

TEST_F(FullColorOutput, EveryCellIsItsXhtmlCell)
{
    const std::string photo = std::string(GRIX_SOURCE_DIR) + "/examples/grace_hopper.jpg";
    // Hue and brightness sweep across, so that neighbours share codes at
    // some places and not at others; dark and gray corners.
    const std::string sweep = dir.write("sweep.jpg", encode_jpeg(48, 24, 3, [](int x, int y, unsigned char* p) {
        // The largest values are 47 * 5 = 235 and 23 * 10 = 230, so nothing wraps. In the lower
        // half red and green are equal.
        p[0] = static_cast<unsigned char>(x * 5);
        p[1] = static_cast<unsigned char>(y < 12 ? 255 - x * 5 : x * 5);
        p[2] = static_cast<unsigned char>(y * 10);
    }));
    const std::string gray = dir.write("gray.jpg", encode_jpeg(40, 20, 1, [](int x, int y, unsigned char* p) {
        // The sum passes 255 near the far corner and starts again from 0: at x = 39, y = 19 it is
        // 291, which gives 35.
        p[0] = static_cast<unsigned char>((x * 6 + y * 3) % 256);
    }));
    const std::string tiny = dir.write("tiny.jpg", encode_jpeg(3, 2, 3, [](int x, int y, unsigned char* p) {
        p[0] = static_cast<unsigned char>(x * 120);
        p[1] = static_cast<unsigned char>(y * 200);
        p[2] = 90;
    }));
    using Words = std::vector<std::string>;
    const struct {
        std::string file;
        Words options;
    } cases[] = {
        {photo, {}},
        {photo, {"--fill"}},
        {photo, {"--grayscale"}},
        {photo, {"--grayscale", "--fill"}},
        {photo, {"-i", "--fill"}},
        {photo, {"-b", "-x", "-y"}},
        // Negative brightness and levels past white: clamped.
        {photo, {"--red=-0.5", "--green=1.2", "--blue=0.3", "--fill"}},
        {photo, {"--chars= &<>#"}},
        {sweep, {}},
        {sweep, {"--fill", "-b"}},
        {gray, {}},
        {gray, {"--fill", "-i"}},
        // Enlarged: runs of equal cells and lines stored once.
        {tiny, {"--size=150x40"}},
        {tiny, {"--size=150x40", "--fill", "-x"}},
    };
    for (const auto& c : cases) {
        Words sized = c.options;
        // The cases for the tiny image bring their own --size.
        if (c.file != tiny)
            sized.push_back("--size=72x30");
        sized.push_back(c.file);
        // Both flags are read from the case's own words, so a case has to spell them exactly as
        // "--fill" and "-b" for the parser to expect them.
        const bool fill = std::find(sized.begin(), sized.end(), "--fill") != sized.end();
        const bool border = std::find(sized.begin(), sized.end(), "-b") != sized.end();

        Words html = sized;
        // The colour options go in front in both runs, so a case's own options, such as
        // --grayscale, follow them in the same order.
        html.insert(html.begin(), {"--html-raw", "--colors"});
        const Lines expected = xhtml_lines(run_ok(html).out);
        // Without this, two empty outputs would count as equal.
        ASSERT_FALSE(expected.empty()) << command_line(html);

        for (const char* depth : {"--colors=truecolor", "--colors=256"}) {
            Words ansi = sized;
            ansi.insert(ansi.begin(), depth);
            // Adds the command line to failures reported inside ansi_lines, which does not know
            // it.
            SCOPED_TRACE(command_line(ansi));
            const bool indexed = std::string(depth) == "--colors=256";
            const auto got = ansi_lines(run_ok(ansi).out, fill, border, indexed);
            ASSERT_EQ(got.size(), expected.size());
            for (std::size_t y = 0; y < got.size(); ++y) {
                ASSERT_EQ(got[y].size(), expected[y].size()) << "line " << y;
                for (std::size_t x = 0; x < got[y].size(); ++x) {
                    const XhtmlCell& e = expected[y][x];
                    int fg = e.fg, bg = fill ? e.bg : -1;
                    if (indexed) {
                        fg = nearest_xterm_reference(component(fg, 16), component(fg, 8), component(fg, 0));
                        // A missing background is -1, whose components would all read as 255 and
                        // turn into a real colour, so it is converted only with fill.
                        if (fill)
                            bg = nearest_xterm_reference(component(bg, 16), component(bg, 8), component(bg, 0));
                    }
                    const AnsiCell& a = got[y][x];
                    // Stops at the first wrong cell; a 72x30 picture has 2160 of them.
                    ASSERT_TRUE(a.ch == e.ch && a.fg == fg && a.bg == bg)
                        << "line " << y << " cell " << x << ": '" << a.ch << "' " << a.fg << "/" << a.bg
                        << ", XHTML '" << e.ch << "' " << fg << "/" << bg;
                }
            }
        }
    }
}

// The other spellings, and --html, which has full colour already.
TEST_F(FullColorOutput, AliasesAndXhtml)
{
    const std::string photo = std::string(GRIX_SOURCE_DIR) + "/examples/grace_hopper.jpg";
    const std::vector<std::string> size = {"--size=40x20", photo};
    // The options are taken by value, so adding the size and the photo leaves the caller's list
    // alone.
    auto out = [&](std::vector<std::string> options) {
        options.insert(options.end(), size.begin(), size.end());
        return run_ok(options).out;
    };
    EXPECT_EQ(out({"--colors=24bit"}), out({"--colors=truecolor"}));
    // A later plain --colors replaces the depth given before it.
    EXPECT_EQ(out({"--colors=256", "--colors"}), out({"--colors"}));
    for (const char* depth : {"--colors=truecolor", "--colors=256"}) {
        EXPECT_EQ(out({"--html", depth, "--fill"}), out({"--html", "--colors", "--fill"})) << depth;
        EXPECT_EQ(out({"--html-raw", depth}), out({"--html-raw", "--colors"})) << depth;
    }
}

}  // namespace
