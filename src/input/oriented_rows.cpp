#include "input/oriented_rows.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <type_traits>
#include <vector>

#include "config/settings.h"
#include "input/exif_orientation.h"
#include "output/progress.h"

namespace {

using Row = std::vector<JSAMPLE>;

// Pixel copies with the sample count known at compile time for the usual
// gray, colour and CMYK rows (S = 0: only at run time), so that they compile
// to plain moves.
template <int S>
void copy_pixel(JSAMPLE* to, const JSAMPLE* from, std::size_t s)
{
    std::memcpy(to, from, S ? S : s);
}

template <typename Action>
void with_sample_count(std::size_t s, const Action& action)
{
    switch (s) {
    case 1: action(std::integral_constant<int, 1>{}); break;
    case 3: action(std::integral_constant<int, 3>{}); break;
    case 4: action(std::integral_constant<int, 4>{}); break;
    default: action(std::integral_constant<int, 0>{}); break;
    }
}

// Copies a row of `pixels` pixels of `s` samples in reverse pixel order.
void mirror_row(const JSAMPLE* from, JSAMPLE* to, JDIMENSION pixels, std::size_t s)
{
    with_sample_count(s, [&](auto samples) {
        for (std::size_t x = 0; x < pixels; ++x)
            copy_pixel<samples()>(to + (pixels - 1 - x) * s, from + x * s, s);
    });
}

void read_row(jpeg_decompress_struct* cinfo, JSAMPARRAY buffer)
{
    jpeg_read_scanlines(cinfo, buffer, 1);
    if (settings.verbose)
        show_progress(cinfo);
}

// Rows that arrive top to bottom, each into the lines from where the
// previous one stopped: what the grid does for a decoder's own rows.
class ForwardFeed {
public:
    ForwardFeed(CharGrid* grid, int32_t rows) : grid_(grid), rows_(rows) {}

    void add(const JSAMPLE* row)
    {
        const int32_t last = grid_row_target(grid_, next_, rows_);
        grid_add_row(grid_, row, first_, last);
        first_ = last;
        ++next_;
    }

private:
    CharGrid* grid_;
    int32_t rows_;
    int32_t next_ = 0;
    int32_t first_ = 0;
};

// Orientations 1 and 2: the rows come in the order shown.
void accumulate_top_down(jpeg_decompress_struct* cinfo, bool mirror, JSAMPARRAY buffer, CharGrid* grid)
{
    const int s = cinfo->output_components;
    Row mirrored(mirror ? static_cast<std::size_t>(cinfo->output_width) * s : 0);
    ForwardFeed feed(grid, static_cast<int32_t>(cinfo->output_height));
    while (cinfo->output_scanline < cinfo->output_height) {
        read_row(cinfo, buffer);
        if (mirror) {
            mirror_row(buffer[0], mirrored.data(), cinfo->output_width, s);
            feed.add(mirrored.data());
        } else {
            feed.add(buffer[0]);
        }
    }
}

// Orientations 3 and 4: the shown picture's rows come bottom to top, but
// each line must get its rows added top to bottom. Shown row r goes into
// lines target(r - 1) through target(r); the lines whose first row is r
// (from target(r - 1) + 1) can be filled once it arrives, and of those only
// the last, target(r), takes rows below r. Every line above them ends with
// row r, so that row is all that must be kept of the ones already here:
// the buffer never holds more than the rows of one line and its boundary.
void accumulate_bottom_up(jpeg_decompress_struct* cinfo, bool mirror, JSAMPARRAY buffer, CharGrid* grid)
{
    const std::size_t row_bytes = static_cast<std::size_t>(cinfo->output_width) * cinfo->output_components;
    const int32_t height = static_cast<int32_t>(cinfo->output_height);
    // pending[k] is shown row r + k, where r is the row that came last.
    std::deque<Row> pending;
    std::vector<Row> spare;
    for (int32_t r = height - 1; r >= 0; --r) {
        read_row(cinfo, buffer);
        Row row;
        if (!spare.empty()) {
            row = std::move(spare.back());
            spare.pop_back();
        }
        row.resize(row_bytes);
        if (mirror)
            mirror_row(buffer[0], row.data(), cinfo->output_width, cinfo->output_components);
        else
            std::memcpy(row.data(), buffer[0], row_bytes);
        pending.push_front(std::move(row));

        const int32_t first_line = r == 0 ? 0 : grid_row_target(grid, r - 1, height) + 1;
        const int32_t last_line = grid_row_target(grid, r, height);
        if (first_line > last_line)
            continue;  // r is inside a line that starts higher up
        grid_add_row(grid, pending[0].data(), first_line, last_line);
        // The rows below r that still reach last_line, in order.
        for (int32_t k = r + 1; k < height && grid_row_target(grid, k - 1, height) <= last_line; ++k)
            grid_add_row(grid, pending[static_cast<std::size_t>(k - r)].data(), last_line, last_line);
        while (pending.size() > 1) {
            spare.push_back(std::move(pending.back()));
            pending.pop_back();
        }
    }
}

// Shown rows are gathered a block at a time, so that each decoded row is
// read a run of neighbouring pixels at once; they are still fed one by one,
// in order.
constexpr JDIMENSION shown_block = 16;

// Orientations 5 to 8: a shown row is a column of the decoded image, so the
// whole image is held, then fed column by column.
void accumulate_sideways(jpeg_decompress_struct* cinfo, int orientation, jvirt_sarray_ptr held, CharGrid* grid)
{
    const JDIMENSION width = cinfo->output_width;
    const JDIMENSION height = cinfo->output_height;
    const std::size_t s = static_cast<std::size_t>(cinfo->output_components);
    const auto access = [&](JDIMENSION row, boolean writable) {
        return (*cinfo->mem->access_virt_sarray)(reinterpret_cast<j_common_ptr>(cinfo), held, row, 1, writable);
    };
    while (cinfo->output_scanline < height) {
        jpeg_read_scanlines(cinfo, access(cinfo->output_scanline, TRUE), 1);
        if (settings.verbose)
            show_progress(cinfo);
    }
    // The library has no backing store: an array it could not hold whole
    // ended the run, so it sits in memory and its rows never move.
    std::vector<JSAMPROW> image(height);
    for (JDIMENSION y = 0; y < height; ++y)
        image[y] = access(y, FALSE)[0];

    // Shown pixel (x, y) is decoded pixel (column, row) with
    //   5: (y, x)   6: (y, H-1-x)   7: (W-1-y, H-1-x)   8: (W-1-y, x).
    const bool columns_from_right = orientation == 7 || orientation == 8;
    const bool rows_from_bottom = orientation == 6 || orientation == 7;
    constexpr JDIMENSION block = shown_block;
    const std::size_t shown_bytes = height * s;
    Row shown(block * shown_bytes);
    ForwardFeed feed(grid, static_cast<int32_t>(width));
    for (JDIMENSION y0 = 0; y0 < width; y0 += block) {
        const JDIMENSION count = std::min(block, width - y0);
        with_sample_count(s, [&](auto samples) {
            for (JDIMENSION x = 0; x < height; ++x) {
                const JSAMPLE* from = image[rows_from_bottom ? height - 1 - x : x];
                for (JDIMENSION k = 0; k < count; ++k) {
                    const JDIMENSION column = columns_from_right ? width - 1 - (y0 + k) : y0 + k;
                    copy_pixel<samples()>(shown.data() + k * shown_bytes + x * s, from + column * s, s);
                }
            }
        });
        for (JDIMENSION k = 0; k < count; ++k)
            feed.add(shown.data() + k * shown_bytes);
    }
}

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

jvirt_sarray_ptr request_held_image(jpeg_decompress_struct* cinfo, int orientation)
{
    if (!orientation_swaps_sides(orientation))
        return nullptr;
    jpeg_calc_output_dimensions(cinfo);
    return (*cinfo->mem->request_virt_sarray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, FALSE,
                                              cinfo->output_width * cinfo->output_components, cinfo->output_height, 1);
}

uint64_t held_image_bytes(const jpeg_decompress_struct* cinfo)
{
    return static_cast<uint64_t>(cinfo->output_width) * cinfo->output_height *
           static_cast<uint64_t>(cinfo->output_components);
}

uint64_t oriented_rows_bytes(const jpeg_decompress_struct* cinfo, int orientation, int32_t lines)
{
    const uint64_t height = cinfo->output_height;
    const uint64_t row = static_cast<uint64_t>(cinfo->output_width) * static_cast<uint64_t>(cinfo->output_components);
    switch (orientation) {
    case 2:
        return row;
    case 3:
    case 4: {
        // A line takes the rows r with r * row_scale within half a line of
        // it, row_scale being (lines - 1) / (height - 1) rounded to a
        // float: at most (height - 1) / (lines - 1) of them, give or take
        // the float's rounding, and the boundary row above. One more row
        // waits while the next line starts.
        uint64_t kept = height;
        if (lines > 1 && height > 1) {
            const long double per_line = static_cast<long double>(height - 1) / (lines - 1) * (1.0L + 0x1p-20L);
            kept = std::min<uint64_t>(height, static_cast<uint64_t>(per_line) + 3);
        }
        return kept * row;
    }
    case 5:
    case 6:
    case 7:
    case 8:
        // Pointers to the held rows, and a block of shown rows, a held
        // column each.
        return height * sizeof(JSAMPROW) + shown_block * height * static_cast<uint64_t>(cinfo->output_components);
    default:
        return 0;
    }
}

void accumulate_oriented_rows(jpeg_decompress_struct* cinfo, int orientation, JSAMPARRAY buffer,
                              jvirt_sarray_ptr held, CharGrid* grid)
{
    if (grid->rows <= 0) {
        // Nothing to add to; the rows are still read, as they always are.
        while (cinfo->output_scanline < cinfo->output_height)
            read_row(cinfo, buffer);
        return;
    }
    switch (orientation) {
    case 2: accumulate_top_down(cinfo, true, buffer, grid); break;
    case 3: accumulate_bottom_up(cinfo, true, buffer, grid); break;
    case 4: accumulate_bottom_up(cinfo, false, buffer, grid); break;
    case 5:
    case 6:
    case 7:
    case 8: accumulate_sideways(cinfo, orientation, held, grid); break;
    default: accumulate_top_down(cinfo, false, buffer, grid); break;
    }
}
