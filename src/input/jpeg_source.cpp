#include "input/jpeg_source.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "config/messages.h"
#include "config/settings.h"
#include "grid/cell_shape.h"
#include "grid/fit_size.h"
#include "input/exif_orientation.h"
#include "input/oriented_rows.h"
#include "output/diagnostics.h"

namespace {

constexpr unsigned char exif_name[] = {'E', 'x', 'i', 'f', 0, 0};

// Moves `count` bytes of the marker being read from the source into `to`.
// grix's sources never suspend; should one, the block counts as unreadable.
bool read_bytes(j_decompress_ptr cinfo, JOCTET* to, std::size_t count)
{
    jpeg_source_mgr* source = cinfo->src;
    while (count > 0) {
        if (source->bytes_in_buffer == 0 && !(*source->fill_input_buffer)(cinfo))
            return false;
        const std::size_t n = std::min(count, source->bytes_in_buffer);
        std::memcpy(to, source->next_input_byte, n);
        source->next_input_byte += n;
        source->bytes_in_buffer -= n;
        to += n;
        count -= n;
    }
    return true;
}

// The APP1 marker processor. jpeg_save_markers would store every APP1
// block, and it appends each to the end of its list: a header of millions
// of empty APP1 markers then takes quadratic time. Here at most one block is
// stored, the first Exif one, and the others are skipped after six bytes.
boolean keep_first_exif(j_decompress_ptr cinfo)
{
    JOCTET length_bytes[2];
    if (!read_bytes(cinfo, length_bytes, 2))
        return TRUE;
    // As libjpeg does, a length below its own two bytes is ignored.
    const long length = (length_bytes[0] << 8 | length_bytes[1]) - 2;
    if (length <= 0)
        return TRUE;
    const auto skip = [cinfo](long count) { (*cinfo->src->skip_input_data)(cinfo, count); };
    JOCTET name[sizeof exif_name];
    if (cinfo->marker_list != nullptr || length < static_cast<long>(sizeof name)) {
        skip(length);
        return TRUE;
    }
    if (!read_bytes(cinfo, name, sizeof name))
        return TRUE;
    if (std::memcmp(name, exif_name, sizeof name) != 0) {
        skip(length - static_cast<long>(sizeof name));
        return TRUE;
    }
    const auto size = static_cast<std::size_t>(length);
    auto* block = static_cast<jpeg_saved_marker_ptr>((*cinfo->mem->alloc_large)(
        reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, sizeof(jpeg_marker_struct) + size));
    block->next = nullptr;
    block->marker = JPEG_APP0 + 1;
    block->original_length = static_cast<unsigned>(size);
    block->data = reinterpret_cast<JOCTET*>(block + 1);
    std::memcpy(block->data, name, sizeof name);
    const bool whole = read_bytes(cinfo, block->data + sizeof name, size - sizeof name);
    block->data_length = whole ? static_cast<unsigned>(size) : 0;
    cinfo->marker_list = block;
    return TRUE;
}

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

}  // namespace

void keep_exif_block(jpeg_decompress_struct* cinfo)
{
    jpeg_set_marker_processor(cinfo, JPEG_APP0 + 1, keep_first_exif);
}

int saved_exif_orientation(const jpeg_decompress_struct* cinfo)
{
    const jpeg_saved_marker_ptr block = cinfo->marker_list;
    return block != nullptr && block->marker == JPEG_APP0 + 1 ? exif_orientation(block->data, block->data_length) : 1;
}

JpegSource::JpegSource(InputStream& in) : in_(in)
{
    cinfo.err = jpeg_std_error(&error_);
    jpeg_create_decompress(&cinfo);
}

JpegSource::~JpegSource()
{
    jpeg_destroy_decompress(&cinfo);
}

void JpegSource::start()
{
    // The bytes read to tell the format start the guard's first block,
    // ahead of what the stream kept past its previous image, and the guard
    // fills the block as it would have: the same blocks either way.
    guard_decoder(&cinfo, guard, in_.file(), in_.hand_over_rest());
    guard.at_end = in_.ended();
    if (settings.auto_orient)
        keep_exif_block(&cinfo);
    jpeg_read_header(&cinfo, TRUE);
    orientation = settings.auto_orient ? saved_exif_orientation(&cinfo) : 1;
    const bool sideways = orientation_swaps_sides(orientation);
    // The output size comes from the full image either way; only the
    // pixels the cells average are fewer.
    if (settings.fast_decode) {
        const auto full_width = static_cast<int32_t>(cinfo.image_width);
        const auto full_height = static_cast<int32_t>(cinfo.image_height);
        sideways ? fit_output_size(full_height, full_width) : fit_output_size(full_width, full_height);
        choose_fast_scale(&cinfo, sideways);
        output_sized = true;
    }
    check_memory(&cinfo);
    decoder_bytes = whole_image_bytes(&cinfo);
    jpeg_start_decompress(&cinfo);

    if (cinfo.data_precision != 8)
        fail(msg::bad_precision, cinfo.data_precision);
    width = static_cast<int32_t>(cinfo.output_width);
    height = static_cast<int32_t>(cinfo.output_height);
    samples = cinfo.output_components;
}

// The guarded source never suspends, so each call gives a row.
void JpegSource::read_row(JSAMPLE* row)
{
    jpeg_read_scanlines(&cinfo, &row, 1);
}

void JpegSource::finish()
{
    jpeg_finish_decompress(&cinfo);
}
