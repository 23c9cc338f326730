#include "output/color_renderer.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "config/settings.h"
#include "output/block_writer.h"
#include "output/html_writer.h"
#include "output/plain_renderer.h"
#include "output/symbol_renderer.h"

namespace {

// The thresholds are single-precision values; the arithmetic on them is
// done in double.
constexpr double tenth = 0.1f;
constexpr double nine_tenths = 0.9f;
constexpr double near_white = 0.95f;
constexpr double gray_white = 0.7f;
constexpr double one_level = 1.0f / 255.0f;
constexpr double full_scale = 255.0f;

struct Cell {
    double i, r, g, b;
};

// xterm's 256-colour table from index 16: a 6x6x6 cube of these levels,
// red slowest, then 24 grays.
constexpr int cube_levels[6] = {0, 95, 135, 175, 215, 255};
constexpr int gray_level(int k) { return 8 + 10 * k; }
constexpr int square(int v) { return v * v; }

// Per component value, the nearest cube level; a tie to the lower.
struct CubeStep {
    unsigned char nearest[256]{};

    constexpr CubeStep()
    {
        for (int v = 0; v < 256; ++v) {
            int best = 0;
            for (int i = 1; i < 6; ++i)
                if (square(v - cube_levels[i]) < square(v - cube_levels[best]))
                    best = i;
            nearest[v] = static_cast<unsigned char>(best);
        }
    }
};
constexpr CubeStep cube_step;

enum AnsiCode : int {
    ANSI_BARE = 0,
    ANSI_BOLD = 1,
    ANSI_RED = 31,
    ANSI_GREEN = 32,
    ANSI_YELLOW = 33,
    ANSI_BLUE = 34,
    ANSI_MAGENTA = 35,
    ANSI_CYAN = 36,
    ANSI_WHITE = 37,
};

// The first test that holds decides; `gray` is --grayscale.
inline AnsiCode ansi_code(const Cell& c, bool gray)
{
    if (gray)
        return c.i >= gray_white ? ANSI_WHITE : ANSI_BARE;
    if (c.r - tenth > c.b && c.r - tenth > c.g)
        return ANSI_RED;
    if (c.g - tenth > c.b && c.g - tenth > c.r)
        return ANSI_GREEN;
    if (c.g - tenth > c.b && c.r - tenth > c.b && c.r + c.g > nine_tenths)
        return ANSI_YELLOW;
    if (c.b - tenth > c.g && c.b - tenth > c.r && c.i < near_white)
        return ANSI_BLUE;
    if (c.b - tenth > c.g && c.r - tenth > c.g && c.r + c.b > nine_tenths)
        return ANSI_MAGENTA;
    if (c.b - tenth > c.r && c.g - tenth > c.r && c.g + c.b > nine_tenths)
        return ANSI_CYAN;
    if (c.r + c.g + c.b >= 3.0 * c.i)
        return ANSI_WHITE;
    if (c.i >= near_white && c.r < one_level && c.g < one_level && c.b < one_level)
        return ANSI_BOLD;
    return ANSI_BARE;
}

// A cell's character: one palette byte, or the text of a UTF-8 palette
// character or a symbol (in XHTML, what the document holds in its place).
char* put_glyph(char* dest, char ch)
{
    *dest++ = ch;
    return dest;
}

char* put_glyph(char* dest, std::string_view text)
{
    std::memcpy(dest, text.data(), text.size());
    return dest + text.size();
}

// The longest text of a character: a numeric character reference.
constexpr std::size_t glyph_capacity = sizeof "&#1114111;" - 1;

// Longest ANSI cell: ESC "[47m", the character, ESC "[0m".
constexpr std::size_t ansi_cell_capacity = 9 + glyph_capacity;

// Per number n up to 47, ESC "[" n "m" as a fragment of eight bytes of
// which the first `length` count. Stored whole: every code is followed
// by the cell's character and the four bytes of the reset, which cover
// the bytes past its length.
struct AnsiStarts {
    char text[48][8]{};
    unsigned char length[48]{};

    constexpr AnsiStarts()
    {
        for (int n = 0; n < 48; ++n) {
            int k = 0;
            text[n][k++] = 27;
            text[n][k++] = '[';
            if (n >= 10)
                text[n][k++] = static_cast<char>('0' + n / 10);
            text[n][k++] = static_cast<char>('0' + n % 10);
            text[n][k++] = 'm';
            length[n] = static_cast<unsigned char>(k);
        }
    }
};
constexpr AnsiStarts ansi_start;
static_assert(ANSI_WHITE + 10 < 48 && ansi_start.length[ANSI_WHITE + 10] + 1 + 4 >= 8 &&
              ansi_start.length[ANSI_BOLD] + 1 + 4 >= 8);

// The number a code is written with: with `fill` the colours are the
// backgrounds, numbered 10 above; bold stays bold.
constexpr int ansi_number(AnsiCode code, bool fill)
{
    return fill && code != ANSI_BOLD && code != ANSI_BARE ? code + 10 : code;
}

// A cell of number n: the glyph alone for 0, else between the code and
// the reset.
template <typename Glyph>
char* put_ansi_number(char* dest, int n, Glyph glyph)
{
    if (n == ANSI_BARE)
        return put_glyph(dest, glyph);
    std::memcpy(dest, ansi_start.text[n], 8);
    dest = put_glyph(dest + ansi_start.length[n], glyph);
    std::memcpy(dest, "\x1b[0m", 4);
    return dest + 4;
}

template <typename Glyph>
char* put_ansi_cell(char* dest, AnsiCode code, bool fill, Glyph glyph)
{
    return put_ansi_number(dest, ansi_number(code, fill), glyph);
}

// Add 0.5 and truncate, kept inside 0..255 whatever the weights did.
int component(double value)
{
    const double c = value + 0.5;
    if (!(c >= 0.0))
        return 0;
    if (c >= 255.0)
        return 255;
    return static_cast<int>(c);
}

struct Rgb {
    int r, g, b;
};

// The colours of a cell's XHTML span, each component 0..255; the
// background counts only with --fill.
struct CellColors {
    Rgb fg, bg;
};

CellColors cell_colors(const Cell& c)
{
    const bool fill = settings.fill_background;
    const bool gray = settings.grayscale_colors ||
                      (c.r < one_level && c.g < one_level && c.b < one_level && c.i > one_level);
    if (gray) {
        const int v = component(full_scale * c.i);
        const int h = fill ? component(full_scale * c.i * 0.5) : v;
        return {{h, h, h}, {v, v, v}};
    }
    const Rgb color{component(full_scale * c.r), component(full_scale * c.g), component(full_scale * c.b)};
    if (!fill)
        return {color, color};
    return {{component(full_scale * c.i * c.r), component(full_scale * c.i * c.g), component(full_scale * c.i * c.b)},
            color};
}

char* put_html_cell(char* dest, const Cell& c, char ch)
{
    const CellColors k = cell_colors(c);
    return html_format_cell(dest, ch, k.fg.r, k.fg.g, k.fg.b, k.bg.r, k.bg.g, k.bg.b);
}

char* put_html_cell(char* dest, const Cell& c, std::string_view text)
{
    const CellColors k = cell_colors(c);
    return html_format_text_cell(dest, text, k.fg.r, k.fg.g, k.fg.b, k.bg.r, k.bg.g, k.bg.b);
}

// The cell formats. Each knows the most bytes a cell and a line's end can
// take, writes a cell, and ends a line's cells; `stateful` formats leave
// out of a cell what the cell before it on the line already said.
struct EightColors {
    static constexpr std::size_t cell_capacity = ansi_cell_capacity;
    static constexpr std::size_t reset_capacity = 0;
    static constexpr std::string_view line_end = "\n";
    static constexpr bool stateful = false;

    bool fill = settings.fill_background;
    bool gray = settings.grayscale_colors;
    // A line's steps and code numbers, for a line of palette cells.
    std::vector<int32_t> steps;
    std::vector<unsigned char> numbers;

    void start_line() {}
    template <typename Glyph>
    char* cell(char* dest, const Cell& c, Glyph glyph) const
    {
        return put_ansi_cell(dest, ansi_code(c, gray), fill, glyph);
    }
    char* end_cells(char* dest) const { return dest; }
};

struct XhtmlSpans {
    static constexpr std::size_t cell_capacity = html_cell_capacity + glyph_capacity;
    static constexpr std::size_t reset_capacity = 0;
    static constexpr std::string_view line_end = {html_line_break, sizeof html_line_break - 1};
    static constexpr bool stateful = false;

    void start_line() {}
    template <typename Glyph>
    char* cell(char* dest, const Cell& c, Glyph glyph) const
    {
        return put_html_cell(dest, c, glyph);
    }
    char* end_cells(char* dest) const { return dest; }
};

// Per value 0..255, its decimal digits after `lead` and before `tail` (0
// for none), as a fragment of four bytes of which the first `length`
// count. Stored whole: the bytes past the length are overwritten by what
// follows, and a fragment of the longest kind has exactly four.
struct Fragments {
    char text[256][4]{};
    unsigned char length[256]{};

    constexpr Fragments(char lead, char tail)
    {
        for (int v = 0; v < 256; ++v) {
            int n = 0;
            if (lead)
                text[v][n++] = lead;
            if (v >= 100)
                text[v][n++] = static_cast<char>('0' + v / 100);
            if (v >= 10)
                text[v][n++] = static_cast<char>('0' + v / 10 % 10);
            text[v][n++] = static_cast<char>('0' + v % 10);
            if (tail)
                text[v][n++] = tail;
            length[v] = static_cast<unsigned char>(n);
        }
    }

    // v is 0..255.
    char* put(char* dest, int v) const
    {
        std::memcpy(dest, text[v], 4);
        return dest + length[v];
    }
};
// ";R", ";G", ";B" of a 24-bit code; "Nm" ending a 256-colour code.
constexpr Fragments component_fragment(';', 0);
constexpr Fragments index_fragment(0, 'm');
static_assert(component_fragment.length[255] == 4 && index_fragment.length[255] == 4);

// The colour as "2;R;G;B": ESC "[38;2" for the foreground, ESC "[48;2" for
// the background, a fragment a component, "m".
struct Rgb24 {
    static constexpr std::size_t code_capacity = sizeof "\x1b[38;2;255;255;255m" - 1;
    static int32_t code(Rgb c) { return c.r << 16 | c.g << 8 | c.b; }
    static char* put(char* dest, bool background, int32_t code)
    {
        std::memcpy(dest, background ? "\x1b[48;2" : "\x1b[38;2", 6);
        dest = component_fragment.put(dest + 6, code >> 16 & 255);
        dest = component_fragment.put(dest, code >> 8 & 255);
        dest = component_fragment.put(dest, code & 255);
        *dest++ = 'm';
        return dest;
    }
};

// The colour as "5;N" with N the nearest entry of xterm's table: ESC
// "[38;5;" or ESC "[48;5;", then the index's fragment.
struct Xterm256 {
    static constexpr std::size_t code_capacity = sizeof "\x1b[38;5;255m" - 1;
    static int32_t code(Rgb c) { return xterm_color_index(c.r, c.g, c.b); }
    static char* put(char* dest, bool background, int32_t code)
    {
        std::memcpy(dest, background ? "\x1b[48;5;" : "\x1b[38;5;", 7);
        return index_fragment.put(dest + 7, code);
    }
};

// Each cell in the colours of its XHTML span. A cell whose codes are those
// already in force on the line writes its character alone; a line that
// wrote a code resets before its end.
template <typename Depth>
struct OwnColors {
    static constexpr std::size_t cell_capacity = 2 * Depth::code_capacity + glyph_capacity;
    static constexpr std::size_t reset_capacity = sizeof "\x1b[0m" - 1;
    static constexpr std::string_view line_end = "\n";
    static constexpr bool stateful = true;

    bool fill = settings.fill_background;
    // Foreground code, and the background code above it with --fill; -1
    // before the line's first cell.
    int64_t in_force = -1;

    void start_line() { in_force = -1; }
    template <typename Glyph>
    char* cell(char* dest, const Cell& c, Glyph glyph)
    {
        const CellColors k = cell_colors(c);
        const int32_t fg = Depth::code(k.fg);
        const int32_t bg = fill ? Depth::code(k.bg) : 0;
        const int64_t codes = static_cast<int64_t>(bg) << 32 | fg;
        if (codes != in_force) {
            in_force = codes;
            dest = Depth::put(dest, false, fg);
            if (fill)
                dest = Depth::put(dest, true, bg);
        }
        return put_glyph(dest, glyph);
    }
    char* end_cells(char* dest) const
    {
        if (in_force < 0)
            return dest;
        std::memcpy(dest, "\x1b[0m", reset_capacity);
        return dest + reset_capacity;
    }
};

// Bit for bit: cells alike in every bit are formatted alike.
bool same_bits(float a, float b)
{
    return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
}

// The length of the run of cells alike in every bit in the four arrays,
// from cell k on through at most `most` cells: upward from k, or downward.
// Four cells at a time: comparing the 32-bit patterns of four lanes is
// same_bits on each, lane j of a load holds the cell at the j-th lowest
// address and is bit j of the mask, so the lanes alike before the first
// one that is not are the mask's low ones upward and, for a load that ends
// at the cell the run has reached, its high ones downward. The cells left
// over at the end are compared one by one.
constexpr int lanes = 4;

bool same_cell(const float* const channels[4], int a, int b)
{
    for (int c = 0; c < 4; ++c)
        if (!same_bits(channels[c][a], channels[c][b]))
            return false;
    return true;
}

#if defined(__SSE2__)
static_assert(lanes == sizeof(__m128i) / sizeof(float));

struct CellPattern {
    __m128i channel[4];

    CellPattern(const float* const channels[4], int k)
    {
        for (int c = 0; c < 4; ++c)
            channel[c] = _mm_set1_epi32(std::bit_cast<int32_t>(channels[c][k]));
    }
    // Bit j: the cell at first + j has the pattern.
    unsigned alike(const float* const channels[4], int first) const
    {
        __m128i all = _mm_set1_epi32(-1);
        for (int c = 0; c < 4; ++c) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(channels[c] + first));
            all = _mm_and_si128(all, _mm_cmpeq_epi32(v, channel[c]));
        }
        return static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(all)));
    }
};
#endif

int run_up(const float* const channels[4], int k, int most)
{
    int n = 1;
#if defined(__SSE2__)
    const CellPattern pattern(channels, k);
    for (; n + lanes <= most; n += lanes) {
        const unsigned mask = pattern.alike(channels, k + n);
        if (mask != (1u << lanes) - 1)
            return n + std::countr_one(mask);
    }
#endif
    while (n < most && same_cell(channels, k + n, k))
        ++n;
    return n;
}

int run_down(const float* const channels[4], int k, int most)
{
    int n = 1;
#if defined(__SSE2__)
    const CellPattern pattern(channels, k);
    for (; n + lanes <= most; n += lanes) {
        const unsigned mask = pattern.alike(channels, k - n - (lanes - 1));
        if (mask != (1u << lanes) - 1)
            return n + std::countl_one(static_cast<uint8_t>(mask << (8 - lanes)));
    }
#endif
    while (n < most && same_cell(channels, k - n, k))
        ++n;
    return n;
}

// The character of a run's cells after its first: the same bytes again.
char* put_glyphs(char* dest, char ch, int count)
{
    std::memset(dest, ch, static_cast<std::size_t>(count));
    return dest + count;
}

char* put_glyphs(char* dest, std::string_view text, int count)
{
    for (int k = 0; k < count; ++k)
        dest = put_glyph(dest, text);
    return dest;
}

// The bytes from begin to end, which end a line being formatted, `times`
// over in all; each copy doubles what stands there, from a part already
// written.
char* repeat_bytes(char* begin, char* end, int times)
{
    const auto size = static_cast<std::size_t>(end - begin);
    const std::size_t total = size * static_cast<std::size_t>(times);
    for (std::size_t have = size; have < total;) {
        const std::size_t n = std::min(have, total - have);
        std::memcpy(begin + have, begin, n);
        have += n;
    }
    return begin + total;
}

// One line of the grid with a palette character for each cell, in the
// order the line is written: a byte of the palette, or with `glyphs` the
// text of a UTF-8 palette's character.
struct PaletteLine {
    const float* intensity;
    const float* red;
    const float* green;
    const float* blue;
    int columns;
    int last_index;
    // --flipx and --invert, held here: a store of a character could
    // otherwise be any setting.
    bool flip;
    bool invert;

    int at(int x) const { return flip ? columns - 1 - x : x; }
    Cell cell(int x) const
    {
        const int k = at(x);
        return {intensity[k], red[k], green[k], blue[k]};
    }
    bool same_values(int a, int b) const
    {
        return same_bits(intensity[a], intensity[b]) && same_bits(red[a], red[b]) && same_bits(green[a], green[b]) &&
               same_bits(blue[a], blue[b]);
    }
    int step(const Cell& c) const { return palette_step(invert ? c.i : 1.0 - c.i, last_index); }
    char glyph_of(int step) const { return settings.palette[step]; }
    char glyph(int, const Cell& c) const { return glyph_of(step(c)); }
    // The cells from x on, at most w - x, alike in every bit.
    int run(int x, int w) const
    {
        // Most runs of a picture not enlarged end at once.
        if (x + 1 >= w)
            return 1;
        const int j = at(x), k = at(x + 1);
        if (!same_values(j, k))
            return 1;
        const float* const channels[4] = {intensity, red, green, blue};
        return flip ? run_down(channels, j, w - x) : run_up(channels, j, w - x);
    }
};

struct PaletteTextLine : PaletteLine {
    const std::vector<std::string>* glyphs;

    std::string_view glyph_of(int step) const { return (*glyphs)[static_cast<std::size_t>(step)]; }
    std::string_view glyph(int, const Cell& c) const { return glyph_of(step(c)); }
};

// A line of either kind stored as runs (CharGrid::run_count): its arrays
// hold run_count values, the k-th for the columns run_starts[k] ..
// run_starts[k + 1] - 1.
template <typename Line>
struct RunLine : Line {
    const int32_t* run_starts;
    int run_count;
    // The run looked for next: a line is formatted run after run.
    mutable int next_run = 0;

    // The value of a column: the run it lies in.
    int value_of(int column) const
    {
        const int k = next_run;
        if (k >= 0 && k < run_count && run_starts[k] <= column && column < run_starts[k + 1])
            return k;
        return static_cast<int>(std::upper_bound(run_starts + 1, run_starts + run_count, column) - (run_starts + 1));
    }
    Cell cell(int x) const
    {
        const int k = value_of(this->at(x));
        return {this->intensity[k], this->red[k], this->green[k], this->blue[k]};
    }
    // The cells from x on, in the order written, that lie in x's run and
    // in the runs next to it with the same values: all alike in every bit.
    int run(int x, int) const
    {
        const int column = this->at(x);
        const int k = value_of(column);
        int n = k;
        if (this->flip) {
            while (n > 0 && this->same_values(n - 1, k))
                --n;
            next_run = n - 1;
            return column - run_starts[n] + 1;
        }
        while (n + 1 < run_count && this->same_values(n + 1, k))
            ++n;
        next_run = n + 1;
        return run_starts[n + 1] - column;
    }
};

// The lines of the grid; a line stored once for several is formatted once.
struct PaletteLines {
    const CharGrid* grid;
    int last_index;
    const std::vector<std::string>* glyphs = nullptr;

    int columns() const { return grid->columns > 0 ? grid->columns : 0; }
    int rows() const { return grid->rows; }
    int64_t key(int y) const { return grid_line_start(grid, settings.flip_y ? grid->rows - 1 - y : y); }
    PaletteLine line(int y) const
    {
        const int64_t start = key(y);
        return {grid->intensity.get() + start, grid->red.get() + start, grid->green.get() + start,
                grid->blue.get() + start, columns(), last_index, settings.flip_x != 0, settings.invert != 0};
    }
};

struct PaletteTextLines : PaletteLines {
    PaletteTextLine line(int y) const { return {PaletteLines::line(y), glyphs}; }
};

// The same lines of a grid whose lines are stored as runs.
template <typename Lines>
struct RunLines : Lines {
    auto line(int y) const
    {
        using Line = decltype(Lines::line(y));
        return RunLine<Line>{Lines::line(y), this->grid->run_starts, this->grid->run_count};
    }
};

// One line of braille characters, each in the colour of its dots' mean.
struct BrailleLine {
    const SymbolCellValues* colors;
    const uint8_t* dots;
    bool xhtml;

    Cell cell(int x) const { return {colors[x].i, colors[x].r, colors[x].g, colors[x].b}; }
    std::string_view glyph(int x, const Cell&) const
    {
        return xhtml ? symbol_xhtml(SYMBOLS_BRAILLE, dots[x]) : symbol_text(SYMBOLS_BRAILLE, dots[x]);
    }
    bool same(int a, int b) const
    {
        return dots[a] == dots[b] && same_bits(colors[a].i, colors[b].i) && same_bits(colors[a].r, colors[b].r) &&
               same_bits(colors[a].g, colors[b].g) && same_bits(colors[a].b, colors[b].b);
    }
    int run(int x, int w) const
    {
        int n = 1;
        while (x + n < w && same(x + n, x))
            ++n;
        return n;
    }
};

struct BrailleLines {
    const SymbolPicture* picture;

    int columns() const { return picture->columns; }
    int rows() const { return picture->rows; }
    int64_t key(int y) const { return y; }
    BrailleLine line(int y) const
    {
        const auto start = static_cast<std::size_t>(y) * static_cast<std::size_t>(picture->columns);
        return {picture->colors.data() + start, picture->dots.data() + start, settings.html_output != 0};
    }
};

// The number of each code, as ansi_number gives it, without and with
// --fill.
struct AnsiNumbers {
    unsigned char number[2][ANSI_WHITE + 1]{};

    constexpr AnsiNumbers()
    {
        for (int fill = 0; fill < 2; ++fill)
            for (int code = 0; code <= ANSI_WHITE; ++code)
                number[fill][code] = static_cast<unsigned char>(ansi_number(static_cast<AnsiCode>(code), fill != 0));
    }
};
constexpr AnsiNumbers ansi_numbers;

// A line's code numbers before its bytes, per stored cell k: numbers[k] is
// number[ansi_code(cell k, Gray)]. Two cells at a time: cvtps2pd gives each
// lane the double Cell holds of its float, so ansi_code sees the same Cell.
template <bool Gray>
void line_numbers(const PaletteLine& line, const unsigned char* number, unsigned char* numbers)
{
    const float *const intensity = line.intensity, *const red = line.red, *const green = line.green,
                       *const blue = line.blue;
    const int columns = line.columns;
    int k = 0;
#if defined(__SSE2__)
    const auto pair = [](const float* at) {
        return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at))));
    };
    const auto high = [](__m128d x) { return _mm_cvtsd_f64(_mm_unpackhi_pd(x, x)); };
    for (; k + 2 <= columns; k += 2) {
        const __m128d i = pair(intensity + k), r = pair(red + k), g = pair(green + k), b = pair(blue + k);
        numbers[k] = number[ansi_code({_mm_cvtsd_f64(i), _mm_cvtsd_f64(r), _mm_cvtsd_f64(g), _mm_cvtsd_f64(b)}, Gray)];
        numbers[k + 1] = number[ansi_code({high(i), high(r), high(g), high(b)}, Gray)];
    }
#endif
    for (; k < columns; ++k)
        numbers[k] = number[ansi_code({intensity[k], red[k], green[k], blue[k]}, Gray)];
}

// A line's palette steps before its bytes, per stored cell k: steps[k]
// is line.step of the cell. Two cells at a time: each lane takes its
// intensity to double as Cell does and forms v = 1.0 - i (or i with
// --invert) and s = v * last_index + 0.5 by the same operations on the
// same operands as palette_step, so it holds the same bits. The ordered
// s >= 0 is false for NaN as palette_step's test is, giving 0; s >=
// last_index gives last_index; in between s lies in [0, last_index),
// where the truncating conversion of a lane is static_cast<int>. A last
// cell left alone goes the scalar way.
void line_steps(const PaletteLine& line, int32_t* steps)
{
    const float* const intensity = line.intensity;
    const int columns = line.columns;
    int k = 0;
#if defined(__SSE2__)
    const __m128d last = _mm_set1_pd(static_cast<double>(line.last_index));
    const __m128i last_lanes = _mm_set1_epi32(line.last_index);
    const __m128d one = _mm_set1_pd(1.0), half = _mm_set1_pd(0.5), zero = _mm_setzero_pd();
    const bool invert = line.invert;
    for (; k + 2 <= columns; k += 2) {
        const __m128d i = _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(intensity + k))));
        const __m128d v = invert ? i : _mm_sub_pd(one, i);
        const __m128d s = _mm_add_pd(_mm_mul_pd(v, last), half);
        // Each 64-bit lane's mask as the 32-bit lane of its step.
        const __m128i in_range = _mm_shuffle_epi32(_mm_castpd_si128(_mm_cmpge_pd(s, zero)), 0x08);
        const __m128i top = _mm_shuffle_epi32(_mm_castpd_si128(_mm_cmpge_pd(s, last)), 0x08);
        const __m128i step = _mm_and_si128(
            in_range, _mm_or_si128(_mm_andnot_si128(top, _mm_cvttpd_epi32(s)), _mm_and_si128(top, last_lanes)));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(steps + k), step);
    }
#endif
    for (; k < columns; ++k)
        steps[k] = line.step({intensity[k], 0, 0, 0});
}


// The cells of an 8-colour line of palette cells, written from its last
// stored cell with `Flip`: the line's steps and code numbers first, then
// each cell in the bytes EightColors::cell writes, and the run after it as
// PaletteLine::run finds it, written as put_cells writes runs. The same
// bytes as put_cells, with the line's fields held in locals (stores of
// bytes could otherwise change any of them).
template <bool Flip, typename Line>
char* put_eight_color_cells(EightColors& format, const Line& cells, int w, char* p)
{
    const auto size = static_cast<std::size_t>(w);
    if (format.steps.size() < size) {
        format.steps.resize(size);
        format.numbers.resize(size);
    }
    const int32_t* const steps = format.steps.data();
    const unsigned char* const numbers = format.numbers.data();
    line_steps(cells, format.steps.data());
    const unsigned char* const number = ansi_numbers.number[format.fill ? 1 : 0];
    if (format.gray)
        line_numbers<true>(cells, number, format.numbers.data());
    else
        line_numbers<false>(cells, number, format.numbers.data());
    const float *const intensity = cells.intensity, *const red = cells.red, *const green = cells.green,
                       *const blue = cells.blue;
    for (int x = 0; x < w;) {
        const int k = Flip ? w - 1 - x : x;
        char* const begin = p;
        p = put_ansi_number(p, numbers[k], cells.glyph_of(steps[k]));
        // As Line::run: the next cell written is k - 1 or k + 1.
        int run = 1;
        const int n = Flip ? k - 1 : k + 1;
        if (x + 1 < w && same_bits(intensity[k], intensity[n]) && same_bits(red[k], red[n]) &&
            same_bits(green[k], green[n]) && same_bits(blue[k], blue[n])) {
            const float* const channels[4] = {intensity, red, green, blue};
            run = Flip ? run_down(channels, k, w - x) : run_up(channels, k, w - x);
            p = repeat_bytes(begin, p, run);
        }
        x += run;
    }
    return p;
}

// A line's cells in a format, from p on; returns the end of their bytes.
template <typename Format, typename Line>
char* put_cells(Format& format, const Line& cells, int w, char* p)
{
    for (int x = 0; x < w;) {
        const Cell cell = cells.cell(x);
        const auto glyph = cells.glyph(x, cell);
        char* const begin = p;
        p = format.cell(p, cell, glyph);
        // The cells after it with the same values, a run when enlarging,
        // have the same bytes: the whole cell, or for a stateful format its
        // character alone, since the codes in force are its codes.
        const int run = cells.run(x, w);
        if (run > 1) {
            if constexpr (Format::stateful)
                p = put_glyphs(p, glyph, run - 1);
            else
                p = repeat_bytes(begin, p, run);
        }
        x += run;
    }
    return p;
}

// One line's bytes at line, which has room for w cells, two bars and the
// line's end. Returns their length.
template <typename Format, typename Line>
std::size_t format_line(Format& format, const Line& cells, int w, char* line)
{
    const Settings& s = settings;
    char* p = line;
    if (s.border)
        *p++ = '|';
    format.start_line();
    if constexpr (std::is_same_v<Format, EightColors> &&
                  (std::is_same_v<Line, PaletteLine> || std::is_same_v<Line, PaletteTextLine>))
        p = cells.flip ? put_eight_color_cells<true>(format, cells, w, p)
                       : put_eight_color_cells<false>(format, cells, w, p);
    else
        p = put_cells(format, cells, w, p);
    p = format.end_cells(p);
    if (s.border)
        *p++ = '|';
    std::memcpy(p, Format::line_end.data(), Format::line_end.size());
    p += Format::line_end.size();
    return static_cast<std::size_t>(p - line);
}

// The most a line of w cells takes: cells, reset, two frame bars, line end.
template <typename Format>
std::size_t line_capacity(int w)
{
    return static_cast<std::size_t>(w) * Format::cell_capacity + Format::reset_capacity + 2 + Format::line_end.size();
}

template <typename Format, typename Lines>
void render_lines(Format format, const Lines& lines, std::FILE* out)
{
    const int w = lines.columns();
    const int h = lines.rows();
    // A line is formatted once and written again as it is for the lines
    // stored with it.
    LineBlock block(out, line_capacity<Format>(w));
    int64_t previous = -1;
    for (int y = 0; y < h; ++y) {
        const int64_t key = lines.key(y);
        if (key == previous) {
            block.repeat_line();
            continue;
        }
        previous = key;
        char* const line = block.start_line();
        block.end_line(line + format_line(format, lines.line(y), w, line));
    }
    block.flush();
}

// The colour as "3N" or "4N", N from the three bits of the colour's
// components that are at least half their range (red the lowest), as the
// eight ANSI colours are numbered.
struct Ansi8 {
    static constexpr std::size_t code_capacity = sizeof "\x1b[47m" - 1;
    static int32_t code(Rgb c) { return (c.r >= 128 ? 1 : 0) | (c.g >= 128 ? 2 : 0) | (c.b >= 128 ? 4 : 0); }
    static char* put(char* dest, bool background, int32_t code)
    {
        *dest++ = 27;
        *dest++ = '[';
        *dest++ = background ? '4' : '3';
        *dest++ = static_cast<char>('0' + code);
        *dest++ = 'm';
        return dest;
    }
};

// A half's colour: its XHTML span's colour, which --fill puts in the
// background (without --fill the foreground is the same).
Rgb half_color(const SymbolCellValues& v)
{
    return cell_colors({v.i, v.r, v.g, v.b}).bg;
}

// Half blocks on a terminal: "\u2580" in the upper half's colour on the
// lower half's, or a space where the two are alike (it needs no glyph of
// the font). Every character leaves its two colours in force, so each
// shows the same whatever came before it; codes already in force are not
// repeated, and a line that wrote one resets before its end.
template <typename Depth>
struct HalfBlocks {
    static constexpr std::size_t cell_capacity = 2 * Depth::code_capacity + 3;
    static constexpr std::size_t reset_capacity = sizeof "\x1b[0m" - 1;
    static constexpr std::string_view line_end = "\n";

    int32_t fg = -1;
    int32_t bg = -1;

    void start_line() { fg = bg = -1; }
    char* cell(char* dest, Rgb upper_color, Rgb lower_color)
    {
        const int32_t upper = Depth::code(upper_color);
        const int32_t lower = Depth::code(lower_color);
        if (upper != fg)
            dest = Depth::put(dest, false, fg = upper);
        if (lower != bg)
            dest = Depth::put(dest, true, bg = lower);
        return upper == lower ? put_glyph(dest, ' ') : put_glyph(dest, std::string_view("\u2580"));
    }
    char* end_cells(char* dest) const
    {
        if (fg < 0 && bg < 0)
            return dest;
        std::memcpy(dest, "\x1b[0m", reset_capacity);
        return dest + reset_capacity;
    }
};

// Half blocks in XHTML: one span a character, each on its own.
struct HalfSpans {
    static constexpr std::size_t cell_capacity = html_half_capacity;
    static constexpr std::size_t reset_capacity = 0;
    static constexpr std::string_view line_end = {html_line_break, sizeof html_line_break - 1};

    void start_line() {}
    char* cell(char* dest, Rgb upper, Rgb lower) const
    {
        return html_format_halves(dest, upper.r, upper.g, upper.b, lower.r, lower.g, lower.b);
    }
    char* end_cells(char* dest) const { return dest; }
};

template <typename Format>
void render_halves(Format format, const SymbolPicture& picture, std::FILE* out)
{
    const Settings& s = settings;
    const int w = picture.columns;
    LineBlock block(out, line_capacity<Format>(w));
    for (int y = 0; y < picture.rows; ++y) {
        const SymbolCellValues* halves = picture.colors.data() + 2 * static_cast<std::size_t>(y) * w;
        char* p = block.start_line();
        if (s.border)
            *p++ = '|';
        format.start_line();
        for (int x = 0; x < w; ++x)
            p = format.cell(p, half_color(halves[2 * x]), half_color(halves[2 * x + 1]));
        p = format.end_cells(p);
        if (s.border)
            *p++ = '|';
        std::memcpy(p, Format::line_end.data(), Format::line_end.size());
        p += Format::line_end.size();
        block.end_line(p);
    }
    block.flush();
}

// The formats of today's colour output, chosen by the settings.
template <typename Lines>
void render_colored_lines(const Lines& lines, std::FILE* out)
{
    if (settings.html_output)
        render_lines(XhtmlSpans{}, lines, out);
    else if (settings.color_depth == COLORS_24BIT)
        render_lines(OwnColors<Rgb24>{}, lines, out);
    else if (settings.color_depth == COLORS_256)
        render_lines(OwnColors<Xterm256>{}, lines, out);
    else
        render_lines(EightColors{}, lines, out);
}

}  // namespace

void render_colored(const CharGrid* grid, int last_index, std::FILE* out)
{
    if (grid->rows <= 0)
        return;
    const PaletteLines lines{grid, last_index};
    if (grid->run_count > 0)
        render_colored_lines(RunLines<PaletteLines>{lines}, out);
    else
        render_colored_lines(lines, out);
}

void render_colored_glyphs(const CharGrid* grid, int last_index, const std::vector<std::string>& glyphs,
                           std::FILE* out)
{
    if (grid->rows <= 0)
        return;
    const PaletteTextLines lines{{grid, last_index, &glyphs}};
    if (grid->run_count > 0)
        render_colored_lines(RunLines<PaletteTextLines>{lines}, out);
    else
        render_colored_lines(lines, out);
}

void render_symbols_colored(const SymbolPicture& picture, std::FILE* out)
{
    if (picture.rows <= 0)
        return;
    if (picture.symbols == SYMBOLS_BRAILLE)
        render_colored_lines(BrailleLines{&picture}, out);
    else if (settings.html_output)
        render_halves(HalfSpans{}, picture, out);
    else if (settings.color_depth == COLORS_24BIT)
        render_halves(HalfBlocks<Rgb24>{}, picture, out);
    else if (settings.color_depth == COLORS_256)
        render_halves(HalfBlocks<Xterm256>{}, picture, out);
    else
        render_halves(HalfBlocks<Ansi8>{}, picture, out);
}

uint64_t colored_line_bytes(int32_t columns)
{
    // The widest of the formats, whichever the settings choose.
    const int w = columns > 0 ? columns : 0;
    return std::max<std::size_t>({line_capacity<XhtmlSpans>(w), line_capacity<OwnColors<Rgb24>>(w),
                     line_capacity<OwnColors<Xterm256>>(w), line_capacity<EightColors>(w),
                     line_capacity<HalfBlocks<Rgb24>>(w), line_capacity<HalfSpans>(w)});
}

int xterm_color_index(int r, int g, int b)
{
    // Squared distance adds up over the channels, so the nearest cube entry
    // takes the nearest level in each channel, a tie going to the lower
    // level and so to the lower index. To a gray level y the distance is
    // 3 (y - m)^2 plus a part without y, m the mean of the three: the
    // nearest gray is the one nearest m, that is 3y nearest r + g + b. The
    // cube stands before the grays, so it wins a tie with them.
    const int rc = cube_step.nearest[r], gc = cube_step.nearest[g], bc = cube_step.nearest[b];
    const int cube_distance = square(r - cube_levels[rc]) + square(g - cube_levels[gc]) + square(b - cube_levels[bc]);
    const int sum = r + g + b;
    int k = sum < 3 * gray_level(0) ? 0 : (sum - 3 * gray_level(0)) / 30;
    if (k > 23)
        k = 23;
    if (k < 23 && std::abs(3 * gray_level(k + 1) - sum) < std::abs(3 * gray_level(k) - sum))
        ++k;
    const int y = gray_level(k);
    const int gray_distance = square(r - y) + square(g - y) + square(b - y);
    if (cube_distance <= gray_distance)
        return 16 + 36 * rc + 6 * gc + bc;
    return 232 + k;
}
