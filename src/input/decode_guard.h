// What keeps one decompression bounded: a source that hands the decoder
// whatever has arrived and stops reading input that leads nowhere, a limit
// on scans, and a cap on libjpeg's whole-image buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>

#include <jpeglib.h>

#include "input/stream_rest.h"

// Scans beyond this many end the decoding (see decode_guard.cpp for why).
inline constexpr int max_scans = 500;
// Input read while the decoder makes no progress at all, beyond which the
// stream counts as ended.
inline constexpr std::size_t max_unused_input = std::size_t{64} << 20;
// Pixels decoded from nothing, once an image's data has ended, beyond which
// the decoding stops (see decode_guard.cpp for why).
inline constexpr uint64_t max_fill_pixels = uint64_t{64} << 20;
// The whole-image buffers libjpeg may take unless told otherwise.
inline constexpr int64_t default_max_memory_mib = 1024;

struct DecodeGuard {
    jpeg_source_mgr source{};
    jpeg_progress_mgr progress{};
    std::FILE* file = nullptr;
    int fd = -1;  // read directly when there is one: stdio would wait for whole buffers
    bool start_of_file = true;
    bool at_end = false;     // read() has reported the end or an error
    bool cut = false;        // the stream is taken as ended after max_unused_input
    std::size_t unused = 0;  // bytes handed over since the decoder last progressed
    // The current 4096-byte block of the stream: `have` bytes read, the
    // first `given` of them handed to the decoder; `before` is the last
    // byte of the block ahead.
    JOCTET buffer[4096];
    std::size_t have = 0;
    std::size_t given = 0;
    JOCTET before = 0;
    StreamRest* rest = nullptr;  // the stream's bytes past the previous image, if it keeps them
    // The output row at which the data of a one-scan image was found to
    // have ended; -1 while it has not.
    int64_t data_end_row = -1;
};

// The offset just past the first FF D9 (the end-of-image marker) that
// ends in [from, to) of the block, 0 if none does. `before` is the byte
// ahead of the block.
std::size_t past_end_marker(const JOCTET* block, std::size_t from, std::size_t to, JOCTET before);

// Makes `guard` the source and progress monitor of `cinfo`, reading `in`
// after the bytes in `rest`, if given; finishing the decompression leaves
// there what was read past the image's end. The guard must outlive the
// decompression.
void guard_decoder(j_decompress_ptr cinfo, DecodeGuard& guard, std::FILE* in, StreamRest* rest = nullptr);

// Bytes of libjpeg's whole-image buffers for the image whose header was
// just read; 0 when it decodes row by row without one.
uint64_t whole_image_bytes(j_decompress_ptr cinfo);

// The cap of this run: --max-memory= first, then JPEGMEM, then the default.
struct MemoryCap {
    std::optional<uint64_t> bytes;  // nullopt: no limit
    bool from_jpegmem = false;
};
MemoryCap memory_cap();

// JPEGMEM's limit in whole MiB, rounded up (0: none): a count of thousands
// of bytes, or of millions with an m or M after it. nullopt for any other
// text, a negative count, or one beyond the largest --max-memory=.
std::optional<int64_t> jpegmem_limit_mib(const char* text);

// Ends the process with status 1 when the image would need more than the
// cap: libjpeg's whole-image buffers and `other_bytes` besides (a decoded
// image held whole, rows, the grid, the picture's buffers). Called after
// the header, before the whole-image buffers exist, and again once the
// output size is known, before anything of that size exists.
void check_memory(j_decompress_ptr cinfo, uint64_t other_bytes = 0);

// a + b, or the largest uint64_t when the sum does not fit.
inline uint64_t add_bytes(uint64_t a, uint64_t b)
{
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}
