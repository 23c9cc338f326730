#include "input/convert.h"

#include <cstdint>
#include <memory>
#include <utility>

#include "config/messages.h"
#include "config/settings.h"
#include "grid/cell_shape.h"
#include "grid/char_grid.h"
#include "grid/fit_size.h"
#include "grid/grid_memory.h"
#include "input/decode_guard.h"
#include "input/gif_source.h"
#include "input/image_format.h"
#include "input/input_stream.h"
#include "input/jpeg_source.h"
#include "input/oriented_rows.h"
#include "input/png_source.h"
#include "input/pnm_source.h"
#include "input/webp_source.h"
#include "output/diagnostics.h"
#include "output/picture.h"
#include "output/progress.h"

namespace {

// The grid for the output size in the settings, which stays counted in
// characters: with half blocks or braille it has a cell for each half or
// dot of them.
void create_grid(CharGrid* grid)
{
    const CellShape shape = cell_shape(settings.symbols);
    const int32_t columns = settings.width;
    const int32_t rows = settings.height;
    const int64_t grid_columns = static_cast<int64_t>(columns) * shape.across;
    const int64_t grid_rows = static_cast<int64_t>(rows) * shape.down;
    if (grid_columns > INT32_MAX || grid_rows > INT32_MAX)
        fail("%s", msg::grid_memory);
    settings.width = static_cast<int32_t>(grid_columns);
    settings.height = static_cast<int32_t>(grid_rows);
    check_grid_memory();
    grid_create(grid);
    settings.width = columns;
    settings.height = rows;
}

// Everything whose size follows the image or the output counts against the
// cap together, before the rows, grid and picture exist; the machine's own
// memory stays the grid's last limit.
void count_memory(const ImageSource& source)
{
    const CellShape shape = cell_shape(settings.symbols);
    const int64_t grid_columns = static_cast<int64_t>(settings.width) * shape.across;
    const int64_t grid_rows = static_cast<int64_t>(settings.height) * shape.down;
    if (grid_columns > INT32_MAX || grid_rows > INT32_MAX)
        return;  // create_grid refuses them
    const auto lines = static_cast<int32_t>(grid_rows);
    uint64_t bytes = source.decoder_bytes;
    bytes = add_bytes(bytes, feed_rows_bytes(source.width, source.height, source.samples, source.orientation,
                                                 static_cast<int32_t>(grid_columns), lines, settings.use_colors != 0));
    bytes = add_bytes(bytes, grid_bytes(static_cast<int32_t>(grid_columns), lines, settings.use_colors != 0));
    bytes = add_bytes(bytes, picture_bytes(settings.width, settings.height));
    check_image_memory(source.width, source.height, bytes);
}

}  // namespace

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

    count_memory(source);
    CharGrid grid;
    create_grid(&grid);
    grid_reset(&grid);
    if (settings.verbose)
        report_dimensions(shown_width, shown_height, source.samples);
    grid_map_columns(&grid, shown_width, shown_height, source.samples);

    feed_rows(source, &grid);
    if (settings.verbose) {
        std::fputc('\n', stderr);
        std::fflush(stderr);
    }
    grid_average(&grid, picture_reads_runs());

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
    case ImageFormat::gif: return std::make_unique<GifSource>(stream);
    case ImageFormat::webp: return std::make_unique<WebpSource>(stream);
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
