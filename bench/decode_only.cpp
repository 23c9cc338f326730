// The floor for any converter that looks at every pixel: the libjpeg calls
// grix makes to decode an image, with the rows thrown away. The benchmark
// measures grix against this program.
//
//   decode_only FILE     (or "-" for standard input)
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

#include "input/row_batch.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: decode_only FILE\n", stderr);
        return 2;
    }
    std::FILE* in = std::strcmp(argv[1], "-") == 0 ? stdin : std::fopen(argv[1], "rb");
    if (!in) {
        std::fprintf(stderr, "decode_only: cannot open %s\n", argv[1]);
        return 1;
    }

    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr error{};
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, in);
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);

    // A row a call into a batch of rows, as grix reads them.
    const JDIMENSION batch = batch_rows(&cinfo);
    JSAMPARRAY rows = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                                  cinfo.output_width * cinfo.output_components, batch);
    while (cinfo.output_scanline < cinfo.output_height)
        jpeg_read_scanlines(&cinfo, rows + cinfo.output_scanline % batch, 1);

    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    if (in != stdin)
        std::fclose(in);
    return 0;
}
