#include "input/png_source.h"

#include <algorithm>
#include <cstring>

#include "config/settings.h"
#include "input/exif_orientation.h"
#include "input/format_libraries.h"
#include "input/image_format.h"
#include "input/oriented_rows.h"
#include "input/pixel_rules.h"

// libpng reports errors by longjmp to the setjmp of the call that failed:
// each call into it sits in a function of its own whose frame holds nothing
// with a destructor.

namespace {

// What png_jmpbuf() stands for.
std::jmp_buf& jump_buffer(png_structp png)
{
    return *libpng().set_longjmp_fn(png, longjmp, sizeof(std::jmp_buf));
}

PngSource& source_of(png_structp png)
{
    return *static_cast<PngSource*>(libpng().get_io_ptr(png));
}

void read_data(png_structp png, png_bytep to, std::size_t count)
{
    PngSource& source = source_of(png);
    // Once the last row is out, libpng would inflate the rest of the image
    // data only to check that it ends: that can be made to take any time,
    // so it is not handed over (the row itself is complete by then).
    if (source.rows_started_ &&
        (libpng().get_current_pass_number(png) >= 7 ||
         (!source.interlaced() && libpng().get_current_row_number(png) >= static_cast<png_uint_32>(source.height)))) {
        source.rows_done_ = true;
        libpng().error(png, "rows done");
    }
    const std::size_t got = source.in_.read(to, count);
    source.chunks_.track(to, got);
    if (got < count) {
        source.cut_ = true;
        libpng().error(png, "cut short");
    }
    // libpng inflates none of a block of image data that does not arrive
    // whole. So when the stream ends inside the chunk being read, the next
    // block is made what has arrived: the rows in it are given before the
    // cut is found. (Looking ahead within the chunk waits for nothing that
    // would not be waited for anyway.)
    const uint64_t in_chunk = source.chunks_.chunk_end - source.chunks_.position;
    if (in_chunk > 0) {
        const auto wanted = static_cast<std::size_t>(std::min<uint64_t>(in_chunk, InputStream::block_size));
        const std::size_t there = source.in_.peek(wanted);
        if (there < wanted)
            libpng().set_compression_buffer_size(png, std::max<std::size_t>(there, 1));
    }
}

void on_error(png_structp png, png_const_charp message)
{
    auto* reason = static_cast<std::string*>(libpng().get_error_ptr(png));
    if (reason->empty())
        *reason = message;
    libpng().long_jump(png, 1);
}

// Warnings are about chunks that do not change the pixels (a bad
// checksum of an ancillary chunk, which is then dropped, say).
void on_warning(png_structp, png_const_charp) {}

// Chunks that never change the pixels grix shows: text and colour profiles
// are skipped unread, never decompressed; the colour-management ones are
// ignored anyway. eXIf is read only for --auto-orient.
constexpr png_byte skipped_chunks[] = {
    'i', 'C', 'C', 'P', '\0', 'i', 'T', 'X', 't', '\0', 't', 'E', 'X', 't', '\0', 'z', 'T', 'X', 't', '\0',
    's', 'P', 'L', 'T', '\0', 'h', 'I', 'S', 'T', '\0', 't', 'I', 'M', 'E', '\0', 'p', 'H', 'Y', 's', '\0',
    's', 'B', 'I', 'T', '\0', 'g', 'A', 'M', 'A', '\0', 'c', 'H', 'R', 'M', '\0', 's', 'R', 'G', 'B', '\0',
    'b', 'K', 'G', 'D', '\0', 'o', 'F', 'F', 's', '\0', 'p', 'C', 'A', 'L', '\0', 's', 'C', 'A', 'L', '\0',
};
constexpr png_byte exif_chunk[] = {'e', 'X', 'I', 'f', '\0'};

bool read_header(png_structp png, png_infop info)
{
    if (setjmp(jump_buffer(png)))
        return false;
    libpng().set_user_limits(png, max_png_side, max_png_side);
    libpng().set_chunk_cache_max(png, 128);
    libpng().set_chunk_malloc_max(png, std::size_t{8} << 20);
    // Image data in blocks no larger than the stream's, so that read_data
    // sees where the stream ends before libpng asks for a block past it.
    libpng().set_compression_buffer_size(png, InputStream::block_size);
    libpng().set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, skipped_chunks, sizeof skipped_chunks / 5);
    if (!settings.auto_orient)
        libpng().set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, exif_chunk, 1);
    // Chunks no one knows are skipped too.
    libpng().set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    libpng().read_info(png, info);
    // Palette to RGB, gray below 8 bits to 8 (v x 255 / M, exactly), and a
    // tRNS chunk to an alpha channel (its colour compared at the stored
    // depth). Sixteen-bit samples stay as they are: grix's rule scales them.
    libpng().set_expand(png);
    return true;
}

int update_info(png_structp png, png_infop info, int* passes)
{
    if (setjmp(jump_buffer(png)))
        return false;
    *passes = libpng().get_interlace_type(png, info) == PNG_INTERLACE_NONE ? 1 : libpng().set_interlace_handling(png);
    libpng().read_update_info(png, info);
    return true;
}

bool read_one_row(png_structp png, unsigned char* to)
{
    if (setjmp(jump_buffer(png)))
        return false;
    libpng().read_row(png, to, nullptr);
    return true;
}

}  // namespace

PngSource::PngSource(InputStream& in) : in_(in)
{
    png_ = libpng().create_read_struct(PNG_LIBPNG_VER_STRING, &reason_, on_error, on_warning);
    if (png_)
        info_ = libpng().create_info_struct(png_);
    if (!png_ || !info_)
        fail_damaged(ImageFormat::png, "out of memory");
    libpng().set_read_fn(png_, this, read_data);
}

PngSource::~PngSource()
{
    libpng().destroy_read_struct(&png_, &info_, nullptr);
}

void PngSource::failed()
{
    if (cut_)
        fail_damaged(ImageFormat::png, "it ends before the image data");
    fail_damaged(ImageFormat::png, reason_.c_str());
}

void PngSource::start()
{
    if (!read_header(png_, info_) || !update_info(png_, info_, &passes_))
        failed();
    width = static_cast<int32_t>(libpng().get_image_width(png_, info_));
    height = static_cast<int32_t>(libpng().get_image_height(png_, info_));
    channels_ = libpng().get_channels(png_, info_);
    wide_ = libpng().get_bit_depth(png_, info_) == 16;
    alpha_ = channels_ == 2 || channels_ == 4;
    samples = channels_ <= 2 ? 1 : 3;
    row_bytes_ = libpng().get_rowbytes(png_, info_);

    png_bytep exif = nullptr;
    png_uint_32 exif_size = 0;
    if (settings.auto_orient && libpng().get_eXIf_1(png_, info_, &exif_size, &exif) && exif) {
        // The chunk holds what a JPEG's APP1 block holds after its name.
        std::vector<unsigned char> block{'E', 'x', 'i', 'f', 0, 0};
        block.insert(block.end(), exif, exif + exif_size);
        orientation = exif_orientation(block.data(), block.size());
    }
    const uint64_t whole = passes_ > 1 ? static_cast<uint64_t>(row_bytes_) * static_cast<uint64_t>(height) : 0;
    check_image_memory(width, height, whole);
    decoder_bytes = whole;
    raw_.resize(row_bytes_);
    rows_started_ = true;
}

bool PngSource::read_next_row(unsigned char* to)
{
    if (read_one_row(png_, to) || rows_done_)
        return true;
    if (!cut_)
        failed();
    warn_cut_short(ImageFormat::png);
    return false;
}

// Every pass writes its pixels into the rows of the whole image; those a
// file cut short lacks stay the background (alpha 0, or the background
// colour itself).
bool PngSource::read_whole_image()
{
    const std::size_t size = row_bytes_ * static_cast<std::size_t>(height);
    image_ = std::make_unique_for_overwrite<unsigned char[]>(size);
    std::memset(image_.get(), alpha_ ? 0 : background_sample(), size);
    for (int pass = 0; pass < passes_; ++pass)
        for (int32_t y = 0; y < height; ++y)
            if (!read_next_row(image_.get() + static_cast<std::size_t>(y) * row_bytes_))
                return false;
    return true;
}

void PngSource::to_samples(const unsigned char* from, JSAMPLE* to) const
{
    const auto count = static_cast<std::size_t>(width);
    if (!wide_ && !alpha_) {
        std::memcpy(to, from, count * static_cast<std::size_t>(channels_));
        return;
    }
    const int colours = alpha_ ? channels_ - 1 : channels_;
    const uint8_t bg = background_sample();
    for (std::size_t x = 0; x < count; ++x) {
        uint8_t v[4];
        for (int c = 0; c < channels_; ++c)
            v[c] = wide_ ? scale_sample(static_cast<uint32_t>(from[2 * c] << 8 | from[2 * c + 1]), 65535) : from[c];
        from += wide_ ? 2 * channels_ : channels_;
        for (int c = 0; c < colours; ++c)
            *to++ = alpha_ ? composite(v[c], v[colours], bg) : v[c];
    }
}

void PngSource::read_row(JSAMPLE* row)
{
    const int32_t y = next_++;
    if (passes_ > 1) {
        if (!image_ && !read_whole_image())
            stopped_ = true;  // what arrived is in the image
        to_samples(image_.get() + static_cast<std::size_t>(y) * row_bytes_, row);
        return;
    }
    if (!stopped_ && !read_next_row(raw_.data()))
        stopped_ = true;
    if (stopped_)
        std::fill_n(row, static_cast<std::size_t>(width) * samples, background_sample());
    else
        to_samples(raw_.data(), row);
}

// Only the eight bytes of each chunk's header (length and name) are looked
// at; the bytes before the next header are passed over a run at a time.
// This is the same as taking the bytes one by one, each at position p:
// p < chunk_end: nothing (the signature's bytes among them, as chunk_end
// starts at 8 and only grows); chunk_end <= p < chunk_end + 8: the header's
// byte p - chunk_end, and at its last byte chunk_end moves on; anything
// else: nothing. A run of bytes below chunk_end changes nothing, chunk_end
// included, so it can be passed over whole.
void PngChunks::track(const unsigned char* bytes, std::size_t count)
{
    std::size_t i = 0;
    while (i < count) {
        if (position < chunk_end) {
            const auto run = static_cast<std::size_t>(std::min<uint64_t>(chunk_end - position, count - i));
            i += run;
            position += run;
            continue;
        }
        if (position < chunk_end + 8) {
            header[position - chunk_end] = bytes[i];
            if (position == chunk_end + 7)
                chunk_end += 12 + (uint64_t{header[0]} << 24 | header[1] << 16 | header[2] << 8 | header[3]);
        }
        ++i;
        ++position;
    }
}

// The chunks after the last row are passed over unread, to the end chunk:
// nothing in them changes the picture.
void PngSource::finish()
{
    if (stopped_)
        return;
    unsigned char skip[4096];
    for (;;) {
        while (chunks_.position < chunks_.chunk_end) {
            const auto count = static_cast<std::size_t>(std::min<uint64_t>(sizeof skip, chunks_.chunk_end - chunks_.position));
            const std::size_t got = in_.read(skip, count);
            chunks_.position += got;
            if (got < count) {
                warn_cut_short(ImageFormat::png);
                return;
            }
        }
        if (ended_)
            return;
        const std::size_t got = in_.read(chunks_.header, 8);
        chunks_.track(chunks_.header, got);
        if (got < 8) {
            warn_cut_short(ImageFormat::png);
            return;
        }
        ended_ = std::memcmp(chunks_.header + 4, "IEND", 4) == 0;
    }
}
