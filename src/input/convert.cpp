#include "input/convert.h"

#include <cstdint>
#include <cstdlib>
#include <utility>

#include <jpeglib.h>

#include "config/messages.h"
#include "config/settings.h"
#include "grid/cell_shape.h"
#include "grid/char_grid.h"
#include "grid/fit_size.h"
#include "grid/grid_memory.h"
#include "input/oriented_rows.h"
#include "input/row_batch.h"
#include "input/decode_guard.h"
#include "output/diagnostics.h"
#include "output/picture.h"
#include "output/progress.h"

namespace {

// Owns the decompression object for one image. The standard error manager
// may end the process from inside the library, which is why everything the
// picture needs is written through stdio (flushed by exit).
struct Decompressor {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr error{};

    Decompressor()
    {
        cinfo.err = jpeg_std_error(&error);
        jpeg_create_decompress(&cinfo);
    }
    ~Decompressor() { jpeg_destroy_decompress(&cinfo); }
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;
};

// A cell keeps at least this many decoded pixels each way with --fast-decode.
constexpr JDIMENSION fast_decode_cell_pixels = 4;

// The smallest libjpeg scale, down to 1/8, that still gives every cell of
// the grid fast_decode_cell_pixels pixels each way; 1/1 if none does. A
// picture turned on its side has the grid's columns along its height.
void choose_fast_scale(jpeg_decompress_struct* cinfo, bool sideways)
{
    const CellShape shape = cell_shape(settings.symbols);
    auto columns = static_cast<uint64_t>(settings.width > 0 ? settings.width : 0) * shape.across;
    auto rows = static_cast<uint64_t>(settings.height > 0 ? settings.height : 0) * shape.down;
    if (sideways)
        std::swap(columns, rows);
    for (unsigned denominator = 8; denominator > 1; denominator /= 2) {
        const uint64_t width = (cinfo->image_width + denominator - 1) / denominator;
        const uint64_t height = (cinfo->image_height + denominator - 1) / denominator;
        if (width >= columns * fast_decode_cell_pixels && height >= rows * fast_decode_cell_pixels) {
            cinfo->scale_num = 1;
            cinfo->scale_denom = denominator;
            return;
        }
    }
}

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
    if (grid_columns > INT32_MAX || grid_rows > INT32_MAX) {
        std::fputs(msg::grid_memory, stderr);
        std::exit(1);
    }
    settings.width = static_cast<int32_t>(grid_columns);
    settings.height = static_cast<int32_t>(grid_rows);
    check_grid_memory();
    grid_create(grid);
    settings.width = columns;
    settings.height = rows;
}

}  // namespace

void convert_jpeg(std::FILE* in, std::FILE* out, StreamRest* rest)
{
    Decompressor decoder;
    jpeg_decompress_struct* cinfo = &decoder.cinfo;

    DecodeGuard guard;
    guard_decoder(cinfo, guard, in, rest);
    if (settings.auto_orient)
        keep_exif_block(cinfo);
    jpeg_read_header(cinfo, TRUE);
    const int orientation = settings.auto_orient ? saved_exif_orientation(cinfo) : 1;
    const bool sideways = orientation_swaps_sides(orientation);
    // The output size comes from the full image either way; only the
    // pixels the cells average are fewer.
    if (settings.fast_decode) {
        const auto width = static_cast<int32_t>(cinfo->image_width);
        const auto height = static_cast<int32_t>(cinfo->image_height);
        sideways ? fit_output_size(height, width) : fit_output_size(width, height);
        choose_fast_scale(cinfo, sideways);
    }
    jvirt_sarray_ptr held = request_held_image(cinfo, orientation);
    check_memory(cinfo, held ? held_image_bytes(cinfo) : 0);
    jpeg_start_decompress(cinfo);

    if (cinfo->data_precision != 8)
        fail(msg::bad_precision, cinfo->data_precision);

    const JDIMENSION batch = batch_rows(cinfo);
    JSAMPARRAY rows = (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE,
                                                   cinfo->output_width * cinfo->output_components, batch);

    // Sizes, the report and the grid see the picture as it is shown.
    auto shown_width = static_cast<int32_t>(cinfo->output_width);
    auto shown_height = static_cast<int32_t>(cinfo->output_height);
    if (sideways)
        std::swap(shown_width, shown_height);
    if (!settings.fast_decode)
        fit_output_size(shown_width, shown_height);

    CharGrid grid;
    create_grid(&grid);
    grid_reset(&grid);
    if (settings.verbose)
        report_dimensions(shown_width, shown_height, cinfo->output_components);
    grid_map_columns(&grid, shown_width, shown_height, cinfo->out_color_components);

    if (orientation != 1) {
        accumulate_oriented_rows(cinfo, orientation, rows, held, &grid);
    } else {
        const auto height = static_cast<int32_t>(cinfo->output_height);
        while (cinfo->output_scanline < cinfo->output_height) {
            const auto first = static_cast<int32_t>(cinfo->output_scanline);
            // One row a call, with its progress shown at once: the messages
            // come in the order they did row by row, also when the decoder
            // stops at a damaged row. The source never suspends, so each
            // call gives a row.
            int32_t count = 0;
            for (; count < static_cast<int32_t>(batch) && cinfo->output_scanline < cinfo->output_height; ++count) {
                jpeg_read_scanlines(cinfo, rows + count, 1);
                if (settings.verbose)
                    show_progress(cinfo);
            }
            for (int32_t k = 0; k < count; ++k)
                grid_accumulate_row(&grid, rows[k], first + k, height);
        }
    }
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
    jpeg_finish_decompress(cinfo);
}
