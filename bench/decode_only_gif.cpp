// The floor for GIF: the giflib calls grix makes for a file's first image,
// record by record, its lines decoded and thrown away (an interlaced one
// into a whole image, as grix holds it).
//
//   decode_only_gif FILE
#include <cstdio>
#include <vector>

#include <gif_lib.h>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: decode_only_gif FILE\n", stderr);
        return 2;
    }
    int error = 0;
    GifFileType* gif = DGifOpenFileName(argv[1], &error);
    if (!gif)
        return 1;
    GifRecordType type;
    do {
        if (DGifGetRecordType(gif, &type) == GIF_ERROR)
            return 1;
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            DGifGetExtension(gif, &code, &block);
            while (block)
                DGifGetExtensionNext(gif, &block);
        }
    } while (type != IMAGE_DESC_RECORD_TYPE && type != TERMINATE_RECORD_TYPE);
    if (type == IMAGE_DESC_RECORD_TYPE && DGifGetImageDesc(gif) != GIF_ERROR) {
        const int width = gif->Image.Width, height = gif->Image.Height;
        std::vector<GifPixelType> lines(static_cast<std::size_t>(width) * (gif->Image.Interlace ? height : 1));
        for (int y = 0; y < height; ++y)
            DGifGetLine(gif, lines.data() + (gif->Image.Interlace ? static_cast<std::size_t>(y) * width : 0), width);
    }
    DGifCloseFile(gif, &error);
    return 0;
}
