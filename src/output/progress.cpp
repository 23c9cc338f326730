/*
 * Writes the verbose diagnostics to stderr: the source and output sizes once, and a progress bar.
 * The forms taking a decoder only unpack its fields and pass them to the plain-number forms, which
 * do the printing and read the global settings.
 */
#include "output/progress.h"

#include <cstring>

#include "config/messages.h"
#include "config/palette.h"
#include "config/settings.h"

namespace {
constexpr int bar_length = 54;
}  // namespace

void report_dimensions(const jpeg_decompress_struct* cinfo)
{
    report_dimensions(static_cast<int32_t>(cinfo->output_width), static_cast<int32_t>(cinfo->output_height),
                      cinfo->output_components);
}

void report_dimensions(int32_t width, int32_t height, int components)
{
    std::fprintf(stderr, msg::source_width, static_cast<int>(width));
    std::fprintf(stderr, msg::source_height, static_cast<int>(height));
    std::fprintf(stderr, msg::source_components, components);
    std::fprintf(stderr, msg::output_width, settings.width);
    std::fprintf(stderr, msg::output_height, settings.height);
    std::fprintf(stderr, msg::output_palette, palette_characters(settings.palette).count, settings.palette);
}

void show_progress(const jpeg_decompress_struct* cinfo)
{
    show_progress(cinfo->output_scanline, cinfo->output_height);
}

void show_progress(uint32_t done, uint32_t total)
{
    const double part = static_cast<double>(done) / total;
    // Adding 0.5 rounds to the nearest mark: 30 of 100 rows give 16.2 + 0.5, cut to 16 of 54.
    int filled = static_cast<int>(part * bar_length + 0.5);
    // A count beyond the total would otherwise make the memset below write past the end of the
    // bar.
    if (filled > bar_length)
        filled = bar_length;
    // Rebuilt whole on every call, so nothing outlives the call.
    char bar[bar_length + 1];
    std::memset(bar, '.', bar_length);
    std::memset(bar, '#', static_cast<std::size_t>(filled));
    bar[bar_length] = '\0';
    std::fprintf(stderr, msg::progress_bar, bar);
    std::fflush(stderr);
}
