// The PNG, GIF and WebP decoders, opened the first time an image of their
// format arrives: linked into grix they would be loaded, with zlib and libm,
// by every run, a JPEG's too. Each table holds the calls grix makes; a
// library that cannot be opened ends the run with a message naming it.
#pragma once

#include <csetjmp>

#include <gif_lib.h>
#include <png.h>
#include <webp/decode.h>
#include <webp/demux.h>

struct Libpng {
    decltype(&png_create_read_struct) create_read_struct;
    decltype(&png_create_info_struct) create_info_struct;
    decltype(&png_destroy_read_struct) destroy_read_struct;
    decltype(&png_set_read_fn) set_read_fn;
    decltype(&png_get_io_ptr) get_io_ptr;
    decltype(&png_get_error_ptr) get_error_ptr;
    // png_jmpbuf(p) is *set_longjmp_fn(p, longjmp, sizeof (jmp_buf)).
    decltype(&png_set_longjmp_fn) set_longjmp_fn;
    decltype(&png_longjmp) long_jump;
    decltype(&png_error) error;
    decltype(&png_set_user_limits) set_user_limits;
    decltype(&png_set_chunk_cache_max) set_chunk_cache_max;
    decltype(&png_set_chunk_malloc_max) set_chunk_malloc_max;
    decltype(&png_set_compression_buffer_size) set_compression_buffer_size;
    decltype(&png_set_keep_unknown_chunks) set_keep_unknown_chunks;
    decltype(&png_read_info) read_info;
    decltype(&png_set_expand) set_expand;
    decltype(&png_get_interlace_type) get_interlace_type;
    decltype(&png_set_interlace_handling) set_interlace_handling;
    decltype(&png_read_update_info) read_update_info;
    decltype(&png_read_row) read_row;
    decltype(&png_get_current_pass_number) get_current_pass_number;
    decltype(&png_get_current_row_number) get_current_row_number;
    decltype(&png_get_image_width) get_image_width;
    decltype(&png_get_image_height) get_image_height;
    decltype(&png_get_channels) get_channels;
    decltype(&png_get_bit_depth) get_bit_depth;
    decltype(&png_get_rowbytes) get_rowbytes;
    decltype(&png_get_eXIf_1) get_eXIf_1;
};

struct Libgif {
    decltype(&DGifOpen) open;
    decltype(&DGifCloseFile) close_file;
    decltype(&DGifGetRecordType) get_record_type;
    decltype(&DGifGetExtension) get_extension;
    decltype(&DGifGetExtensionNext) get_extension_next;
    decltype(&DGifGetImageDesc) get_image_desc;
    decltype(&DGifGetLine) get_line;
    decltype(&DGifGetCode) get_code;
    decltype(&DGifGetCodeNext) get_code_next;
    decltype(&GifErrorString) error_string;
};

// The header's inline calls are wrappers of these, which take the version
// of the header grix was built with.
struct Libwebp {
    decltype(&WebPGetFeaturesInternal) get_features_internal;
    decltype(&WebPINewRGB) i_new_rgb;
    decltype(&WebPIUpdate) i_update;
    decltype(&WebPIDecGetRGB) i_dec_get_rgb;
    decltype(&WebPIDelete) i_delete;
};

struct Libwebpdemux {
    decltype(&WebPDemuxInternal) demux_internal;
    decltype(&WebPDemuxDelete) demux_delete;
    decltype(&WebPDemuxGetI) demux_get_i;
    decltype(&WebPDemuxGetChunk) demux_get_chunk;
    decltype(&WebPDemuxReleaseChunkIterator) demux_release_chunk_iterator;
    decltype(&WebPDemuxGetFrame) demux_get_frame;
    decltype(&WebPDemuxReleaseIterator) demux_release_iterator;
};

// Each opens its library on the first call.
const Libpng& libpng();
const Libgif& libgif();
const Libwebp& libwebp();
const Libwebpdemux& libwebpdemux();
