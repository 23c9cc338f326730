#include "input/decode_guard.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <jerror.h>
#include <unistd.h>

#include "config/messages.h"
#include "config/settings.h"
#include "input/input_stream.h"

// Why 64 Mi pixels of fill: once the entropy decoder has met the end of
// the data (the stream's end, or any marker but a restart), libjpeg goes on
// producing the frame's remaining rows from nothing, at a cost that follows
// the size the header claims: 43 s for an arithmetic-coded 65500 x 65500
// file of under 1 KB. The bound lets a cut-short photograph of any size up
// to 64 MP (8000 x 8000 and more) keep its picture and warning, and
// larger ones whose cut leaves fewer rows than that, while the worst fill
// (arithmetic-coded colour) stays well under a second. Images of several
// scans are decoded whole before their first row, from a buffer the memory
// cap already bounds, so their fill is not counted.
//
// Why 500 scans: libjpeg's own progressive script writes 10 scans for a
// colour image and 6 for a gray one, and scripts tuned for size stay in the
// tens. Every scan is one more pass over all the image's coefficients, so
// the limit is also what bounds the time a file of tiny scans can cost.

namespace {

// grix's own decoder errors, after libjpeg's codes.
enum : int {
    first_guard_message = 1000,
    too_many_scans_message = first_guard_message,
    image_memory_message,
    jpegmem_memory_message,
    data_ended_message,
    last_guard_message = data_ended_message,
};
const char* const guard_messages[] = {msg::too_many_scans, msg::image_memory, msg::jpegmem_memory, msg::data_ended};

int clamped(uint64_t value)
{
    return value > static_cast<uint64_t>(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max()
                                                                          : static_cast<int>(value);
}

DecodeGuard& guard_of(j_decompress_ptr cinfo)
{
    return *static_cast<DecodeGuard*>(cinfo->client_data);
}

void init_source(j_decompress_ptr cinfo)
{
    guard_of(cinfo).start_of_file = true;
}

}  // namespace

std::size_t past_end_marker(const JOCTET* block, std::size_t from, std::size_t to, JOCTET before)
{
    if (from >= to)
        return 0;
    if ((from > 0 ? block[from - 1] : before) == 0xFF && block[from] == JPEG_EOI)
        return from + 1;
    // Every other candidate has its FF in from .. to - 2; memchr finds FFs
    // far faster than a byte loop, and entropy-coded data has few.
    const JOCTET* const last = block + to - 1;
    for (const JOCTET* p = block + from; p < last; ++p) {
        p = static_cast<const JOCTET*>(std::memchr(p, 0xFF, static_cast<std::size_t>(last - p)));
        if (p == nullptr)
            return 0;
        if (p[1] == JPEG_EOI)
            return static_cast<std::size_t>(p - block) + 2;
    }
    return 0;
}

namespace {

// libjpeg's stdio source hands the decoder the stream in blocks of 4096
// bytes, each read whole, so a pipe that pauses mid-block stalls it even
// when the image's last byte has arrived. This one hands over the same
// blocks, split after every FF D9 and never waiting for bytes past one.
// Chunks are cut where the bytes say, never where reads happen to end, so
// a pipe decodes exactly like a file; and the decoder sees the old block
// boundaries throughout the entropy-coded data (where FF D9 can only be
// the image's end), the one place where its results could depend on how
// the input is cut.
boolean fill_input_buffer(j_decompress_ptr cinfo)
{
    DecodeGuard& guard = guard_of(cinfo);
    constexpr std::size_t block = sizeof guard.buffer;
    if (guard.given == block) {
        guard.before = guard.buffer[block - 1];
        guard.given = guard.have = 0;
    }
    std::size_t n = 0;
    while (!guard.cut) {
        if (const std::size_t end = past_end_marker(guard.buffer, guard.given, guard.have, guard.before)) {
            n = end - guard.given;
            break;
        }
        if (guard.have == block || guard.at_end) {
            n = guard.have - guard.given;
            break;
        }
        ssize_t got;
        if (guard.fd < 0)  // a stream without a descriptor, in memory, say
            got = static_cast<ssize_t>(std::fread(guard.buffer + guard.have, 1, block - guard.have, guard.file));
        else
            while ((got = read(guard.fd, guard.buffer + guard.have, block - guard.have)) < 0 &&
                   (errno == EINTR || ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_for_input(guard.fd)))) {
            }
        if (got <= 0)
            guard.at_end = true;  // end of stream or an error, as for fread
        else
            guard.have += static_cast<std::size_t>(got);
    }
    if (n > 0) {
        guard.unused += n;
        // Endless input after the last useful byte (a stream of zeros, say)
        // would keep the marker search reading forever.
        if (guard.unused > max_unused_input) {
            guard.cut = true;
            std::fprintf(stderr, msg::input_without_end, max_unused_input >> 20);
            n = 0;
        }
    }
    if (n == 0) {
        if (guard.start_of_file)
            ERREXIT(cinfo, JERR_INPUT_EMPTY);
        if (!guard.cut)
            WARNMS(cinfo, JWRN_JPEG_EOF);
        static const JOCTET end_of_image[] = {0xFF, JPEG_EOI};
        guard.source.next_input_byte = end_of_image;
        guard.source.bytes_in_buffer = sizeof end_of_image;
        return TRUE;
    }
    guard.source.next_input_byte = guard.buffer + guard.given;
    guard.source.bytes_in_buffer = n;
    guard.given += n;
    guard.start_of_file = false;
    return TRUE;
}

void skip_input_data(j_decompress_ptr cinfo, long count)
{
    jpeg_source_mgr& source = guard_of(cinfo).source;
    if (count <= 0)
        return;
    while (count > static_cast<long>(source.bytes_in_buffer)) {
        count -= static_cast<long>(source.bytes_in_buffer);
        fill_input_buffer(cinfo);
    }
    source.next_input_byte += count;
    source.bytes_in_buffer -= static_cast<std::size_t>(count);
}

// libjpeg calls this once the image's end marker is read, which always ends
// a chunk: what the block holds after the chunks handed over is the start
// of the stream's next image.
void term_source(j_decompress_ptr cinfo)
{
    DecodeGuard& guard = guard_of(cinfo);
    if (!guard.rest)
        return;
    const jpeg_source_mgr& source = guard.source;
    const JOCTET* from = guard.buffer + guard.given;
    if (source.bytes_in_buffer > 0 && source.next_input_byte >= guard.buffer && source.next_input_byte < from)
        from = source.next_input_byte;
    guard.rest->assign(from, static_cast<const JOCTET*>(guard.buffer + guard.have));
}

bool one_scan(j_decompress_ptr cinfo)
{
    return !cinfo->progressive_mode && cinfo->comps_in_scan >= cinfo->num_components;
}

// Rows of a one-scan image decoded after its data ended, counted in the
// image's own pixels (a scaled decoding costs the decoder nearly as much):
// at most max_fill_pixels of them are decoded.
void count_fill(j_decompress_ptr cinfo, DecodeGuard& guard)
{
    if (cinfo->output_height == 0 || cinfo->output_scanline >= cinfo->output_height || !one_scan(cinfo))
        return;
    const int marker = cinfo->unread_marker;
    if (guard.data_end_row < 0) {
        if (marker == 0 || (marker >= JPEG_RST0 && marker <= JPEG_RST0 + 7))
            return;
        guard.data_end_row = cinfo->output_scanline;
    }
    // Called before each row: the one about to be decoded counts.
    const uint64_t rows = cinfo->output_scanline + 1 - static_cast<uint64_t>(guard.data_end_row);
    const uint64_t pixels = rows * cinfo->image_width * cinfo->image_height / cinfo->output_height;
    if (pixels > max_fill_pixels)
        ERREXIT3(cinfo, data_ended_message, static_cast<int>(guard.data_end_row),
                 static_cast<int>(cinfo->output_height), static_cast<int>(max_fill_pixels >> 20));
}

// libjpeg calls this before every row or marker segment it takes in, and
// before every row it puts out.
void on_progress(j_common_ptr common)
{
    const auto cinfo = reinterpret_cast<j_decompress_ptr>(common);
    DecodeGuard& guard = guard_of(cinfo);
    guard.unused = 0;
    if (cinfo->input_scan_number > max_scans)
        ERREXIT1(cinfo, too_many_scans_message, max_scans);
    count_fill(cinfo, guard);
}

uint64_t round_up(uint64_t value, uint64_t step)
{
    return (value + step - 1) / step * step;
}

}  // namespace

void guard_decoder(j_decompress_ptr cinfo, DecodeGuard& guard, std::FILE* in, StreamRest* rest)
{
    guard.file = in;
    guard.fd = fileno(in);
    // The rest starts the first block, so the blocks, and with them the
    // chunks, fall where they would for a file that starts with it.
    guard.rest = rest;
    if (rest) {
        guard.have = std::min(rest->size(), sizeof guard.buffer);
        std::copy_n(rest->begin(), guard.have, guard.buffer);
        rest->erase(rest->begin(), rest->begin() + static_cast<std::ptrdiff_t>(guard.have));
    }
    guard.source.init_source = init_source;
    guard.source.fill_input_buffer = fill_input_buffer;
    guard.source.skip_input_data = skip_input_data;
    guard.source.resync_to_restart = jpeg_resync_to_restart;
    guard.source.term_source = term_source;
    guard.progress.progress_monitor = on_progress;
    cinfo->err->addon_message_table = guard_messages;
    cinfo->err->first_addon_message = first_guard_message;
    cinfo->err->last_addon_message = last_guard_message;
    cinfo->client_data = &guard;
    cinfo->src = &guard.source;
    cinfo->progress = &guard.progress;
}

// A file with more than one scan is decoded into a buffer of all its
// coefficients first, a block of 64 for every 8x8 pixels of every
// component, padded to whole MCUs.
uint64_t whole_image_bytes(j_decompress_ptr cinfo)
{
    if (!cinfo->progressive_mode && cinfo->comps_in_scan >= cinfo->num_components)
        return 0;
    uint64_t bytes = 0;
    for (int ci = 0; ci < cinfo->num_components; ++ci) {
        const jpeg_component_info& c = cinfo->comp_info[ci];
        bytes += round_up(c.width_in_blocks, static_cast<uint64_t>(c.h_samp_factor)) *
                 round_up(c.height_in_blocks, static_cast<uint64_t>(c.v_samp_factor)) * sizeof(JBLOCK);
    }
    return bytes;
}

std::optional<int64_t> jpegmem_limit_mib(const char* text)
{
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    constexpr int64_t most_mib = std::numeric_limits<int32_t>::max();
    constexpr int64_t most_bytes = most_mib << 20;
    int64_t count = 0;
    const char* digits = p;
    for (; *p >= '0' && *p <= '9'; ++p) {
        count = count * 10 + (*p - '0');
        if (count > most_bytes)
            return std::nullopt;
    }
    if (p == digits)
        return std::nullopt;
    int64_t unit = 1000;
    if (*p == 'm' || *p == 'M') {
        unit = 1000 * 1000;
        ++p;
    }
    if (*p != '\0' || count > most_bytes / unit)
        return std::nullopt;
    // Rounded up: a limit of less than 1 MiB is still a limit, not none.
    const int64_t mib = (count * unit + (int64_t{1} << 20) - 1) >> 20;
    if (mib > most_mib)
        return std::nullopt;
    return mib;
}

MemoryCap memory_cap()
{
    const auto of_mib = [](int64_t mib) {
        return mib == 0 ? std::nullopt : std::optional(static_cast<uint64_t>(mib) << 20);
    };
    if (settings.max_memory_mib >= 0)
        return {of_mib(settings.max_memory_mib), false};
    if (const char* jpegmem = std::getenv("JPEGMEM")) {
        if (const std::optional<int64_t> mib = jpegmem_limit_mib(jpegmem))
            return {of_mib(*mib), true};
        static bool warned = false;
        if (!warned)
            std::fprintf(stderr, msg::jpegmem_ignored, jpegmem, static_cast<int>(default_max_memory_mib));
        warned = true;
    }
    return {of_mib(default_max_memory_mib), false};
}

void check_memory(j_decompress_ptr cinfo, uint64_t other_bytes)
{
    const uint64_t needed = add_bytes(whole_image_bytes(cinfo), other_bytes);
    const MemoryCap cap = memory_cap();
    if (cap.bytes && needed > *cap.bytes) {
        constexpr uint64_t mib = uint64_t{1} << 20;
        ERREXIT4(cinfo, cap.from_jpegmem ? jpegmem_memory_message : image_memory_message,
                 static_cast<int>(cinfo->image_width), static_cast<int>(cinfo->image_height),
                 clamped((needed + mib - 1) / mib), clamped(*cap.bytes / mib));
    }
    // The check above is the one gate: libjpeg's own accounting, which
    // counts more than the buffers, would fail near the cap with a message
    // about backing store that tells a user nothing.
    cinfo->mem->max_memory_to_use = 0;
}
