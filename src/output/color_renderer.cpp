#include "output/color_renderer.h"

#include <cstdint>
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

char* put_html_cell(char* dest, const Cell& c, char ch)
{
    const bool fill = settings.fill_background;
    const bool gray = settings.grayscale_colors ||
                      (c.r < one_level && c.g < one_level && c.b < one_level && c.i > one_level);
    if (gray) {
        const int v = component(full_scale * c.i);
        const int h = fill ? component(full_scale * c.i * 0.5) : v;
        return html_format_cell(dest, ch, h, h, h, v, v, v);
    }
    const int red = component(full_scale * c.r);
    const int green = component(full_scale * c.g);
    const int blue = component(full_scale * c.b);
    if (!fill)
        return html_format_cell(dest, ch, red, green, blue, red, green, blue);
    return html_format_cell(dest, ch, component(full_scale * c.i * c.r), component(full_scale * c.i * c.g),
                            component(full_scale * c.i * c.b), red, green, blue);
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
    // Cells with the same values, the rule when enlarging, have the same
    // bytes: the whole cell, or for a stateful format its character alone,
    // since the codes before it are the previous cell's.
    float last[4] = {};
    const char* again = nullptr;
    std::size_t again_size = 0;
    for (int x = 0; x < w; ++x) {
        const int64_t at = source + (s.flip_x ? w - 1 - x : x);
        const float values[4] = {grid->intensity[at], grid->red[at], grid->green[at], grid->blue[at]};
        if (again && std::memcmp(values, last, sizeof values) == 0) {
            std::memcpy(p, again, again_size);
            p += again_size;
            continue;
        }
        const Cell cell{values[0], values[1], values[2], values[3]};
        const char ch = s.palette[palette_step(s.invert ? cell.i : 1.0 - cell.i, last_index)];
        char* const begin = p;
        p = format.cell(p, cell, ch);
        std::memcpy(last, values, sizeof values);
        again = Format::stateful ? p - 1 : begin;
        again_size = static_cast<std::size_t>(p - again);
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
    else
        render_lines(EightColors{}, grid, last_index, out);
}
