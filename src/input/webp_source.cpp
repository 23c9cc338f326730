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

struct AnimationDecoder {
    WebPAnimDecoder* decoder;
    ~AnimationDecoder() { libwebpdemux().anim_decoder_delete(decoder); }
};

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
    // An animation's decoder keeps a canvas of its own besides the one it
    // hands over.
    decoder_bytes = file_.size() + canvas * (animated ? 2 : 1);
    check_image_memory(width, height, decoder_bytes);
    if (animated)
        decode_first_frame();
    else
        decode_still();
}

void WebpSource::decode_still()
{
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

void WebpSource::decode_first_frame()
{
    WebPAnimDecoderOptions options;
    libwebpdemux().anim_decoder_options_init_internal(&options, WEBP_DEMUX_ABI_VERSION);
    options.color_mode = MODE_RGBA;
    options.use_threads = 0;
    const WebPData data{file_.data(), file_.size()};
    const AnimationDecoder decoder{libwebpdemux().anim_decoder_new_internal(&data, &options, WEBP_DEMUX_ABI_VERSION)};
    uint8_t* frame = nullptr;
    int timestamp = 0;
    if (!decoder.decoder || !libwebpdemux().anim_decoder_get_next(decoder.decoder, &frame, &timestamp)) {
        if (!cut_)
            fail_damaged(ImageFormat::webp, "bad animation");
        warn_cut_short(ImageFormat::webp);
        return;  // nothing of the first frame: all background
    }
    canvas_ = std::make_unique_for_overwrite<uint8_t[]>(stride_ * static_cast<std::size_t>(height));
    std::memcpy(canvas_.get(), frame, stride_ * static_cast<std::size_t>(height));
    rows_decoded_ = height;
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
