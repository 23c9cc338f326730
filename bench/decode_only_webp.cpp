// The floor for WebP: the libwebp calls grix makes (the file read whole,
// then decoded incrementally into one canvas of the whole picture), the
// pixels thrown away.
//
//   decode_only_webp FILE
#include <cstdio>
#include <vector>

#include <webp/decode.h>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: decode_only_webp FILE\n", stderr);
        return 2;
    }
    std::FILE* in = std::fopen(argv[1], "rb");
    if (!in)
        return 1;
    std::vector<uint8_t> file;
    uint8_t block[1 << 16];
    for (std::size_t n; (n = std::fread(block, 1, sizeof block, in)) > 0;)
        file.insert(file.end(), block, block + n);
    std::fclose(in);
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(file.data(), file.size(), &features) != VP8_STATUS_OK)
        return 1;
    const std::size_t stride = static_cast<std::size_t>(features.width) * (features.has_alpha ? 4 : 3);
    std::vector<uint8_t> canvas(stride * static_cast<std::size_t>(features.height));
    WebPIDecoder* decoder = WebPINewRGB(features.has_alpha ? MODE_RGBA : MODE_RGB, canvas.data(), canvas.size(),
                                        static_cast<int>(stride));
    const VP8StatusCode status = WebPIUpdate(decoder, file.data(), file.size());
    WebPIDelete(decoder);
    return status == VP8_STATUS_OK ? 0 : 1;
}
