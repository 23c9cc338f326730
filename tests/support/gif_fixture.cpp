/*
 * Writes GIF images into memory with giflib, from colour tables and frames of palette indices.
 * giflib hands its output to write_data, which appends it to the result. The calls follow the
 * order of the format: version, screen, then for each frame its control block, descriptor and
 * lines, and last the closing.
 */
#include "support/gif_fixture.h"

#include <stdexcept>

#include <gif_lib.h>

namespace {

int write_data(GifFileType* gif, const GifByteType* data, int size)
{
    // This is the pointer given to EGifOpen, so the vector must outlive the GIF handle.
    auto* out = static_cast<Bytes*>(gif->UserData);
    out->insert(out->end(), data, data + size);
    return size;
}

ColorMapObject* colour_map(const std::vector<unsigned char>& colours)
{
    // A null map means the screen or the frame has no colour table of its own.
    if (colours.empty())
        return nullptr;
    std::vector<GifColorType> entries;
    // Three bytes make one entry; one or two left over at the end are ignored.
    for (std::size_t i = 0; i + 2 < colours.size(); i += 3)
        entries.push_back({colours[i], colours[i + 1], colours[i + 2]});
    // giflib makes a map only for a power of two from 2 to 256, so 6 or 12 bytes of colours work
    // and 9 give null.
    return GifMakeMapObject(static_cast<int>(entries.size()), entries.data());
}

void check(int result)
{
    if (result == GIF_ERROR)
        throw std::runtime_error("giflib could not write the test image");
}

}  // namespace

Bytes encode_gif(int screen_width, int screen_height, const std::vector<unsigned char>& colours,
                 const std::vector<GifFrame>& frames)
{
    Bytes out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, write_data, &error);
    if (!gif)
        throw std::runtime_error("giflib could not start the test image");
    // Must come before the screen descriptor, which writes the version into the header.
    EGifSetGifVersion(gif, true);
    ColorMapObject* global = colour_map(colours);
    check(EGifPutScreenDesc(gif, screen_width, screen_height, 8, 0, global));
    for (const GifFrame& frame : frames) {
        if (frame.transparent >= 0) {
            // The leading 1 marks the last byte as a transparent index, and the two zeros are the
            // delay. The block applies to the image that follows, so it goes before the
            // descriptor.
            const GifByteType control[4] = {1, 0, 0, static_cast<GifByteType>(frame.transparent)};
            check(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control));
        }
        ColorMapObject* local = colour_map(frame.colours);
        check(EGifPutImageDesc(gif, frame.left, frame.top, frame.width, frame.height, frame.interlaced, local));
        // giflib keeps its own copy of the map.
        GifFreeMapObject(local);
        std::vector<GifPixelType> row(static_cast<std::size_t>(frame.width));
        // An interlaced image's lines are written in its passes' order.
        std::vector<int> order;
        if (frame.interlaced) {
            // A height of 10 gives 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
            const int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
            for (int pass = 0; pass < 4; ++pass)
                for (int y = start[pass]; y < frame.height; y += step[pass])
                    order.push_back(y);
        } else {
            for (int y = 0; y < frame.height; ++y)
                order.push_back(y);
        }
        for (int y : order) {
            for (int x = 0; x < frame.width; ++x)
                row[static_cast<std::size_t>(x)] = frame.indices[static_cast<std::size_t>(y) * frame.width + x];
            check(EGifPutLine(gif, row.data(), frame.width));
        }
    }
    GifFreeMapObject(global);
    // Closing writes the trailer, so `out` is a complete GIF only after this.
    check(EGifCloseFile(gif, &error));
    return out;
}
