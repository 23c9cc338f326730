#include "input/gif_source.h"

#include <algorithm>
#include <cstring>

#include "input/format_libraries.h"
#include "input/image_format.h"
#include "input/pixel_rules.h"

namespace {

int read_gif(GifFileType* gif, GifByteType* to, int count)
{
    auto& source = *static_cast<GifSource*>(gif->UserData);
    const std::size_t got = source.in_.read(to, static_cast<std::size_t>(count));
    if (got < static_cast<std::size_t>(count))
        source.cut_ = true;
    return static_cast<int>(got);
}

// An interlaced image's rows come in four passes: every 8th row from 0,
// every 8th from 4, every 4th from 2, every 2nd from 1.
constexpr int pass_start[] = {0, 4, 2, 1};
constexpr int pass_step[] = {8, 8, 4, 2};

}  // namespace

GifSource::GifSource(InputStream& in) : in_(in) {}

GifSource::~GifSource()
{
    if (gif_)
        libgif().close_file(gif_, nullptr);
}

void GifSource::failed(int error)
{
    if (cut_)
        fail_damaged(ImageFormat::gif, "it ends before the first image");
    const char* reason = libgif().error_string(error);
    fail_damaged(ImageFormat::gif, reason ? reason : "unknown error");
}

void GifSource::start()
{
    int error = 0;
    gif_ = libgif().open(this, read_gif, &error);
    if (!gif_)
        failed(error);
    // The records up to the first image; a graphic control block ahead of
    // it may name its transparent index.
    for (;;) {
        GifRecordType type;
        if (libgif().get_record_type(gif_, &type) == GIF_ERROR)
            failed(gif_->Error);
        if (type == IMAGE_DESC_RECORD_TYPE)
            break;
        if (type == TERMINATE_RECORD_TYPE)
            fail_damaged(ImageFormat::gif, "no image");
        if (type != EXTENSION_RECORD_TYPE)
            continue;
        int code = 0;
        GifByteType* block = nullptr;
        if (libgif().get_extension(gif_, &code, &block) == GIF_ERROR)
            failed(gif_->Error);
        if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4)
            transparent_ = (block[1] & 1) ? block[4] : -1;
        while (block)
            if (libgif().get_extension_next(gif_, &block) == GIF_ERROR)
                failed(gif_->Error);
    }
    if (libgif().get_image_desc(gif_) == GIF_ERROR)
        failed(gif_->Error);
    const GifImageDesc& image = gif_->Image;
    colours_ = image.ColorMap ? image.ColorMap : gif_->SColorMap;
    if (!colours_)
        fail_damaged(ImageFormat::gif, "no colour table");
    // What each index draws: its colour, the background for the
    // transparent one, black past the table's end (as for a PNG palette).
    const uint8_t bg = background_sample();
    for (int index = 0; index < 256; ++index) {
        uint8_t* c = colour_of_[index];
        if (index == transparent_) {
            c[0] = c[1] = c[2] = bg;
        } else if (index < colours_->ColorCount) {
            c[0] = colours_->Colors[index].Red;
            c[1] = colours_->Colors[index].Green;
            c[2] = colours_->Colors[index].Blue;
        } else {
            c[0] = c[1] = c[2] = 0;
        }
    }
    left_ = image.Left;
    top_ = image.Top;
    image_width_ = image.Width;
    image_height_ = image.Height;
    interlaced_ = image.Interlace;
    // A screen of no size is taken to be the image's own.
    width = gif_->SWidth > 0 ? gif_->SWidth : left_ + image_width_;
    height = gif_->SHeight > 0 ? gif_->SHeight : top_ + image_height_;
    if (width <= 0 || height <= 0)
        fail_damaged(ImageFormat::gif, "no pixels");
    samples = 3;
    line_.resize(static_cast<std::size_t>(std::max(image_width_, 1)));
    const uint64_t whole =
        interlaced_ ? static_cast<uint64_t>(image_width_) * static_cast<uint64_t>(image_height_) : 0;
    check_image_memory(width, height, whole);
    decoder_bytes = whole;
}

bool GifSource::next_line(GifPixelType* line)
{
    if (libgif().get_line(gif_, line, image_width_) == GIF_ERROR) {
        if (!cut_)
            failed(gif_->Error);
        warn_cut_short(ImageFormat::gif);
        stopped_ = true;
        return false;
    }
    ++lines_read_;
    return true;
}

// Rows that never arrive are drawn as background.
void GifSource::read_interlaced()
{
    const std::size_t row = static_cast<std::size_t>(image_width_);
    indices_ = std::make_unique_for_overwrite<GifPixelType[]>(row * static_cast<std::size_t>(image_height_));
    arrived_.assign(static_cast<std::size_t>(image_height_), false);
    for (int pass = 0; pass < 4; ++pass)
        for (int32_t y = pass_start[pass]; y < image_height_; y += pass_step[pass]) {
            if (!next_line(indices_.get() + static_cast<std::size_t>(y) * row))
                return;
            arrived_[static_cast<std::size_t>(y)] = true;
        }
}

void GifSource::read_row(JSAMPLE* row)
{
    const int32_t y = next_++;
    const uint8_t bg = background_sample();
    const auto screen = static_cast<std::size_t>(width) * 3;
    const int32_t image_y = y - top_;
    if (image_y < 0 || image_y >= image_height_ || image_width_ <= 0) {
        std::fill_n(row, screen, bg);
        return;
    }
    const GifPixelType* line = nullptr;
    if (interlaced_) {
        if (!indices_)
            read_interlaced();
        if (!arrived_[static_cast<std::size_t>(image_y)]) {
            std::fill_n(row, screen, bg);
            return;
        }
        line = indices_.get() + static_cast<std::size_t>(image_y) * static_cast<std::size_t>(image_width_);
    } else {
        if (stopped_ || !next_line(line_.data())) {
            std::fill_n(row, screen, bg);
            return;
        }
        line = line_.data();
    }
    // The image covers the row's bytes [first, last); the rest is
    // background.
    const int32_t begin = std::max(0, -left_);
    const int32_t end = std::min(image_width_, width - left_);
    if (begin >= end) {
        std::fill_n(row, screen, bg);
        return;
    }
    const auto first = static_cast<std::size_t>(left_ + begin) * 3;
    const auto last = static_cast<std::size_t>(left_ + end) * 3;
    std::fill_n(row, first, bg);
    std::fill_n(row + last, screen - last, bg);
    // Each pixel stores four bytes: its three samples and one that the next
    // pixel's store overwrites, as pixels go left to right (four to a step,
    // in order); the last pixel stores its three alone, so nothing past it
    // is written. Every pixel's three bytes are written last by its own
    // store, so the row is the same as with three-byte copies.
    JSAMPLE* to = row + first;
    int32_t x = begin;
    for (; x < end - 4; x += 4, to += 12) {
        std::memcpy(to, colour_of_[line[x]], 4);
        std::memcpy(to + 3, colour_of_[line[x + 1]], 4);
        std::memcpy(to + 6, colour_of_[line[x + 2]], 4);
        std::memcpy(to + 9, colour_of_[line[x + 3]], 4);
    }
    for (; x < end - 1; ++x, to += 3)
        std::memcpy(to, colour_of_[line[x]], 4);
    std::memcpy(to, colour_of_[line[end - 1]], 3);
}

bool GifSource::skip_records()
{
    for (;;) {
        GifRecordType type;
        if (libgif().get_record_type(gif_, &type) == GIF_ERROR)
            return false;
        if (type == TERMINATE_RECORD_TYPE)
            return true;
        GifByteType* block = nullptr;
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            if (libgif().get_extension(gif_, &code, &block) == GIF_ERROR)
                return false;
            while (block)
                if (libgif().get_extension_next(gif_, &block) == GIF_ERROR)
                    return false;
        } else if (type == IMAGE_DESC_RECORD_TYPE) {
            int code_size = 0;
            if (libgif().get_image_desc(gif_) == GIF_ERROR || libgif().get_code(gif_, &code_size, &block) == GIF_ERROR)
                return false;
            while (block)
                if (libgif().get_code_next(gif_, &block) == GIF_ERROR)
                    return false;
        }
    }
}

void GifSource::finish()
{
    if (interlaced_ && !indices_)
        read_interlaced();
    while (!stopped_ && lines_read_ < image_height_)
        next_line(line_.data());
    if (stopped_ || skip_records())
        return;
    if (!cut_)
        failed(gif_->Error);
    warn_cut_short(ImageFormat::gif);
}
