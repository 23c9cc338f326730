#include "input/convert.h"

#include <cstdint>
#include <memory>
#include <utility>

#include "config/settings.h"
#include "grid/char_grid.h"
#include "grid/fit_size.h"
#include "grid/grid_memory.h"
#include "input/decode_guard.h"
#include "input/image_format.h"
#include "input/input_stream.h"
#include "input/jpeg_source.h"
#include "input/oriented_rows.h"
#include "input/png_source.h"
#include "input/pnm_source.h"
#include "output/picture.h"
#include "output/progress.h"

void convert_image(ImageSource& source, std::FILE* out)
{
    source.start();

    // Sizes, the report and the grid see the picture as it is shown.
    int32_t shown_width = source.width;
    int32_t shown_height = source.height;
    if (orientation_swaps_sides(source.orientation))
        std::swap(shown_width, shown_height);
    if (!source.output_sized)
        fit_output_size(shown_width, shown_height);

    check_grid_memory();
    CharGrid grid;
    grid_create(&grid);
    grid_reset(&grid);
    if (settings.verbose)
        report_dimensions(shown_width, shown_height, source.samples);
    grid_map_columns(&grid, shown_width, shown_height, source.samples);

    feed_rows(source, &grid);
    if (settings.verbose) {
        std::fputc('\n', stderr);
        std::fflush(stderr);
    }
    grid_average(&grid);

    write_picture(&grid, out);

    grid_destroy(&grid);
    // The picture is complete: it must not wait in a buffer while the
    // finish reads on through whatever follows the image.
    std::fflush(out);
    source.finish();
}

std::unique_ptr<ImageSource> open_source(InputStream& stream)
{
    const ImageFormat format = detect_format(stream);
    switch (format) {
    case ImageFormat::pgm:
    case ImageFormat::ppm: return std::make_unique<PnmSource>(stream, format);
    case ImageFormat::png: return std::make_unique<PngSource>(stream);
    case ImageFormat::jpeg:
    case ImageFormat::unknown: return std::make_unique<JpegSource>(stream);
    default: refuse_format(format);
    }
}

void convert_jpeg(std::FILE* in, std::FILE* out, StreamRest* rest)
{
    InputStream stream(in, rest);
    const std::unique_ptr<ImageSource> source = open_source(stream);
    convert_image(*source, out);
}
