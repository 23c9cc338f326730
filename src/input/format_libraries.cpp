/*
 * Fills tables of function pointers from the PNG, GIF and WebP shared libraries at run time. An
 * accessor such as libpng() runs its loader on the first call; the loader opens the library, looks
 * up each entry point by name and returns the finished table, which later calls share. A library
 * that will not open and a name that is not found both end in fail() with the loader's own error
 * text, so callers get a complete table or none.
 */
#include "input/format_libraries.h"

#include <dlfcn.h>

#include "config/messages.h"
#include "output/diagnostics.h"

namespace {

// Gives back the handle without a matching dlclose anywhere: the tables point into the library's
// code, so it has to stay mapped for the rest of the run.
void* open_library(const char* format, const char* name)
{
    // RTLD_NOW binds the library's undefined symbols here, so a broken dependency shows up at
    // opening and not in the middle of a decode. RTLD_LOCAL keeps its symbols from being used to
    // resolve those of libraries loaded later.
    void* library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!library)
        fail(msg::cannot_load_library, format, dlerror());
    return library;
}

// F is deduced from the table field, so the cast takes on the type the library's header declares.
// The compiler cannot check the string against the field: a name paired with the wrong field would
// still load, and then be called with the wrong signature.
template <typename F>
bool resolve(void* library, const char* name, F& function)
{
    function = reinterpret_cast<F>(dlsym(library, name));
    return function != nullptr;
}

Libpng load_libpng()
{
    void* library = open_library("PNG", GRIX_PNG_LIBRARY);
    Libpng table;
    // The && chain stops at the first name not found, so dlerror() below still describes that one.
    // The fields after it are then unset, which is why the table must not be used after a failure.
    // One absent function rejects the whole library, even for an image that would not need it.
    if (!(resolve(library, "png_create_read_struct", table.create_read_struct) &&
          resolve(library, "png_create_info_struct", table.create_info_struct) &&
          resolve(library, "png_destroy_read_struct", table.destroy_read_struct) &&
          resolve(library, "png_set_read_fn", table.set_read_fn) &&
          resolve(library, "png_get_io_ptr", table.get_io_ptr) &&
          resolve(library, "png_get_error_ptr", table.get_error_ptr) &&
          resolve(library, "png_set_longjmp_fn", table.set_longjmp_fn) &&
          resolve(library, "png_longjmp", table.long_jump) &&
          resolve(library, "png_error", table.error) &&
          resolve(library, "png_set_user_limits", table.set_user_limits) &&
          resolve(library, "png_set_chunk_cache_max", table.set_chunk_cache_max) &&
          resolve(library, "png_set_chunk_malloc_max", table.set_chunk_malloc_max) &&
          resolve(library, "png_set_compression_buffer_size", table.set_compression_buffer_size) &&
          resolve(library, "png_set_keep_unknown_chunks", table.set_keep_unknown_chunks) &&
          resolve(library, "png_read_info", table.read_info) &&
          resolve(library, "png_set_expand", table.set_expand) &&
          resolve(library, "png_get_interlace_type", table.get_interlace_type) &&
          resolve(library, "png_set_interlace_handling", table.set_interlace_handling) &&
          resolve(library, "png_read_update_info", table.read_update_info) &&
          resolve(library, "png_read_row", table.read_row) &&
          resolve(library, "png_get_current_pass_number", table.get_current_pass_number) &&
          resolve(library, "png_get_current_row_number", table.get_current_row_number) &&
          resolve(library, "png_get_image_width", table.get_image_width) &&
          resolve(library, "png_get_image_height", table.get_image_height) &&
          resolve(library, "png_get_channels", table.get_channels) &&
          resolve(library, "png_get_bit_depth", table.get_bit_depth) &&
          resolve(library, "png_get_rowbytes", table.get_rowbytes) &&
          resolve(library, "png_get_eXIf_1", table.get_eXIf_1)))
        fail(msg::cannot_load_library, "PNG", dlerror());
    return table;
}

Libgif load_libgif()
{
    void* library = open_library("GIF", GRIX_GIF_LIBRARY);
    Libgif table;
    if (!(resolve(library, "DGifOpen", table.open) &&
          resolve(library, "DGifCloseFile", table.close_file) &&
          resolve(library, "DGifGetRecordType", table.get_record_type) &&
          resolve(library, "DGifGetExtension", table.get_extension) &&
          resolve(library, "DGifGetExtensionNext", table.get_extension_next) &&
          resolve(library, "DGifGetImageDesc", table.get_image_desc) &&
          resolve(library, "DGifGetLine", table.get_line) &&
          resolve(library, "DGifGetCode", table.get_code) &&
          resolve(library, "DGifGetCodeNext", table.get_code_next) &&
          resolve(library, "GifErrorString", table.error_string)))
        fail(msg::cannot_load_library, "GIF", dlerror());
    return table;
}

Libwebp load_libwebp()
{
    void* library = open_library("WebP", GRIX_WEBP_LIBRARY);
    Libwebp table;
    if (!(resolve(library, "WebPGetFeaturesInternal", table.get_features_internal) &&
          resolve(library, "WebPINewRGB", table.i_new_rgb) &&
          resolve(library, "WebPIUpdate", table.i_update) &&
          resolve(library, "WebPIDecGetRGB", table.i_dec_get_rgb) &&
          resolve(library, "WebPIDelete", table.i_delete)))
        fail(msg::cannot_load_library, "WebP", dlerror());
    return table;
}

// Reports failures under the same format name as load_libwebp(), so only the dlerror() text tells
// the two libraries apart.
Libwebpdemux load_libwebpdemux()
{
    void* library = open_library("WebP", GRIX_WEBPDEMUX_LIBRARY);
    Libwebpdemux table;
    if (!(resolve(library, "WebPDemuxInternal", table.demux_internal) &&
          resolve(library, "WebPDemuxDelete", table.demux_delete) &&
          resolve(library, "WebPDemuxGetI", table.demux_get_i) &&
          resolve(library, "WebPDemuxGetChunk", table.demux_get_chunk) &&
          resolve(library, "WebPDemuxReleaseChunkIterator", table.demux_release_chunk_iterator) &&
          resolve(library, "WebPDemuxGetFrame", table.demux_get_frame) &&
          resolve(library, "WebPDemuxReleaseIterator", table.demux_release_iterator)))
        fail(msg::cannot_load_library, "WebP", dlerror());
    return table;
}

}  // namespace

const Libpng& libpng()
{
    // A local static is initialised once, even if several threads make the first call together.
    // The table holds plain pointers and has no destructor to run, so the reference stays usable
    // until the process ends.
    static const Libpng table = load_libpng();
    return table;
}

const Libgif& libgif()
{
    static const Libgif table = load_libgif();
    return table;
}

const Libwebp& libwebp()
{
    static const Libwebp table = load_libwebp();
    return table;
}

const Libwebpdemux& libwebpdemux()
{
    static const Libwebpdemux table = load_libwebpdemux();
    return table;
}
