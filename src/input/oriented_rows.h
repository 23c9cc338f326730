// Feeding the grid the picture as its EXIF orientation shows it.
#pragma once

#include <cstdint>
#include <cstdio>

#include <jpeglib.h>

#include "grid/char_grid.h"

// Orientations 5 to 8 stand the picture on its side.
inline bool orientation_swaps_sides(int orientation)
{
    return orientation >= 5 && orientation <= 8;
}

// Has the header reader keep the first APP1 block that starts "Exif\0\0"
// in cinfo->marker_list, and skip every other APP1 block unstored. Called
// before jpeg_read_header.
void keep_exif_block(jpeg_decompress_struct* cinfo);

// The EXIF orientation of the image whose header was just read, from the
// block kept for it (1 when there is none).
int saved_exif_orientation(const jpeg_decompress_struct* cinfo);

// The orientations that stand the picture on its side need the whole
// decoded image. It is asked of libjpeg's memory manager, after the header
// and any scaling are settled and before decompression starts, so that it
// goes with the image and counts with the library's own image buffers
// (see held_image_bytes). Null for the other orientations.
jvirt_sarray_ptr request_held_image(jpeg_decompress_struct* cinfo, int orientation);
// Its size in bytes, once requested.
uint64_t held_image_bytes(const jpeg_decompress_struct* cinfo);

// The most bytes accumulate_oriented_rows keeps besides the held image and
// the decoder's row buffer, for a started decompression and a grid of
// `lines` lines: a mirrored row, the rows of a line that come bottom to
// top, or the turned rows gathered from the held image.
uint64_t oriented_rows_bytes(const jpeg_decompress_struct* cinfo, int orientation, int32_t lines);

// Decodes every remaining row of a started decompression, through `buffer`
// (one row) or into `held`, and adds the shown picture's rows to `grid`,
// mapped for the shown size, as if the turned image had been decoded: in
// the order the picture shows them. Orientation 1 adds the rows as they come.
void accumulate_oriented_rows(jpeg_decompress_struct* cinfo, int orientation, JSAMPARRAY buffer,
                              jvirt_sarray_ptr held, CharGrid* grid);
