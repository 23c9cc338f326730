// Half blocks and braille end to end: every character and colour grix
// writes is checked against the grid of halves or dots built by the plain
// cell rule, with the on/off, diffusion, flip and colour rules written out
// directly here.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "config/command_line.h"
#include "config/settings.h"
#include "input/decoded_pixels.h"
#include "support/grix_binary.h"
#include "support/image_files.h"
#include "support/jpeg_fixture.h"
#include "support/plain_grid.h"
#include "support/png_fixture.h"
#include "support/temp_dir.h"
#include "support/xterm_reference.h"

namespace {

// Checks grix's half-block and braille output by building the same picture twice and comparing it
// character by character. One side computes a grid of cells from the decoded pixels, applies the
// on/off, diffusion, mirror and colour rules, and yields a Picture of expected looks. The other
// side runs the binary with the options a Mode stands for and parses its text, escape codes or
// XHTML back into a Picture. Both sides must encode colours the same way for a given output kind,
// or equal pictures would compare as different. The later tests compare whole outputs instead, for
// the ASCII default, rejected options and the exact threshold.
enum class Out { plain, xhtml_plain, ansi8, ansi256, ansi24, xhtml };

// One combination of options, read by options_of to build the command line and by the expected
// side to pick the rules. With the two plain outputs grayscale adds no option, so it has meaning
// for coloured ones alone.
struct Mode {
    Symbols symbols = SYMBOLS_HALF;
    Out out = Out::plain;
    bool fill = false, flip_x = false, flip_y = false, light = false, dither = false, border = false,
         grayscale = false;
};

std::vector<std::string> options_of(const Mode& m)
{
    std::vector<std::string> o = {m.symbols == SYMBOLS_HALF ? "--symbols=half" : "--symbols=braille"};
    switch (m.out) {
    case Out::plain: break;
    case Out::xhtml_plain: o.push_back("--html-raw"); break;
    // For eight colours --grayscale takes the place of --colors, while for 256 colours and
    // truecolor it is added after the colour option below.
    case Out::ansi8: o.push_back(m.grayscale ? "--grayscale" : "--colors"); break;
    case Out::ansi256: o.push_back("--colors=256"); break;
    case Out::ansi24: o.push_back("--colors=truecolor"); break;
    case Out::xhtml: o.insert(o.end(), {"--html-raw", m.grayscale ? "--grayscale" : "--colors"}); break;
    }
    if (m.grayscale && (m.out == Out::ansi256 || m.out == Out::ansi24))
        o.push_back("--grayscale");
    // The first pair is spelled out because it fixes the element type of the list; the bare braces
    // after it could not be deduced by themselves.
    for (auto [on, word] : {std::pair{m.fill, "--fill"}, {m.flip_x, "-x"}, {m.flip_y, "-y"},
                            {m.light, "--background=light"}, {m.dither, "--dither"}, {m.border, "-b"}})
        if (on)
            o.push_back(word);
    return o;
}

bool colored(Out out) { return out != Out::plain && out != Out::xhtml_plain; }

// Encodes a code point in one to three bytes, which reaches U+FFFF and so covers the block and
// braille characters used here. For example 0x2588 becomes e2 96 88: the top four bits, then two
// groups of six.
std::string utf8(int code)
{
    std::string s;
    if (code < 0x80) {
        s += static_cast<char>(code);
    } else if (code < 0x800) {
        s += static_cast<char>(0xc0 | code >> 6);
        s += static_cast<char>(0x80 | (code & 0x3f));
    } else {
        s += static_cast<char>(0xe0 | code >> 12);
        s += static_cast<char>(0x80 | (code >> 6 & 0x3f));
        s += static_cast<char>(0x80 | (code & 0x3f));
    }
    return s;
}

// What a character shows. For coloured half blocks fg and bg are the upper
// and lower halves' colours, both in force, and the glyph is "=" for the
// space that stands where they are alike.
struct Look {
    std::string glyph;
    // -1 means that no colour is set. Otherwise the value is an index from 0 to 7, an xterm index
    // or 0xRRGGBB, depending on the output kind.
    int fg = -1, bg = -1;
    bool bold = false;
    bool operator==(const Look&) const = default;
};
using Picture = std::vector<std::vector<Look>>;

std::string describe(const Look& l)
{
    return "'" + l.glyph + "' fg " + std::to_string(l.fg) + " bg " + std::to_string(l.bg) + (l.bold ? " bold" : "");
}

// ---- The rules, plainly.

int component(double v)
{
    // Rounds to the nearest integer by adding a half and cutting off, then clamps to a byte: 127.5
    // gives 128, and 254.6 gives 255.
    const double c = v + 0.5;
    return c < 0 ? 0 : c >= 255 ? 255 : static_cast<int>(c);
}

struct Colors {
    int fg, bg;  // 0xRRGGBB
};

// A cell's XHTML span colours.
Colors span_colors(float i, float r, float g, float b, const Mode& m)
{
    auto rgb = [](int red, int green, int blue) { return red << 16 | green << 8 | blue; };
    const double level = 1.0f / 255.0f, scale = 255.0f;
    // A cell whose channels are all under one step of 255 but whose intensity is above it is drawn
    // as gray from the intensity, just as with grayscale.
    if (m.grayscale || (r < level && g < level && b < level && i > level)) {
        const int v = component(scale * i);
        // With fill the gray text is half as bright as its background: an intensity of 0.8 gives
        // 204 behind and 102 in front. Without fill both are equal.
        const int h = m.fill ? component(scale * i * 0.5) : v;
        return {rgb(h, h, h), rgb(v, v, v)};
    }
    const int color = rgb(component(scale * r), component(scale * g), component(scale * b));
    if (!m.fill)
        return {color, color};
    // With fill the text colour is the background colour scaled by the intensity, so i = 0.5 and r
    // = 1 give red 128 on red 255.
    return {rgb(component(scale * i * r), component(scale * i * g), component(scale * i * b)), color};
}

int xterm(int rgb) { return nearest_xterm_reference(rgb >> 16 & 255, rgb >> 8 & 255, rgb & 255); }

// Today's eight-colour rule for a character: the code, 1 for bold, 0 for none.
int eight_color_code(double i, double r, double g, double b, bool grayscale)
{
    // The thresholds are float constants widened to double, so they keep the rounding of float: t
    // is slightly more than 0.1.
    const double t = 0.1f, n = 0.9f, w = 0.95f, gw = 0.7f, level = 1.0f / 255.0f;
    if (grayscale)
        return i >= gw ? 37 : 0;
    // The first rule that matches wins, so the order matters. A single channel that leads both
    // others by more than t comes first, then pairs that lead the third. For r = 0.6, g = 0.55, b
    // = 0.2 neither red nor green leads the other, both lead blue and their sum passes n, hence
    // 33.
    if (r - t > b && r - t > g) return 31;
    if (g - t > b && g - t > r) return 32;
    if (g - t > b && r - t > b && r + g > n) return 33;
    if (b - t > g && b - t > r && i < w) return 34;
    if (b - t > g && r - t > g && r + b > n) return 35;
    if (b - t > r && g - t > r && g + b > n) return 36;
    if (r + g + b >= 3.0 * i) return 37;
    if (i >= w && r < level && g < level && b < level) return 1;
    return 0;
}

// On or off for every cell of the grid, diffusing with --dither.
std::vector<std::vector<bool>> reference_dots(const PlainGrid& g, const Mode& m)
{
    // A working copy, because diffusion adds to cells that have not been decided yet.
    std::vector<std::vector<double>> v(g.rows, std::vector<double>(g.columns));
    for (int y = 0; y < g.rows; ++y)
        for (int x = 0; x < g.columns; ++x) {
            const double i = g.intensity[g.at(x, y)];
            v[y][x] = m.light ? 1.0 - i : i;
        }
    std::vector<std::vector<bool>> on(g.rows, std::vector<bool>(g.columns));
    // Shares that would fall past the left, right or bottom edge are dropped, not moved to another
    // cell. No check against the top is needed, as error goes only to the same row or the next.
    auto spread = [&](int y, int x, double e) {
        if (y < g.rows && x >= 0 && x < g.columns)
            v[y][x] += e;
    };
    // The order, left to right and top to bottom, is part of the rule: a cell must have received
    // its shares from the row above and from its left before it is compared with 0.5.
    for (int y = 0; y < g.rows; ++y)
        for (int x = 0; x < g.columns; ++x) {
            on[y][x] = v[y][x] >= 0.5;
            if (!m.dither)
                continue;
            // The error is what the on/off choice left over. A value of 0.7 turns on with an error
            // of -0.3, so the cell to its right loses 0.13125. The four weights add up to 16/16.
            const double e = v[y][x] - (on[y][x] ? 1 : 0);
            spread(y, x + 1, e * 7 / 16);
            spread(y + 1, x - 1, e * 3 / 16);
            spread(y + 1, x, e * 5 / 16);
            spread(y + 1, x + 1, e * 1 / 16);
        }
    return on;
}

Picture expected_picture(const PlainGrid& g, const Mode& m)
{
    // Grid cells per character: one by two for half blocks, two by four for braille. The divisions
    // below expect a grid that is an exact multiple of these, as the caller builds it.
    const int sx = m.symbols == SYMBOLS_HALF ? 1 : 2, sy = m.symbols == SYMBOLS_HALF ? 2 : 4;
    const int w = g.columns / sx, h = g.rows / sy;
    // Decided on the grid before mirroring, so diffusion runs in the same direction with or
    // without a flip. The flips only change which cell is looked up.
    const auto on = reference_dots(g, m);
    // The picture is the grid mirrored as a whole.
    auto gx = [&](int cx, int dx) { return m.flip_x ? g.columns - 1 - (cx * sx + dx) : cx * sx + dx; };
    // Counts from the far edge when flipped. With 18 rows of half blocks, the first character's
    // upper half reads row 17 and its lower half row 16.
    auto gy = [&](int cy, int dy) { return m.flip_y ? g.rows - 1 - (cy * sy + dy) : cy * sy + dy; };
    // Brings an 0xRRGGBB colour into the form that the parsed output uses. For eight colours each
    // channel counts as lit from 128 up, with red as bit 0, green as bit 1 and blue as bit 2:
    // 0xC04080 gives 5. Braille in eight colours does not come through here but uses
    // eight_color_code.
    auto code = [&](int rgb) {
        switch (m.out) {
        case Out::ansi8:
            return ((rgb >> 16 & 255) >= 128 ? 1 : 0) | ((rgb >> 8 & 255) >= 128 ? 2 : 0) | ((rgb & 255) >= 128 ? 4 : 0);
        case Out::ansi256: return xterm(rgb);
        default: return rgb;
        }
    };
    Picture p(h, std::vector<Look>(w));
    for (int cy = 0; cy < h; ++cy)
        for (int cx = 0; cx < w; ++cx) {
            Look& look = p[cy][cx];
            // Coloured half blocks do not use the on/off grid: both halves are always painted, one
            // by the text colour and one by the background.
            if (m.symbols == SYMBOLS_HALF && colored(m.out)) {
                const std::size_t u = g.at(gx(cx, 0), gy(cy, 0)), l = g.at(gx(cx, 0), gy(cy, 1));
                // Only the bg member is taken, for both halves, because span_colors gives it the
                // same value with and without fill. Fill therefore leaves coloured half blocks
                // unchanged.
                look.fg = code(span_colors(g.intensity[u], g.red[u], g.green[u], g.blue[u], m).bg);
                look.bg = code(span_colors(g.intensity[l], g.red[l], g.green[l], g.blue[l], m).bg);
                look.glyph = look.fg == look.bg ? "=" : "\u2580";
                continue;
            }
            if (m.symbols == SYMBOLS_HALF) {
                const bool upper = on[gy(cy, 0)][gx(cx, 0)], lower = on[gy(cy, 1)][gx(cx, 0)];
                look.glyph = upper ? (lower ? "\u2588" : "\u2580") : (lower ? "\u2584" : " ");
                continue;
            }
            // Dots 1-3 down the left column, 4-6 down the right, 7 and 8 below.
            const int bit_of[4][2] = {{0, 3}, {1, 4}, {2, 5}, {6, 7}};
            // Dot n sets bit n - 1, the numbering of the Unicode braille block that starts at
            // U+2800. A full left column is dots 1, 2, 3 and 7, so the bits are 0x47 and the
            // character is U+2847.
            int bits = 0;
            for (int dy = 0; dy < 4; ++dy)
                for (int dx = 0; dx < 2; ++dx)
                    if (on[gy(cy, dy)][gx(cx, dx)])
                        bits |= 1 << bit_of[dy][dx];
            look.glyph = utf8(0x2800 + bits);
            if (!colored(m.out))
                continue;
            // The mean of the eight cells, row by row in the grid's order.
            double sum[4] = {};
            // A flip reverses the two ends, so min and max restore ascending order. Floating-point
            // sums depend on the order of addition, and another order could change the last bits
            // and tip a threshold.
            for (int y = std::min(gy(cy, 0), gy(cy, 3)); y <= std::max(gy(cy, 0), gy(cy, 3)); ++y)
                for (int x = std::min(gx(cx, 0), gx(cx, 1)); x <= std::max(gx(cx, 0), gx(cx, 1)); ++x) {
                    const std::size_t k = g.at(x, y);
                    sum[0] += g.intensity[k];
                    sum[1] += g.red[k];
                    sum[2] += g.green[k];
                    sum[3] += g.blue[k];
                }
            const float i = static_cast<float>(sum[0] / 8), r = static_cast<float>(sum[1] / 8),
                        gr = static_cast<float>(sum[2] / 8), b = static_cast<float>(sum[3] / 8);
            if (m.out == Out::ansi8) {
                const int c = eight_color_code(i, r, gr, b, m.grayscale);
                // Bold and "no colour" are told apart from the codes 31 to 37. With fill the code
                // moves to the background range, 40 to 47, and the stored index stays the same: 35
                // gives 5 either way, kept in bg or in fg.
                if (c == 1)
                    look.bold = true;
                else if (c != 0)
                    (m.fill ? look.bg : look.fg) = m.fill ? c + 10 - 40 : c - 30;
                continue;
            }
            const Colors k = span_colors(i, r, gr, b, m);
            look.fg = code(k.fg);
            look.bg = m.fill ? code(k.bg) : -1;
        }
    return p;
}

// ---- What grix wrote.

// One UTF-8 character at text[k].
std::string next_char(const std::string& text, std::size_t k)
{
    // The lead byte alone gives the length, so k must stand at the start of a character. 0xe2,
    // which begins the block and braille characters, gives three bytes.
    const auto c = static_cast<unsigned char>(text[k]);
    const std::size_t n = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
    return text.substr(k, n);
}

// "&nbsp;" and numeric character references as the characters they stand for.
std::string xhtml_text(const std::string& text)
{
    std::string s;
    for (std::size_t k = 0; k < text.size();) {
        if (text.compare(k, 6, "&nbsp;") == 0) {
            s += ' ';
            k += 6;
        } else if (text.compare(k, 2, "&#") == 0) {
            // The number is read as decimal, up to the semicolon: "&#9608;" becomes U+2588.
            const std::size_t end = text.find(';', k);
            s += utf8(std::stoi(text.substr(k + 2, end - k - 2)));
            k = end + 1;
        } else {
            // An ampersand that starts neither known form is reported, and reading goes on so that
            // the rest can still be compared.
            EXPECT_NE(text[k], '&') << text;
            s += text[k++];
        }
    }
    return s;
}

// Rows of a frame, bars checked and taken off, frame lines checked and left out.
std::vector<std::string> framed_rows(const std::vector<std::string>& lines, int w, bool border)
{
    if (!border)
        return lines;
    std::vector<std::string> rows;
    // The frame is as wide as the picture in characters, not bytes, so rows of multi-byte
    // characters get the same frame as rows of ASCII.
    const std::string frame = "+" + std::string(static_cast<std::size_t>(w), '-') + "+";
    EXPECT_GE(lines.size(), 2u);
    for (std::size_t k = 0; k < lines.size(); ++k) {
        if (k == 0 || k + 1 == lines.size()) {
            EXPECT_EQ(lines[k], frame);
            continue;
        }
        const std::string& line = lines[k];
        EXPECT_TRUE(line.size() >= 2 && line.front() == '|' && line.back() == '|') << line;
        rows.push_back(line.substr(1, line.size() - 2));
    }
    return rows;
}

// Treats end as a terminator and not a separator: "a\nb\n" gives two parts, and text left after
// the last terminator is a failure.
std::vector<std::string> split(const std::string& text, const std::string& end)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t k; (k = text.find(end, start)) != std::string::npos; start = k + end.size())
        parts.push_back(text.substr(start, k - start));
    EXPECT_EQ(text.substr(start), "") << "after the last line";
    return parts;
}

// Brings a written space into the notation of expected_picture, which puts "=" only where both
// halves have one colour. A space over two different colours, or a block over two equal ones, thus
// fails the comparison.
Look halves(Look l)
{
    if (l.glyph == " ")
        l.glyph = "=";
    return l;
}

// Terminal output: the state of the codes at each character. A code that
// says again what is in force, a line that ends with codes in force, or a
// bar inside codes is a failure.
Picture ansi_picture(const std::string& out, const Mode& m, int w)
{
    // Braille in eight colours is left out of the check for repeated codes; its colours are still
    // compared.
    const bool stateful = m.out != Out::ansi8 || m.symbols == SYMBOLS_HALF;
    Picture p;
    for (const std::string& row : framed_rows(split(out, "\n"), w, m.border)) {
        // Starts empty for each row, which matches the check at the row's end that nothing stays
        // in force.
        Look state;
        // The state before the first code since the last character, empty when there was none. It
        // lets several codes in a row be judged by their joint effect.
        std::optional<Look> before_codes;
        std::vector<Look> cells;
        for (std::size_t k = 0; k < row.size();) {
            if (row[k] != '\x1b') {
                // Codes before a character say something new.
                if (stateful && before_codes) {
                    EXPECT_FALSE(state == *before_codes) << "codes repeated in " << row;
                }
                before_codes.reset();
                // Only the copy gets a glyph. The state's own glyph stays empty, so comparing
                // states compares colours and bold alone.
                Look cell = state;
                cell.glyph = next_char(row, k);
                k += cell.glyph.size();
                cells.push_back(m.symbols == SYMBOLS_HALF ? halves(cell) : cell);
                continue;
            }
            const std::size_t end = row.find('m', k);
            std::vector<int> n;
            std::string params = row.substr(k + 2, end - k - 2);
            // Splits the parameters at semicolons: "38;5;196" gives 38, 5 and 196. The last one
            // has no semicolon, so b is set to the length, which also ends the loop.
            for (std::size_t a = 0, b; a <= params.size(); a = b + 1) {
                b = params.find(';', a);
                if (b == std::string::npos)
                    b = params.size();
                n.push_back(std::stoi(params.substr(a, b - a)));
            }
            k = end + 1;
            const Look before = state;
            if (!before_codes)
                before_codes = state;
            // The first number selects the meaning: 0 clears everything, 1 is bold, 30 to 37 and
            // 40 to 47 are the eight colours, and the rest is read as an extended colour.
            if (n[0] == 0)
                state = {};
            else if (n[0] == 1)
                state.bold = true;
            else if (n[0] >= 30 && n[0] <= 37)
                state.fg = n[0] - 30;
            else if (n[0] >= 40 && n[0] <= 47)
                state.bg = n[0] - 40;
            else {
                // After 38 or 48, a 5 introduces a palette index and otherwise three channels
                // follow: 38;2;255;128;0 is stored as 0xff8000.
                const int v = n[1] == 5 ? n[2] : n[2] << 16 | n[3] << 8 | n[4];
                (n[0] == 38 ? state.fg : state.bg) = v;
            }
            // Half blocks write a code only where it changes.
            if (m.symbols == SYMBOLS_HALF) {
                EXPECT_FALSE(state == before) << "a code repeated in " << row;
            }
        }
        EXPECT_EQ(state, Look{}) << "codes in force at the end of " << row;
        p.push_back(cells);
    }
    return p;
}

Picture xhtml_picture(const std::string& out, const Mode& m, int w)
{
    Picture p;
    std::string rows = out;
    if (m.border) {
        const std::string frame = "+" + std::string(static_cast<std::size_t>(w), '-') + "+\n";
        EXPECT_TRUE(rows.starts_with(frame) && rows.ends_with(frame)) << rows.substr(0, 80);
        // The bottom frame line follows the last "<br/>" directly.
        rows = rows.substr(frame.size(), rows.size() - 2 * frame.size());
    }
    // Either colour may be missing, and its group is then unmatched. The text group stops at the
    // next "<", so a match cannot run over into the following span.
    const std::regex span(
        "<span style='(?:color:#([0-9a-f]{6}))?(?:; )?(?:background-color:#([0-9a-f]{6}))?;'>([^<]*)</span>");
    for (std::string row : split(rows, "<br/>")) {
        if (m.border) {
            EXPECT_TRUE(row.size() >= 2 && row.front() == '|' && row.back() == '|') << row;
            row = row.substr(1, row.size() - 2);
        }
        std::vector<Look> cells;
        std::string rest = row;
        // Each span becomes one cell with its whole text as the glyph, so two characters sharing a
        // span would not match the expected row. The empty prefix here and the empty rest below
        // make sure that a row holds nothing but spans.
        for (std::smatch s; std::regex_search(rest, s, span); rest = s.suffix()) {
            EXPECT_EQ(s.prefix(), "");
            Look l{xhtml_text(s[3]), s[1].matched ? std::stoi(s[1], nullptr, 16) : -1,
                   s[2].matched ? std::stoi(s[2], nullptr, 16) : -1, false};
            if (m.symbols == SYMBOLS_HALF)
                l = halves(l);
            cells.push_back(l);
        }
        EXPECT_EQ(rest, "");
        p.push_back(cells);
    }
    return p;
}

Picture text_picture(const std::string& out, const Mode& m, int w)
{
    Picture p;
    for (const std::string& row : framed_rows(split(out, "\n"), w, m.border)) {
        const std::string text = m.out == Out::xhtml_plain ? xhtml_text(row) : row;
        std::vector<Look> cells;
        // The step is the byte length of the glyph just added. It runs after the body, so cells is
        // never empty when back() is called.
        for (std::size_t k = 0; k < text.size(); k += cells.back().glyph.size())
            cells.push_back({next_char(text, k)});
        p.push_back(cells);
    }
    return p;
}

Picture picture_of(const std::string& out, const Mode& m, int w)
{
    switch (m.out) {
    case Out::plain:
    case Out::xhtml_plain: return text_picture(out, m, w);
    case Out::xhtml: return xhtml_picture(out, m, w);
    default: return ansi_picture(out, m, w);
    }
}

class SymbolOutput : public ::testing::Test {
protected:
    // Runs before each test, and each test has its own fixture and so its own temporary directory.
    // The three weights add up to 1.
    void SetUp() override { fill_lookup_tables(0.2989f, 0.5866f, 0.1145f); }
    TempDir dir;
};

TEST_F(SymbolOutput, EveryCharacterIsThePlainRuleOfItsCells)
{
    // Hues and levels that change across and down, noise on top so that
    // neighbours differ at some places and agree at others.
    const Bytes sweep_jpeg = encode_jpeg(53, 37, 3, [](int x, int y, unsigned char* p) {
        // Unsigned arithmetic keeps the noise between 0 and 60. Red can pass 255 near the right
        // edge, where the cast wraps it: x = 52 with noise 60 is 268, stored as 12.
        const unsigned noise = (x * 7919u + y * 104729u) % 61u;
        p[0] = static_cast<unsigned char>(x * 4 + noise);
        p[1] = static_cast<unsigned char>(y < 18 ? 255 - x * 4 : y * 6);
        p[2] = static_cast<unsigned char>((y * 7 + noise * 2) % 256);
    });
    const Bytes gray_jpeg = encode_jpeg(31, 45, 1, [](int x, int y, unsigned char* p) {
        p[0] = static_cast<unsigned char>((x * 9 + y * 5 + (x * y) % 23) % 256);
    });
    const Bytes photo_jpeg = [] {
        const std::string bytes = read_file(std::string(GRIX_SOURCE_DIR) + "/examples/grace_hopper.jpg");
        return Bytes(bytes.begin(), bytes.end());
    }();
    // The same rules for every format: pixels given exactly, as PPM and PNG.
    Pixels exact{45, 33, 3, {}};
    // The loops append row by row with the three samples of a pixel together, the layout that both
    // writers below are given. Pixel (1, 0) has 37 + 85 + 13 = 135 as its second sample.
    for (int y = 0; y < exact.height; ++y)
        for (int x = 0; x < exact.width; ++x)
            for (int c = 0; c < 3; ++c)
                exact.data.push_back(static_cast<JSAMPLE>((x * 37 + y * 11 + c * 85 + (x ^ y) * 13) % 256));
    const std::vector<uint16_t> png_samples(exact.data.begin(), exact.data.end());
    struct Source {
        std::string path;
        Pixels pixels;
    };
    // Each file is paired with the pixels the expected side starts from: decoded here for the
    // JPEGs, and the very samples written for PPM and PNG.
    const Source sources[] = {{dir.write("sweep.jpg", sweep_jpeg), decode(sweep_jpeg)},
                              {dir.write("gray.jpg", gray_jpeg), decode(gray_jpeg)},
                              {dir.write("photo.jpg", photo_jpeg), decode(photo_jpeg)},
                              {dir.write("exact.ppm", pnm_file(45, 33, 3, exact.data)), exact},
                              {dir.write("exact.png", encode_png(45, 33, png_samples)), exact}};
    // The size is in characters, so the grid is 17 by 18 cells for half blocks and 34 by 36 for
    // braille. The gray JPEG, 31 by 45, is thereby stretched across and shrunk down in braille.
    const int w = 17, h = 9;

    std::vector<Mode> modes;
    for (Symbols symbols : {SYMBOLS_HALF, SYMBOLS_BRAILLE})
        for (Out out : {Out::plain, Out::xhtml_plain, Out::ansi8, Out::ansi256, Out::ansi24, Out::xhtml}) {
            // Each symbol set and output gets four modes, and coloured outputs a fifth in
            // grayscale, which makes 56 modes in all. The variants combine several options to keep
            // the number of runs down to that.
            Mode m{symbols, out};
            modes.push_back(m);
            Mode turned = m;
            turned.flip_x = turned.border = true;
            modes.push_back(turned);
            Mode other = m;
            other.flip_y = other.light = other.fill = true;
            modes.push_back(other);
            Mode dithered = m;
            dithered.dither = dithered.flip_x = dithered.flip_y = true;
            modes.push_back(dithered);
            if (colored(out)) {
                Mode gray = m;
                gray.grayscale = gray.fill = true;
                modes.push_back(gray);
            }
        }

    for (const Source& source : sources) {
        const Pixels& px = source.pixels;
        for (const Mode& m : modes) {
            const int sx = m.symbols == SYMBOLS_HALF ? 1 : 2, sy = m.symbols == SYMBOLS_HALF ? 2 : 4;
            const PlainGrid grid = plain_grid(px.width, px.height, px.samples,
                                              [&](int r) { return px.at(0, r); }, w * sx, h * sy);
            std::vector<std::string> args = options_of(m);
            args.insert(args.end(), {"--size=" + std::to_string(w) + "x" + std::to_string(h), source.path});
            SCOPED_TRACE(command_line(args));
            const RunResult r = exec_grix(args, without_terminal());
            ASSERT_EQ(r.status, 0) << r.err;
            const Picture got = picture_of(r.out, m, w);
            const Picture want = expected_picture(grid, m);
            // The sizes are asserted before indexing, here and for each line, because the loops
            // run over want and would read past a shorter got.
            ASSERT_EQ(got.size(), want.size());
            for (std::size_t y = 0; y < want.size(); ++y) {
                ASSERT_EQ(got[y].size(), want[y].size()) << "line " << y;
                for (std::size_t x = 0; x < want[y].size(); ++x)
                    ASSERT_EQ(got[y][x], want[y][x]) << "line " << y << " character " << x << ": "
                                                     << describe(got[y][x]) << ", want " << describe(want[y][x]);
            }
        }
    }
}

TEST_F(SymbolOutput, AsciiIsTodaysOutputAndTheSizeStaysInCharacters)
{
    const std::string photo = std::string(GRIX_SOURCE_DIR) + "/examples/grace_hopper.jpg";
    // Takes the arguments by value, since it appends the common width and file name to them.
    auto run = [&](std::vector<std::string> args) {
        args.insert(args.end(), {"--width=40", photo});
        const RunResult r = exec_grix(args, without_terminal());
        EXPECT_EQ(r.status, 0) << command_line(args) << r.err;
        return r;
    };
    using Words = std::vector<std::string>;
    for (const Words& options : {Words{}, Words{"--colors", "-b"}, Words{"--html", "--colors", "--fill"},
                                 Words{"--colors=256", "-x"}, Words{"--chars= .oO"}}) {
        SCOPED_TRACE(command_line(options));
        const std::string today = run(options).out;
        // Three additions that must change nothing: naming the default, dithering without dots,
        // and a later --symbols that overrides an earlier one.
        for (const Words& more : {Words{"--symbols=ascii"}, Words{"--dither"}, Words{"--symbols=braille", "--symbols=ascii"}}) {
            Words args = options;
            args.insert(args.end(), more.begin(), more.end());
            EXPECT_EQ(run(args).out, today) << command_line(more);
        }
    }
    // The report and the lines count characters, whatever each stands for.
    const RunResult ascii = run({"-v"});
    const std::size_t lines = std::count(ascii.out.begin(), ascii.out.end(), '\n');
    // The report is compared only up to the palette line.
    const std::string report = ascii.err.substr(0, ascii.err.find("Output palette"));
    for (const char* symbols : {"--symbols=half", "--symbols=braille"}) {
        const RunResult r = run({"-v", symbols});
        EXPECT_EQ(r.err.substr(0, r.err.find("Output palette")), report) << symbols;
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), static_cast<long>(lines)) << symbols;
        const std::string first = r.out.substr(0, r.out.find('\n'));
        // Counts the bytes that are not UTF-8 continuation bytes, which is one per character:
        // forty braille characters take 120 bytes but count as 40.
        const auto characters = std::count_if(first.begin(), first.end(), [](char c) { return (c & 0xc0) != 0x80; });
        EXPECT_EQ(characters, 40) << symbols;
    }
}

TEST_F(SymbolOutput, OtherValuesAreUnknownOptions)
{
    // The value must match exactly: an empty or missing one, another case and extra letters are
    // all refused, and the message repeats the argument as it was given.
    for (const char* arg : {"--symbols=", "--symbols", "--symbols=Half", "--symbols=halfx", "--symbols=block"}) {
        const RunResult r = exec_grix({arg, "x.jpg"}, without_terminal());
        EXPECT_EQ(r.status, 1) << arg;
        EXPECT_TRUE(r.err.starts_with(std::string("Unknown option ") + arg + "\n\n")) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(SymbolOutput, ExactlyOneHalfIsOn)
{
    // Two flat blocks, black and white, decode exactly: a cell across both
    // has the intensity 0.5 to the last bit.
    const std::string halves = dir.write("halves.jpg", encode_jpeg(16, 16, 1, [](int x, int, unsigned char* p) {
        p[0] = x < 8 ? 0 : 255;
    }));
    using Words = std::vector<std::string>;
    // With a light background 1 - 0.5 is still 0.5, so both halves stay on. Dithering leaves the
    // second grid row at 0.5 - 0.15625 = 0.34375, which is off. In the last case this happens
    // before the mirroring, so the lit row ends up at the bottom.
    const struct {
        Words options;
        std::string out;
    } cases[] = {
        {{"--symbols=half"}, "\u2588\n"},
        {{"--symbols=half", "--background=light"}, "\u2588\n"},
        // The upper half is on; 5/16 of its error, -1/2, turns the lower off.
        {{"--symbols=half", "--dither"}, "\u2580\n"},
        {{"--symbols=half", "--dither", "--background=light", "-y"}, "\u2584\n"},
    };
    for (const auto& c : cases) {
        Words args = c.options;
        args.insert(args.end(), {"--size=1x1", halves});
        const RunResult r = exec_grix(args, without_terminal());
        EXPECT_EQ(r.out, c.out) << command_line(args) << r.err;
    }
}

}  // namespace
