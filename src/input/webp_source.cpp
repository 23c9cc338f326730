#include "input/webp_source.h"

#include <algorithm>
#include <cstring>

#include "config/settings.h"
#include "input/exif_orientation.h"
#include "input/format_libraries.h"
#include "input/image_format.h"
#include "input/oriented_rows.h"
#include "input/pixel_rules.h"

namespace {

uint32_t little_endian32(const uint8_t* p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The orientation an EXIF chunk names (its contents are what a JPEG's APP1
// block holds after its name, which some writers put in front as well).
int chunk_orientation(const uint8_t* data, std::size_t size)
{
    static constexpr uint8_t name[] = {'E', 'x', 'i', 'f', 0, 0};
    if (size >= sizeof name && std::memcmp(data, name, sizeof name) == 0)
        return exif_orientation(data, size);
    std::vector<uint8_t> block(name, name + sizeof name);
    block.insert(block.end(), data, data + size);
    return exif_orientation(block.data(), block.size());
}

struct Demuxer {
    WebPDemuxer* demux;
    ~Demuxer() { libwebpdemux().demux_delete(demux); }
};

struct FrameIterator {
    WebPIterator frame{};
    bool held = false;  // from the demuxer, which is to release it
    ~FrameIterator()
    {
        if (held)
            libwebpdemux().demux_release_iterator(&frame);
    }
};

uint32_t little_endian24(const uint8_t* p)
{
    return p[0] | p[1] << 8 | static_cast<uint32_t>(p[2]) << 16;
}

std::size_t padded(uint32_t size)
{
    return std::size_t{size} + (size & 1);
}

bool is_image_chunk(const uint8_t* fourcc)
{
    return std::memcmp(fourcc, "ALPH", 4) == 0 || std::memcmp(fourcc, "VP8 ", 4) == 0 ||
           std::memcmp(fourcc, "VP8L", 4) == 0;
}

// libwebpdemux hands out no frame whose chunk is cut short, so the first
// frame of an animation cut inside it is found here: the first ANMF
// chunk's header gives the frame's place and size, and its image chunks
// (an ALPH, then a VP8 or VP8L) follow, as far as they arrived. Chunks
// before them are passed over, as libwebpdemux passes them over.
bool cut_first_frame(const std::vector<uint8_t>& file, WebPIterator& frame)
{
    std::size_t at = 12;
    while (at + 8 <= file.size() && std::memcmp(&file[at], "ANMF", 4) != 0)
        at += 8 + padded(little_endian32(&file[at + 4]));
    if (at + 8 + 16 > file.size())
        return false;
    const uint8_t* header = &file[at + 8];
    frame.x_offset = 2 * static_cast<int>(little_endian24(header));
    frame.y_offset = 2 * static_cast<int>(little_endian24(header + 3));
    frame.width = 1 + static_cast<int>(little_endian24(header + 6));
    frame.height = 1 + static_cast<int>(little_endian24(header + 9));
    const std::size_t end = static_cast<std::size_t>(
        std::min<uint64_t>(file.size(), uint64_t{at} + 8 + padded(little_endian32(&file[at + 4]))));
    std::size_t data = at + 8 + 16;
    while (data + 8 <= end && !is_image_chunk(&file[data]))
        data += 8 + padded(little_endian32(&file[data + 4]));
    if (data + 8 > end)
        return false;
    frame.fragment = {&file[data], end - data};
    frame.complete = 0;
    return true;
}

// libwebp decodes a lossless bitstream into a picture of its own first,
// four bytes a pixel, and a lossy one's alpha into a plane of one byte a
// pixel, through such a picture when the plane is compressed: whole-image
// buffers beside the file and the canvas, counted before they exist.
uint64_t decoder_picture_bytes(const uint8_t* image_chunk, std::size_t size, int32_t width, int32_t height)
{
    const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    if (size >= 4 && std::memcmp(image_chunk, "VP8L", 4) == 0)
        return 4 * pixels;
    if (size >= 4 && std::memcmp(image_chunk, "ALPH", 4) == 0) {
        const bool compressed = size < 9 || (image_chunk[8] & 3) != 0;
        return (compressed ? 5 : 1) * pixels;
    }
    return 0;
}

// The first chunk of a still image's bitstream: the first ALPH, VP8 or
// VP8L chunk.
const uint8_t* still_image_chunk(const std::vector<uint8_t>& file, std::size_t* size)
{
    std::size_t at = 12;
    while (at + 8 <= file.size() && !is_image_chunk(&file[at]))
        at += 8 + padded(little_endian32(&file[at + 4]));
    *size = at < file.size() ? file.size() - at : 0;
    return *size ? &file[at] : nullptr;
}

struct IncrementalDecoder {
    WebPIDecoder* decoder;
    ~IncrementalDecoder() { libwebp().i_delete(decoder); }
};

}  // namespace

// The RIFF header gives the file's size; the file is read up to there and
// no further, growing with what arrives (a size that lies costs only what
// the stream holds). Past its first 64 KiB, which hold the picture's size,
// every step is counted against the memory cap.
void WebpSource::read_file()
{
    file_.resize(12);
    if (in_.read(file_.data(), 12) < 12)
        fail_damaged(ImageFormat::webp, "it ends before the image");
    const uint64_t total = (static_cast<uint64_t>(little_endian32(file_.data() + 4)) + 8 + 1) & ~uint64_t{1};
    std::size_t step = std::size_t{64} << 10;
    while (file_.size() < total) {
        const std::size_t have = file_.size();
        const std::size_t more = static_cast<std::size_t>(std::min<uint64_t>(step, total - have));
        if (have > 12) {
            WebPBitstreamFeatures features{};
            libwebp().get_features_internal(file_.data(), file_.size(), &features, WEBP_DECODER_ABI_VERSION);
            check_image_memory(features.width, features.height, have + more);
            step = std::size_t{1} << 20;
        }
        file_.resize(have + more);
        const std::size_t got = in_.read(file_.data() + have, more);
        if (got < more) {
            file_.resize(have + got);
            cut_ = true;
            break;
        }
    }
}

void WebpSource::start()
{
    read_file();
    WebPBitstreamFeatures features;
    const VP8StatusCode status = libwebp().get_features_internal(file_.data(), file_.size(), &features, WEBP_DECODER_ABI_VERSION);
    if (status == VP8_STATUS_NOT_ENOUGH_DATA)
        fail_damaged(ImageFormat::webp, "it ends before the image");
    if (status != VP8_STATUS_OK)
        fail_damaged(ImageFormat::webp, "bad header");
    alpha_ = features.has_alpha;
    samples = 3;

    const WebPData data{file_.data(), file_.size()};
    const Demuxer demux{libwebpdemux().demux_internal(&data, 1, nullptr, WEBP_DEMUX_ABI_VERSION)};
    if (demux.demux) {
        width = static_cast<int32_t>(libwebpdemux().demux_get_i(demux.demux, WEBP_FF_CANVAS_WIDTH));
        height = static_cast<int32_t>(libwebpdemux().demux_get_i(demux.demux, WEBP_FF_CANVAS_HEIGHT));
        WebPChunkIterator exif;
        if (settings.auto_orient && libwebpdemux().demux_get_chunk(demux.demux, "EXIF", 1, &exif)) {
            orientation = chunk_orientation(exif.chunk.bytes, exif.chunk.size);
            libwebpdemux().demux_release_chunk_iterator(&exif);
        }
    } else {
        width = features.width;
        height = features.height;
    }
    if (width <= 0 || height <= 0)
        fail_damaged(ImageFormat::webp, "bad header");
    const bool animated = features.has_animation;
    if (animated)
        alpha_ = true;  // frames leave the canvas transparent where they do not cover it
    stride_ = static_cast<std::size_t>(width) * (alpha_ ? 4 : 3);
    const uint64_t canvas = static_cast<uint64_t>(stride_) * static_cast<uint64_t>(height);
    decoder_bytes = file_.size() + canvas;
    check_image_memory(width, height, decoder_bytes);
    if (animated)
        decode_first_frame();
    else
        decode_still();
}

void WebpSource::decode_still()
{
    std::size_t chunk_size = 0;
    const uint8_t* chunk = still_image_chunk(file_, &chunk_size);
    check_image_memory(width, height, decoder_bytes + decoder_picture_bytes(chunk, chunk_size, width, height));
    const std::size_t size = stride_ * static_cast<std::size_t>(height);
    canvas_ = std::make_unique_for_overwrite<uint8_t[]>(size);
    const IncrementalDecoder decoder{
        libwebp().i_new_rgb(alpha_ ? MODE_RGBA : MODE_RGB, canvas_.get(), size, static_cast<int>(stride_))};
    if (!decoder.decoder)
        fail_damaged(ImageFormat::webp, "out of memory");
    const VP8StatusCode status = libwebp().i_update(decoder.decoder, file_.data(), file_.size());
    if (status == VP8_STATUS_OK) {
        rows_decoded_ = height;
        return;
    }
    if (status != VP8_STATUS_SUSPENDED || !cut_)
        fail_damaged(ImageFormat::webp, status == VP8_STATUS_SUSPENDED ? "it ends before the image" : "bad data");
    int last_y = 0;
    if (!libwebp().i_dec_get_rgb(decoder.decoder, &last_y, nullptr, nullptr, nullptr))
        last_y = 0;
    rows_decoded_ = std::clamp(last_y, 0, height);
    warn_cut_short(ImageFormat::webp);
}

// The first frame as the canvas shows it: the canvas cleared to
// transparent, the frame's pixels written at its offset unblended (a first
// frame has nothing beneath it to blend with), as libwebpdemux's animation
// decoder composes it. Decoded incrementally, a frame cut short keeps the
// rows that arrived; a file cut before the frame's data is the bare canvas.
void WebpSource::decode_first_frame()
{
    const WebPData data{file_.data(), file_.size()};
    // A whole file must be a whole animation; only one cut short may stop
    // partway.
    const Demuxer demux{libwebpdemux().demux_internal(&data, cut_, nullptr, WEBP_DEMUX_ABI_VERSION)};
    if (!demux.demux)
        fail_damaged(ImageFormat::webp, "bad animation");
    const std::size_t size = stride_ * static_cast<std::size_t>(height);
    canvas_ = std::make_unique<uint8_t[]>(size);
    rows_decoded_ = height;
    FrameIterator it;
    it.held = libwebpdemux().demux_get_frame(demux.demux, 1, &it.frame);
    if (!it.held && !cut_)
        fail_damaged(ImageFormat::webp, "bad animation");
    if (!it.held && !cut_first_frame(file_, it.frame)) {
        warn_cut_short(ImageFormat::webp);
        return;
    }
    const WebPIterator& frame = it.frame;
    if (frame.x_offset < 0 || frame.y_offset < 0 || frame.width <= 0 || frame.height <= 0 ||
        frame.width > width - frame.x_offset || frame.height > height - frame.y_offset)
        fail_damaged(ImageFormat::webp, "bad animation");
    uint8_t* at = canvas_.get() + static_cast<std::size_t>(frame.y_offset) * stride_ +
                  static_cast<std::size_t>(frame.x_offset) * 4;
    // Up to the frame's last pixel: libwebp refuses a bitstream larger than
    // the frame, so nothing is written outside it.
    const std::size_t frame_size = stride_ * static_cast<std::size_t>(frame.height - 1) +
                                   static_cast<std::size_t>(frame.width) * 4;
    check_image_memory(width, height,
                       decoder_bytes + decoder_picture_bytes(frame.fragment.bytes, frame.fragment.size, frame.width, frame.height));
    const IncrementalDecoder decoder{libwebp().i_new_rgb(MODE_RGBA, at, frame_size, static_cast<int>(stride_))};
    if (!decoder.decoder)
        fail_damaged(ImageFormat::webp, "out of memory");
    const VP8StatusCode status = libwebp().i_update(decoder.decoder, frame.fragment.bytes, frame.fragment.size);
    if (status == VP8_STATUS_OK) {
        if (cut_)
            warn_cut_short(ImageFormat::webp);
        return;
    }
    if (status != VP8_STATUS_SUSPENDED || frame.complete)
        fail_damaged(ImageFormat::webp, "bad animation");
    int last_y = 0;
    if (!libwebp().i_dec_get_rgb(decoder.decoder, &last_y, nullptr, nullptr, nullptr))
        last_y = 0;
    // The frame's rows from the first that did not arrive are transparent,
    // whatever the decoder left in them.
    for (int y = std::clamp(last_y, 0, frame.height); y < frame.height; ++y)
        std::fill_n(at + static_cast<std::size_t>(y) * stride_, static_cast<std::size_t>(frame.width) * 4, uint8_t{0});
    warn_cut_short(ImageFormat::webp);
}

void WebpSource::read_row(JSAMPLE* row)
{
    const int32_t y = next_++;
    const uint8_t bg = background_sample();
    if (y >= rows_decoded_) {
        std::fill_n(row, static_cast<std::size_t>(width) * 3, bg);
        return;
    }
    const uint8_t* from = canvas_.get() + static_cast<std::size_t>(y) * stride_;
    if (!alpha_) {
        std::memcpy(row, from, stride_);
        return;
    }
    for (int32_t x = 0; x < width; ++x, from += 4, row += 3) {
        row[0] = composite(from[0], from[3], bg);
        row[1] = composite(from[1], from[3], bg);
        row[2] = composite(from[2], from[3], bg);
    }
}
