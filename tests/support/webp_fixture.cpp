/*
 * Builds WebP test images in memory with libwebp and its mux library. Still images come from the
 * simple encoder, and animations encode each frame that way before a mux joins them. The libraries
 * hand back buffers of their own, which are copied into Bytes and freed; failures become
 * exceptions.
 */
#include "support/webp_fixture.h"

#include <stdexcept>

#include <webp/encode.h>
#include <webp/mux.h>

namespace {

Bytes taken(uint8_t* data, std::size_t size)
{
    // The encoders report failure as size 0. On success this function owns the buffer and frees it
    // once copied.
    if (!data || size == 0)
        throw std::runtime_error("libwebp could not write the test image");
    Bytes out(data, data + size);
    WebPFree(data);
    return out;
}

}  // namespace

Bytes encode_webp(int width, int height, const std::vector<unsigned char>& rgba, bool lossless, bool alpha)
{
    uint8_t* out = nullptr;
    std::size_t size = 0;
    if (alpha) {
        size = lossless ? WebPEncodeLosslessRGBA(rgba.data(), width, height, width * 4, &out)
                        : WebPEncodeRGBA(rgba.data(), width, height, width * 4, 80, &out);
    } else {
        // Drops every fourth sample, so the row stride falls from width * 4 to width * 3 bytes.
        std::vector<unsigned char> rgb;
        for (std::size_t i = 0; i < rgba.size(); i += 4)
            rgb.insert(rgb.end(), {rgba[i], rgba[i + 1], rgba[i + 2]});
        size = lossless ? WebPEncodeLosslessRGB(rgb.data(), width, height, width * 3, &out)
                        : WebPEncodeRGB(rgb.data(), width, height, width * 3, 80, &out);
    }
    return taken(out, size);
}

Bytes encode_animated_webp(int width, int height, const std::vector<WebpFrame>& frames)
{
    WebPMux* mux = WebPMuxNew();
    // A zero background colour and loop count 0, which means repeat forever.
    WebPMuxAnimParams params{0, 0};
    WebPMuxSetAnimationParams(mux, &params);
    WebPMuxSetCanvasSize(mux, width, height);
    std::vector<Bytes> encoded;
    for (const WebpFrame& frame : frames)
        encoded.push_back(encode_webp(frame.width, frame.height, frame.rgba, frame.lossless, true));
    for (std::size_t i = 0; i < frames.size(); ++i) {
        WebPMuxFrameInfo info{};
        // This only points into encoded, which must outlive the push; the 1 passed there makes the
        // mux take its own copy.
        info.bitstream = {encoded[i].data(), encoded[i].size()};
        info.x_offset = frames[i].left;
        info.y_offset = frames[i].top;
        info.duration = 100;
        info.id = WEBP_CHUNK_ANMF;
        // Without disposal or blending, a frame's pixels, alpha included, replace the canvas
        // within its rectangle, and the rest stays from the frame before.
        info.dispose_method = WEBP_MUX_DISPOSE_NONE;
        info.blend_method = WEBP_MUX_NO_BLEND;
        if (WebPMuxPushFrame(mux, &info, 1) != WEBP_MUX_OK)
            throw std::runtime_error("libwebpmux could not add a frame");
    }
    WebPData out{};
    const WebPMuxError error = WebPMuxAssemble(mux, &out);
    // The assembled data is separate from the mux, which can go before the error check and so is
    // released either way.
    WebPMuxDelete(mux);
    if (error != WEBP_MUX_OK)
        throw std::runtime_error("libwebpmux could not write the animation");
    Bytes bytes(out.bytes, out.bytes + out.size);
    WebPDataClear(&out);
    return bytes;
}

Bytes with_webp_exif(const Bytes& webp, const Bytes& exif)
{
    const WebPData in{webp.data(), webp.size()};
    WebPMux* mux = WebPMuxCreate(&in, 1);
    const WebPData chunk{exif.data(), exif.size()};
    // Replaces an EXIF chunk the file already has, so the result holds one.
    WebPMuxSetChunk(mux, "EXIF", &chunk, 1);
    WebPData out{};
    const WebPMuxError error = WebPMuxAssemble(mux, &out);
    WebPMuxDelete(mux);
    if (error != WEBP_MUX_OK)
        throw std::runtime_error("libwebpmux could not add the EXIF chunk");
    Bytes bytes(out.bytes, out.bytes + out.size);
    WebPDataClear(&out);
    return bytes;
}
