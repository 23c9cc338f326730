#include "output/plain_renderer.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

#include "config/settings.h"
#include "output/block_writer.h"

void render_plain(const CharGrid* grid, int last_index, std::FILE* out)
{
    const int w = grid->columns > 0 ? grid->columns : 0;
    const int h = grid->rows;
    if (h <= 0)
        return;

    const Settings& s = settings;
    // Bar, characters, bar, line feed.
    const std::size_t length = static_cast<std::size_t>(w) + (s.border ? 3 : 1);
    LineBlock block(out, length);
    int64_t previous = -1;
    for (int y = 0; y < h; ++y) {
        const int source = s.flip_y ? h - 1 - y : y;
        const int64_t start = grid_line_start(grid, source);
        // A line stored once for several gives the same characters again.
        if (start == previous) {
            block.repeat_line();
            continue;
        }
        previous = start;
        char* const line = block.start_line();
        char* const cells = line + (s.border ? 1 : 0);
        const float* row = grid->intensity.get() + start;
        // Held here: a store of a character could otherwise be any of them.
        const bool flip = s.flip_x, invert = s.invert;
        const char* const palette = s.palette;
        // A line stored as runs: every cell of run k has value k, so its
        // character, set over the run where the cells are written.
        const int runs = grid->run_count;
        for (int k = 0; k < runs; ++k) {
            const int step = palette_step(row[k], last_index);
            const int begin = grid->run_starts[k];
            const int n = grid->run_starts[k + 1] - begin;
            std::memset(cells + (flip ? w - begin - n : begin), palette[invert ? step : last_index - step],
                        static_cast<std::size_t>(n));
        }
        for (int x = 0; x < w && runs == 0; ++x) {
            int k = palette_step(row[x], last_index);
            if (!invert)
                k = last_index - k;
            const char ch = palette[k];
            cells[flip ? w - 1 - x : x] = ch;
            // Cells alike in every bit have the same character: the runs
            // an enlarged picture is made of, set at once.
            const auto bits = std::bit_cast<uint32_t>(row[x]);
            if (x + 1 < w && std::bit_cast<uint32_t>(row[x + 1]) == bits) {
                int n = 2;
                while (x + n < w && std::bit_cast<uint32_t>(row[x + n]) == bits)
                    ++n;
                std::memset(cells + (flip ? w - x - n : x), ch, static_cast<std::size_t>(n));
                x += n - 1;
            }
        }
        if (s.border)
            line[0] = line[length - 2] = '|';
        line[length - 1] = '\n';
        block.end_line(line + length);
    }
    block.flush();
}

void render_plain_glyphs(const CharGrid* grid, int last_index, const std::vector<std::string>& glyphs,
                         std::FILE* out)
{
    const int w = grid->columns > 0 ? grid->columns : 0;
    const int h = grid->rows;
    const Settings& s = settings;
    std::vector<int> steps(static_cast<std::size_t>(w));
    std::string line;
    BlockWriter writer(out);
    for (int y = 0; y < h; ++y) {
        const float* row = grid->intensity.get() + grid_line_start(grid, s.flip_y ? h - 1 - y : y);
        for (int x = 0; x < w; ++x) {
            int k = palette_step(row[x], last_index);
            if (!s.invert)
                k = last_index - k;
            steps[s.flip_x ? w - 1 - x : x] = k;
        }
        line.clear();
        if (s.border)
            line += '|';
        for (int k : steps)
            line += glyphs[k];
        if (s.border)
            line += '|';
        line += '\n';
        writer.write(line.data(), line.size());
    }
    writer.flush();
}

void print_frame_line(int width, std::FILE* out)
{
    std::string line(static_cast<std::size_t>(width > 0 ? width : 0) + 3, '-');
    line.front() = '+';
    line[line.size() - 2] = '+';
    line.back() = '\n';
    std::fwrite(line.data(), 1, line.size(), out);
}
