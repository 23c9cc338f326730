#include "output/color_renderer.h"

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "config/settings.h"
#include "output/block_writer.h"
#include "output/html_writer.h"
#include "output/plain_renderer.h"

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

// The first test that holds decides.
AnsiCode ansi_code(const Cell& c)
{
    if (settings.grayscale_colors)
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

// Longest ANSI cell: ESC "[47m", the character, ESC "[0m".
constexpr std::size_t ansi_cell_capacity = 10;

char* put_ansi_cell(char* dest, AnsiCode code, char ch)
{
    if (code == ANSI_BARE) {
        *dest++ = ch;
        return dest;
    }
    *dest++ = 27;
    *dest++ = '[';
    if (code == ANSI_BOLD) {
        *dest++ = '1';
    } else {
        const int n = settings.fill_background ? code + 10 : code;
        *dest++ = static_cast<char>('0' + n / 10);
        *dest++ = static_cast<char>('0' + n % 10);
    }
    *dest++ = 'm';
    *dest++ = ch;
    std::memcpy(dest, "\x1b[0m", 4);
    return dest + 4;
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

// The cell formats. Each knows the most bytes a cell and a line's end can
// take, writes a cell, and ends a line's cells; `stateful` formats leave
// out of a cell what the cell before it on the line already said.
struct EightColors {
    static constexpr std::size_t cell_capacity = ansi_cell_capacity;
    static constexpr std::size_t reset_capacity = 0;
    static constexpr std::string_view line_end = "\n";
    static constexpr bool stateful = false;

    void start_line() {}
    char* cell(char* dest, const Cell& c, char ch) const { return put_ansi_cell(dest, ansi_code(c), ch); }
    char* end_cells(char* dest) const { return dest; }
};

struct XhtmlSpans {
    static constexpr std::size_t cell_capacity = html_cell_capacity;
    static constexpr std::size_t reset_capacity = 0;
    static constexpr std::string_view line_end = {html_line_break, sizeof html_line_break - 1};
    static constexpr bool stateful = false;

    void start_line() {}
    char* cell(char* dest, const Cell& c, char ch) const { return put_html_cell(dest, c, ch); }
    char* end_cells(char* dest) const { return dest; }
};

struct DecimalTable {
    char text[256][3]{};
    unsigned char length[256]{};

    constexpr DecimalTable()
    {
        for (int v = 0; v < 256; ++v) {
            int n = 0;
            if (v >= 100)
                text[v][n++] = static_cast<char>('0' + v / 100);
            if (v >= 10)
                text[v][n++] = static_cast<char>('0' + v / 10 % 10);
            text[v][n++] = static_cast<char>('0' + v % 10);
            length[v] = static_cast<unsigned char>(n);
        }
    }
};
constexpr DecimalTable decimal;

// v is 0..255.
char* put_decimal(char* dest, int v)
{
    std::memcpy(dest, decimal.text[v], 3);
    return dest + decimal.length[v];
}

// ESC "[38;" (the foreground) or ESC "[48;" (the background), then the
// colour, then "m".
char* put_code_start(char* dest, bool background)
{
    std::memcpy(dest, background ? "\x1b[48;" : "\x1b[38;", 5);
    return dest + 5;
}

// The colour as "2;R;G;B".
struct Rgb24 {
    static constexpr std::size_t code_capacity = sizeof "\x1b[38;2;255;255;255m" - 1;
    static int32_t code(Rgb c) { return c.r << 16 | c.g << 8 | c.b; }
    static char* put(char* dest, bool background, int32_t code)
    {
        dest = put_code_start(dest, background);
        *dest++ = '2';
        for (int shift : {16, 8, 0}) {
            *dest++ = ';';
            dest = put_decimal(dest, code >> shift & 255);
        }
        *dest++ = 'm';
        return dest;
    }
};

// The colour as "5;N" with N the nearest entry of xterm's table.
struct Xterm256 {
    static constexpr std::size_t code_capacity = sizeof "\x1b[38;5;255m" - 1;
    static int32_t code(Rgb c) { return xterm_color_index(c.r, c.g, c.b); }
    static char* put(char* dest, bool background, int32_t code)
    {
        dest = put_code_start(dest, background);
        *dest++ = '5';
        *dest++ = ';';
        dest = put_decimal(dest, code);
        *dest++ = 'm';
        return dest;
    }
};

// Each cell in the colours of its XHTML span. A cell whose codes are those
// already in force on the line writes its character alone; a line that
// wrote a code resets before its end.
template <typename Depth>
struct OwnColors {
    static constexpr std::size_t cell_capacity = 2 * Depth::code_capacity + 1;
    static constexpr std::size_t reset_capacity = sizeof "\x1b[0m" - 1;
    static constexpr std::string_view line_end = "\n";
    static constexpr bool stateful = true;

    bool fill = settings.fill_background;
    // Foreground code, and the background code above it with --fill; -1
    // before the line's first cell.
    int64_t in_force = -1;

    void start_line() { in_force = -1; }
    char* cell(char* dest, const Cell& c, char ch)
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
        *dest++ = ch;
        return dest;
    }
    char* end_cells(char* dest) const
    {
        if (in_force < 0)
            return dest;
        std::memcpy(dest, "\x1b[0m", reset_capacity);
        return dest + reset_capacity;
    }
};

// One line's bytes at line, which has room for w cells, two bars and the
// line's end. Returns their length.
template <typename Format>
std::size_t format_line(Format& format, const CharGrid* grid, int w, int64_t source, int last_index, char* line)
{
    const Settings& s = settings;
    char* p = line;
    if (s.border)
        *p++ = '|';
    format.start_line();
    const float* const intensity = grid->intensity.get() + source;
    const float* const red = grid->red.get() + source;
    const float* const green = grid->green.get() + source;
    const float* const blue = grid->blue.get() + source;
    auto column = [&](int x) { return s.flip_x ? w - 1 - x : x; };
    // Bit for bit: cells alike in every bit are formatted alike.
    auto same = [&](int a, int b) {
        return std::bit_cast<uint32_t>(intensity[a]) == std::bit_cast<uint32_t>(intensity[b]) &&
               std::bit_cast<uint32_t>(red[a]) == std::bit_cast<uint32_t>(red[b]) &&
               std::bit_cast<uint32_t>(green[a]) == std::bit_cast<uint32_t>(green[b]) &&
               std::bit_cast<uint32_t>(blue[a]) == std::bit_cast<uint32_t>(blue[b]);
    };
    for (int x = 0; x < w;) {
        const int at = column(x);
        const Cell cell{intensity[at], red[at], green[at], blue[at]};
        const char ch = s.palette[palette_step(s.invert ? cell.i : 1.0 - cell.i, last_index)];
        char* const begin = p;
        p = format.cell(p, cell, ch);
        // The cells after it with the same values, a run when enlarging,
        // have the same bytes: the whole cell, or for a stateful format its
        // character alone, since the codes in force are its codes.
        int run = 1;
        while (x + run < w && same(column(x + run), at))
            ++run;
        if constexpr (Format::stateful) {
            std::memset(p, ch, static_cast<std::size_t>(run - 1));
            p += run - 1;
        } else {
            const auto size = static_cast<std::size_t>(p - begin);
            for (int k = 1; k < run; ++k, p += size)
                std::memcpy(p, begin, size);
        }
        x += run;
    }
    p = format.end_cells(p);
    if (s.border)
        *p++ = '|';
    std::memcpy(p, Format::line_end.data(), Format::line_end.size());
    p += Format::line_end.size();
    return static_cast<std::size_t>(p - line);
}

template <typename Format>
void render_lines(Format format, const CharGrid* grid, int last_index, std::FILE* out)
{
    const int w = grid->columns > 0 ? grid->columns : 0;
    const int h = grid->rows;
    const bool flip_y = settings.flip_y;
    std::string line(static_cast<std::size_t>(w) * Format::cell_capacity + Format::reset_capacity + 2 +
                         Format::line_end.size(),
                     '\0');
    // One line is formatted at a time, and written again as it is for the
    // lines stored with it.
    std::size_t length = 0;
    BlockWriter writer(out);
    int64_t previous = -1;
    for (int y = 0; y < h; ++y) {
        const int64_t source = grid_line_start(grid, flip_y ? h - 1 - y : y);
        if (source != previous) {
            previous = source;
            length = format_line(format, grid, w, source, last_index, line.data());
        }
        writer.write(line.data(), length);
    }
    writer.flush();
}

}  // namespace

void render_colored(const CharGrid* grid, int last_index, std::FILE* out)
{
    if (grid->rows <= 0)
        return;
    if (settings.html_output)
        render_lines(XhtmlSpans{}, grid, last_index, out);
    else if (settings.color_depth == COLORS_24BIT)
        render_lines(OwnColors<Rgb24>{}, grid, last_index, out);
    else if (settings.color_depth == COLORS_256)
        render_lines(OwnColors<Xterm256>{}, grid, last_index, out);
    else
        render_lines(EightColors{}, grid, last_index, out);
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
