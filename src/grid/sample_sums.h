// The sums of each colour channel's samples over a cell of one row: the
// integer sums that the packed lanes, the colour levels and the linear
// brightness start from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstdio>  // jpeglib.h needs FILE
#include <jpeglib.h>

struct SampleSums {
    uint32_t red = 0, green = 0, blue = 0;
};

// The pixels p, p + 3, ..., last of a row of three samples per pixel, one
// after another. Integer sums below 2^32 (a row has fewer than 2^16
// pixels), so every order of the adds gives these.
inline SampleSums plain_sample_sums(const JSAMPLE* p, const JSAMPLE* last)
{
    SampleSums sums;
    for (; p <= last; p += 3) {
        sums.red += p[0];
        sums.green += p[1];
        sums.blue += p[2];
    }
    return sums;
}

#if defined(__SSE2__)
namespace sample_sums_detail {

// Sixteen pixels are 48 bytes, and byte k of them is sample k % 3 of its
// pixel: `channel` picks each channel's bytes from the three 16-byte blocks
// (every byte position holds that channel in exactly one of them), and
// `first[c][b]` keeps, of those picked bytes, the ones of the first b bytes.
struct SampleMasks {
    alignas(16) uint8_t channel[3][48];
    alignas(16) uint8_t first[3][49][16];
    constexpr SampleMasks() : channel{}, first{}
    {
        for (int k = 0; k < 48; ++k) {
            channel[k % 3][k] = 0xff;
            for (int b = k + 1; b <= 48; ++b)
                first[k % 3][b][k % 16] = 0xff;
        }
    }
};
inline constexpr SampleMasks sample_masks;

struct ChannelBytes {
    __m128i c[3];
};

inline ChannelBytes channel_bytes(const JSAMPLE* at)
{
    ChannelBytes bytes;
    const auto* block = reinterpret_cast<const __m128i*>(at);
    const __m128i b0 = _mm_loadu_si128(block), b1 = _mm_loadu_si128(block + 1), b2 = _mm_loadu_si128(block + 2);
    for (int c = 0; c < 3; ++c) {
        const auto* m = reinterpret_cast<const __m128i*>(sample_masks.channel[c]);
        bytes.c[c] = _mm_or_si128(_mm_or_si128(_mm_and_si128(b0, _mm_load_si128(m)), _mm_and_si128(b1, _mm_load_si128(m + 1))),
                                  _mm_and_si128(b2, _mm_load_si128(m + 2)));
    }
    return bytes;
}

inline uint32_t lane_total(__m128i v)
{
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_add_epi64(v, _mm_unpackhi_epi64(v, v))));
}

}  // namespace sample_sums_detail
#endif

// plain_sample_sums of a row whose last pixel ends at `end`. A cell of up
// to 16 pixels is one block masked to them. A wider one goes in 16-pixel
// blocks up to `last`, the last block masked to the pixels it has, and
// `last` on its own: it is often the one pixel past a whole number of
// blocks, as cells share their last pixel with the next one.
inline SampleSums sample_sums(const JSAMPLE* p, const JSAMPLE* last, const JSAMPLE* end)
{
#if defined(__SSE2__)
    using namespace sample_sums_detail;
    const __m128i zero = _mm_setzero_si128();
    __m128i total[3] = {zero, zero, zero};
    // The samples among the first `bytes` bytes of the block at `at`.
    const auto add_first = [&](const JSAMPLE* at, std::ptrdiff_t bytes) {
        // A block that would read past the row's last pixel is copied,
        // zeros after it.
        alignas(16) JSAMPLE tail[48];
        if (end - at < 48) [[unlikely]] {
            std::memset(tail, 0, sizeof tail);
            std::memcpy(tail, at, static_cast<std::size_t>(end - at));
            at = tail;
        }
        const ChannelBytes channels = channel_bytes(at);
        for (int c = 0; c < 3; ++c) {
            const auto* first = reinterpret_cast<const __m128i*>(sample_masks.first[c][bytes]);
            total[c] = _mm_add_epi64(total[c], _mm_sad_epu8(_mm_and_si128(channels.c[c], _mm_load_si128(first)), zero));
        }
    };
    if (last + 3 - p <= 48) {
        add_first(p, last + 3 - p);
        return {lane_total(total[0]), lane_total(total[1]), lane_total(total[2])};
    }
    for (; last - p >= 48; p += 48) {
        const ChannelBytes channels = channel_bytes(p);
        for (int c = 0; c < 3; ++c)
            total[c] = _mm_add_epi64(total[c], _mm_sad_epu8(channels.c[c], zero));
    }
    if (last > p)
        add_first(p, last - p);
    return {lane_total(total[0]) + last[0], lane_total(total[1]) + last[1], lane_total(total[2]) + last[2]};
#else
    (void)end;
    return plain_sample_sums(p, last);
#endif
}
