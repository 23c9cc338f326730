// The floor for PNG: the libpng calls grix makes to decode an image, the
// same settings and transforms, input read in blocks of 4096 bytes as grix
// reads it, and the rows thrown away. The benchmark measures grix against
// this program.
//
//   decode_only_png FILE
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <png.h>
#include <unistd.h>

namespace {

// `next == end` means the block is used up; both start at 0, so the first request reads from the
// file.
struct Input {
    int fd = -1;
    unsigned char block[4096];
    std::size_t next = 0, end = 0;
};

// libpng calls this for input and expects all `count` bytes on return. A request may span blocks:
// with 10 bytes left and 30 wanted, it copies 10, refills and copies 20.
void read_data(png_structp png, png_bytep to, std::size_t count)
{
    Input& in = *static_cast<Input*>(png_get_io_ptr(png));
    while (count > 0) {
        if (in.next == in.end) {
            const ssize_t got = read(in.fd, in.block, sizeof in.block);
            // End of file (0) and a failed read (-1) both end here; png_error does not return but
            // jumps to the setjmp in main.
            if (got <= 0)
                png_error(png, "cut short");
            in.next = 0;
            in.end = static_cast<std::size_t>(got);
        }
        const std::size_t n = std::min(count, in.end - in.next);
        std::memcpy(to, in.block + in.next, n);
        in.next += n;
        to += n;
        count -= n;
    }
}

// Five bytes an entry, the name and a NUL, as libpng takes them: 85 bytes make 17 names. tRNS is
// absent, so png_set_expand still finds the transparency.
constexpr png_byte skipped_chunks[] = {
    'i', 'C', 'C', 'P', '\0', 'i', 'T', 'X', 't', '\0', 't', 'E', 'X', 't', '\0', 'z', 'T', 'X', 't', '\0',
    's', 'P', 'L', 'T', '\0', 'h', 'I', 'S', 'T', '\0', 't', 'I', 'M', 'E', '\0', 'p', 'H', 'Y', 's', '\0',
    's', 'B', 'I', 'T', '\0', 'g', 'A', 'M', 'A', '\0', 'c', 'H', 'R', 'M', '\0', 's', 'R', 'G', 'B', '\0',
    'b', 'K', 'G', 'D', '\0', 'o', 'F', 'F', 's', '\0', 'p', 'C', 'A', 'L', '\0', 's', 'C', 'A', 'L', '\0',
    'e', 'X', 'I', 'f', '\0',
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: decode_only_png FILE\n", stderr);
        return 2;
    }
    static Input in;
    in.fd = open(argv[1], O_RDONLY);
    if (in.fd < 0) {
        std::fprintf(stderr, "decode_only_png: cannot open %s\n", argv[1]);
        return 1;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // Errors in the libpng calls below come back here.
    if (setjmp(png_jmpbuf(png)))
        return 1;
    png_set_read_fn(png, &in, read_data);
    png_set_user_limits(png, 65535, 65535);
    png_set_chunk_cache_max(png, 128);
    png_set_chunk_malloc_max(png, std::size_t{8} << 20);
    png_set_compression_buffer_size(png, sizeof in.block);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, skipped_chunks, sizeof skipped_chunks / 5);
    // A count of 0 sets the default for chunks libpng does not know; the names listed above keep
    // their own setting.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    png_read_info(png, info);
    // Must precede png_read_update_info, so that row_bytes counts expanded pixels: 100 opaque
    // palette pixels take 300 bytes.
    png_set_expand(png);
    const int passes = png_get_interlace_type(png, info) == PNG_INTERLACE_NONE ? 1 : png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    const std::size_t row_bytes = png_get_rowbytes(png, info);
    // An interlaced image needs all of itself; others one row.
    std::vector<unsigned char> rows(row_bytes * (passes > 1 ? height : 1));
    // Later passes fill in pixels between those of earlier ones, so each row must find its own
    // bytes again.
    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = 0; y < height; ++y)
            png_read_row(png, rows.data() + (passes > 1 ? y * row_bytes : 0), nullptr);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    close(in.fd);
    return 0;
}
