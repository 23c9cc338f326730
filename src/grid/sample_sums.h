// The sums of each colour channel's samples over a cell of one row: the
// integer sums that the packed lanes, the colour levels and the linear
// brightness start from.
#pragma once

#include <algorithm>
#include <cassert>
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

// 48-byte blocks (16 pixels) a cell sums in 16-bit words before they are
// split into channels: a word gets at most 4 samples a block, and pmaddwd
// reads words as signed, so 4 * 255 * sample_word_blocks must stay below
// 2^15 (step 4 of the proof below).
inline constexpr int64_t sample_word_blocks = 32;

// Cells of at most this many bytes before their last pixel (16 pixels) lie
// within one block from their first pixel.
inline constexpr std::ptrdiff_t block_cell_bytes = 48 - 3;

// The leading cells of a row that row_sample_sums writes out in pairs for
// their block count, found once per image (every row has the same cells):
// `cells`, an even number from 0, each of 48 `blocks` + left bytes with
// 0 <= left <= 48, and each pair's last pixel common_cell_reach bytes or
// more before the row's end. `lone` when most of them have left 3 (their
// last pixel alone past the blocks), which is then tested cell by cell.
// Neighbouring cells differ by a pixel at most, so the narrower of the
// first two sets a count that nearly all of the row has.
struct CommonCells {
    int blocks = 0;
    bool lone = false;
    // Loads of the masked block that hold bytes of any cell: left <= 16 tail.
    int tail = 0;
    int32_t cells = 0;
    // Loads of it that every cell keeps whole, 16 whole <= left, read
    // without their mask; set only where one masked load is left (tail =
    // whole + 1), else 0.
    int whole = 0;
};
inline constexpr int common_cell_blocks = 7;
inline constexpr std::ptrdiff_t common_cell_reach = 3 + 48;
// Common cells of up to this many whole blocks put each load's words
// straight into f: fewer instructions there, more for longer cells.
inline constexpr int direct_word_blocks = 2;

// For a row of row_bytes bytes whose cells are SampleCells::paired.
inline CommonCells common_cells(const int32_t* offsets, int32_t w, std::ptrdiff_t row_bytes)
{
    if (w < 2)
        return {};
    CommonCells common;
    common.blocks = static_cast<int>((std::min(offsets[1] - offsets[0], offsets[2] - offsets[1]) + 3) / 48);
    if (common.blocks < 1 || common.blocks > common_cell_blocks)
        return {};
    int32_t lone = 0;
    std::ptrdiff_t most_left = 0, least_left = 48;
    const auto left = [&](int32_t j) { return offsets[j + 1] + 3 - offsets[j] - 48 * std::ptrdiff_t{common.blocks}; };
    const auto fits = [&](int32_t j) { return left(j) >= 0 && left(j) <= 48; };
    for (; common.cells + 2 <= w && row_bytes - offsets[common.cells + 2] >= common_cell_reach; common.cells += 2) {
        if (!fits(common.cells) || !fits(common.cells + 1))
            break;
        for (const int32_t j : {common.cells, common.cells + 1}) {
            lone += left(j) == 3;
            most_left = std::max(most_left, left(j));
            least_left = std::min(least_left, left(j));
        }
    }
    common.lone = 2 * lone > common.cells;
    common.tail = static_cast<int>((most_left + 15) / 16);
    const int whole = static_cast<int>(least_left / 16);
    common.whole = common.tail == whole + 1 ? whole : 0;
    return common;
}

#if defined(__SSE2__)
namespace sample_sums_detail {

// Sixteen pixels are 48 bytes, and byte k of them is sample k % 3 of its
// pixel. `cut[b][c]` keeps, of the three 16-byte loads of a block, the
// bytes of channel c among its first b bytes: byte i of load j is byte
// 16j + i, kept where 16j + i < b and (16j + i) % 3 == c. Every byte
// position of a load holds each channel in exactly one of the three loads,
// so the three loads masked for one channel OR together without a carry,
// and each channel is picked and cut to the cell in one AND a load. A
// length's masks take 256 bytes (channel c's 48 from byte 64 c on), which
// a shift finds.
struct ByteMasks {
    alignas(64) uint8_t cut[49][4][64];
    constexpr ByteMasks() : cut{}
    {
        for (int b = 0; b <= 48; ++b)
            for (int k = 0; k < b; ++k)
                cut[b][k % 3][k] = 0xff;
    }
};
inline constexpr ByteMasks byte_masks;

// psadbw of each channel's samples among the first `bytes` bytes of the
// block at `at`: two 64-bit halves, each the sum of at most 8 samples
// (below 2^11).
struct BlockSums {
    __m128i c[3];
};

inline BlockSums block_sums(const JSAMPLE* at, std::ptrdiff_t bytes)
{
    const auto* block = reinterpret_cast<const __m128i*>(at);
    const __m128i b0 = _mm_loadu_si128(block), b1 = _mm_loadu_si128(block + 1), b2 = _mm_loadu_si128(block + 2);
    // Channel c's three masks start at m + 4 c.
    const auto* m = reinterpret_cast<const __m128i*>(byte_masks.cut[bytes][0]);
    BlockSums sums;
    for (int c = 0; c < 3; ++c) {
        const __m128i picked = _mm_or_si128(
            _mm_or_si128(_mm_and_si128(b0, _mm_load_si128(m + 4 * c)), _mm_and_si128(b1, _mm_load_si128(m + 4 * c + 1))),
            _mm_and_si128(b2, _mm_load_si128(m + 4 * c + 2)));
        sums.c[c] = _mm_sad_epu8(picked, _mm_setzero_si128());
    }
    return sums;
}

inline uint32_t lane_total(__m128i v)
{
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_add_epi64(v, _mm_unpackhi_epi64(v, v))));
}

// plain_sample_sums with the channels picked out in bytes, for cells of up
// to 17 pixels (one block and the shared last pixel), where the words'
// split into channels would cost more than they save. A cell of up to 16
// pixels is one block masked to them. A wider one goes in 16-pixel blocks
// up to `last`, the last block masked to the pixels it has, and `last` on
// its own: it is often the one pixel past a whole number of blocks, as
// cells share their last pixel with the next one.
inline SampleSums byte_sample_sums(const JSAMPLE* p, const JSAMPLE* last, const JSAMPLE* end)
{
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
        const BlockSums sums = block_sums(at, bytes);
        for (int c = 0; c < 3; ++c)
            total[c] = _mm_add_epi64(total[c], sums.c[c]);
    };
    if (last + 3 - p <= 48) {
        add_first(p, last + 3 - p);
        return {lane_total(total[0]), lane_total(total[1]), lane_total(total[2])};
    }
    for (; last - p >= 48; p += 48) {
        const BlockSums sums = block_sums(p, 48);
        for (int c = 0; c < 3; ++c)
            total[c] = _mm_add_epi64(total[c], sums.c[c]);
    }
    if (last > p)
        add_first(p, last - p);
    return {lane_total(total[0]) + last[0], lane_total(total[1]) + last[1], lane_total(total[2]) + last[2]};
}

// Two neighbouring cells of at most block_cell_bytes bytes before their
// last pixel, p0 .. p1 and p1 .. p2 (the second starting on the first's
// last pixel), whose blocks from p0 and p1 lie within the row: lanes 0 and
// 1 of c[k] are the two cells' sums of channel k. Each is
// plain_sample_sums' exactly:
//
// 1. Every pixel once: a cell's pixels are the first last + 3 - p <= 48
//    bytes from p, which cut[last + 3 - p] keeps, each byte in the channel
//    of its sample (ByteMasks).
// 2. No read outside the row: pairs are taken only where end - p1 >= 48
//    (block_pair_cells), and p0 <= p1.
// 3. Integer sums: psadbw gives each channel's samples in two 64-bit
//    halves below 2^11, zero above bit 10; the second cell's halves moved
//    up 32 bits sit beside the first's without touching them, and adding
//    the upper half to the lower one gives each cell's sum in its 32-bit
//    lane (below 2^12), cell p0's in lane 0, p1's in lane 1.
struct PairTotals {
    __m128i c[3];
};

inline PairTotals pair_block_totals(const JSAMPLE* p0, const JSAMPLE* p1, const JSAMPLE* p2)
{
    assert(p1 - p0 <= block_cell_bytes && p2 - p1 <= block_cell_bytes);
    const BlockSums first = block_sums(p0, p1 + 3 - p0);
    const BlockSums second = block_sums(p1, p2 + 3 - p1);
    PairTotals totals;
    for (int c = 0; c < 3; ++c) {
        const __m128i both = _mm_or_si128(first.c[c], _mm_slli_epi64(second.c[c], 32));
        totals.c[c] = _mm_add_epi32(both, _mm_shuffle_epi32(both, _MM_SHUFFLE(3, 2, 3, 2)));
    }
    return totals;
}

// Cells wider than one block are summed in 16-bit words, which cost less a
// pixel than picking the channels out of every block; the channels are
// split once per cell. Each cell's sums are plain_sample_sums' exactly:
//
// 1. Every pixel p .. last once. cell_words takes whole 48-byte blocks
//    from p while they end at or before last + 3, then `left` bytes remain,
//    a whole number of pixels below 16 (blocks are 16 pixels and p, last + 3
//    are pixel boundaries): more than one pixel is one block masked to its
//    first `left` bytes, a single pixel (last) is the first three bytes of
//    one, read as the four bytes that end with it, shifted down a byte.
// 2. No read outside the row: whole blocks end by last + 3 <= end; a masked
//    block that would pass `end` is copied to zeros first; the mask is read
//    within `window`; the byte before a lone last pixel is the cell's own,
//    as every cell summed in words has pixels before its last (more than
//    byte_cell_bytes bytes; a round of wide_sample_sums keeps the cell's
//    last).
// 3. Channels: byte 2i of load k (k = 0, 1, 2) of a block that starts on a
//    pixel is sample (16k + 2i) % 3 = (k + 2i) % 3 of its pixel, byte
//    2i + 1 sample (k + 2i + 1) % 3. `all[k]` adds the loads as words
//    (E_k + 256 O_k modulo 2^16, E_k the sums of the low bytes, O_k of the
//    high ones), `odd[k]` the high bytes shifted down (O_k). Word i of
//    odd[(k + 2) % 3] holds channel (k + 2 + 2i + 1) % 3 = (k + 2i) % 3, as
//    word i of E_k does, so word i of f[k] = E_k + odd[(k + 2) % 3] holds
//    channel (k + 2i) % 3 alone.
// 4. No lane overflow: a cell goes into words for at most
//    sample_word_blocks blocks, a lone last pixel counted as one (at most
//    48 sample_word_blocks bytes go into words at once: wide_sample_sums
//    adds longer cells in rounds; row_sample_sums pairs cells only when
//    none has more than paired_cell_bytes bytes before its last pixel;
//    whole blocks and a lone pixel in that many bytes are at most
//    sample_word_blocks - 1 and one). A word of E_k or O_k gets one sample
//    a block, so E_k, O_k < 2^16 and E_k = all[k] - 256 odd[k] modulo 2^16
//    exactly; a word of f gets 2, of a pair's g (pair_totals) 4: at most
//    4 * 255 * sample_word_blocks < 2^15, so pmaddwd reads every word as
//    the count it is, and its products by 0 or 1 and their sums stay exact
//    in 32 bits.
// 5. pmaddwd against the words of channel c set to 1 sums exactly that
//    channel's words; integer sums are the same in any order.
using Words16 = uint16_t __attribute__((vector_size(16)));

// A cell's samples in words: word i of f[k] sums samples of channel
// (k + 2i) % 3 alone.
struct CellWords {
    __m128i f[3];
};

// `window` + 48 - b, 48 bytes on, keeps the first b bytes of a block;
// `single[r]` is 1 in the words i with i % 3 == r; `pair[k][c]` is 1 in
// the words i of a pair's g[k] (see pair_totals) that hold channel c,
// (k + 2 (i % 4)) % 3 == c.
struct SampleMasks {
    alignas(16) uint8_t window[96];
    alignas(16) int16_t single[3][8];
    alignas(16) int16_t pair[3][3][8];
    constexpr SampleMasks() : window{}, single{}, pair{}
    {
        for (int b = 0; b < 48; ++b)
            window[b] = 0xff;
        for (int i = 0; i < 8; ++i) {
            single[i % 3][i] = 1;
            for (int k = 0; k < 3; ++k)
                pair[k][(k + 2 * (i % 4)) % 3][i] = 1;
        }
    }
};
inline constexpr SampleMasks sample_masks;

inline __m128i mask(const int16_t (&words)[8])
{
    return _mm_load_si128(reinterpret_cast<const __m128i*>(words));
}

inline Words16 load_words(const JSAMPLE* at, int k)
{
    return reinterpret_cast<Words16>(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at) + k));
}

// Loads of blocks added as words, all[k], and their high bytes, odd[k];
// cell() is f (step 3).
struct BlockWords {
    Words16 all0{}, all1{}, all2{}, odd0{}, odd1{}, odd2{};
    void add(Words16 b0, Words16 b1, Words16 b2)
    {
        all0 += b0;
        odd0 += b0 >> 8;
        all1 += b1;
        odd1 += b1 >> 8;
        all2 += b2;
        odd2 += b2 >> 8;
    }
    CellWords cell() const
    {
        const auto low = [](Words16 all, Words16 odd) { return all - (odd << 8); };
        return {{reinterpret_cast<__m128i>(low(all0, odd0) + odd2), reinterpret_cast<__m128i>(low(all1, odd1) + odd0),
                 reinterpret_cast<__m128i>(low(all2, odd2) + odd1)}};
    }
};

// The pixels p .. last of a cell of at most sample_word_blocks blocks that
// has pixels before last.
inline CellWords cell_words(const JSAMPLE* p, const JSAMPLE* last, const JSAMPLE* end)
{
    BlockWords words;
    const JSAMPLE* const stop = last + 3;
    for (; stop - p >= 48; p += 48)
        words.add(load_words(p, 0), load_words(p, 1), load_words(p, 2));
    // 0 to 45 bytes are left, a whole number of pixels.
    const std::ptrdiff_t left = stop - p;
    if (left == 3) {
        // The last pixel alone, as the first three bytes of a block.
        uint32_t pixel;
        std::memcpy(&pixel, last - 1, 4);
        words.add(reinterpret_cast<Words16>(_mm_cvtsi32_si128(static_cast<int>(pixel >> 8))), Words16{}, Words16{});
    } else if (left > 3) {
        // A block that would read past the row's last pixel is copied,
        // zeros after it.
        alignas(16) JSAMPLE tail[48];
        if (end - p < 48) [[unlikely]] {
            std::memset(tail, 0, sizeof tail);
            std::memcpy(tail, p, static_cast<std::size_t>(end - p));
            p = tail;
        }
        const JSAMPLE* const keep = sample_masks.window + 48 - left;
        words.add(load_words(p, 0) & load_words(keep, 0), load_words(p, 1) & load_words(keep, 1),
                  load_words(p, 2) & load_words(keep, 2));
    }
    return words.cell();
}

// A cell's channel totals, two 32-bit halves each: lanes 0 and 1 of
// totals[c] add up to channel c.
struct CellTotals {
    __m128i c[3];
};

inline CellTotals cell_totals(const CellWords& cell)
{
    CellTotals totals;
    // Channel c is in the words i of f[k] with (k + 2i) % 3 == c, that is
    // i % 3 == 2 (c - k) % 3.
    for (int c = 0; c < 3; ++c) {
        __m128i sum = _mm_setzero_si128();
        for (int k = 0; k < 3; ++k)
            sum = _mm_add_epi32(sum, _mm_madd_epi16(cell.f[k], mask(sample_masks.single[(2 * (c - k) + 6) % 3])));
        totals.c[c] = _mm_add_epi32(sum, _mm_unpackhi_epi64(sum, sum));
    }
    return totals;
}

inline SampleSums to_sums(const CellTotals& totals)
{
    const auto lanes = [](__m128i v) {
        return static_cast<uint32_t>(_mm_cvtsi128_si32(v)) + static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(v, 4)));
    };
    return {lanes(totals.c[0]), lanes(totals.c[1]), lanes(totals.c[2])};
}

// The sums of a cell of any width: sample_word_blocks blocks at a time in
// words, their totals added in 32-bit lanes (below 2^24: a cell has fewer
// than 2^16 pixels).
inline SampleSums wide_sample_sums(const JSAMPLE* p, const JSAMPLE* last, const JSAMPLE* end)
{
    constexpr std::ptrdiff_t round_bytes = 48 * sample_word_blocks;
    __m128i totals[3] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
    const auto add = [&](const JSAMPLE* from, const JSAMPLE* to) {
        const CellTotals round = cell_totals(cell_words(from, to, end));
        for (int c = 0; c < 3; ++c)
            totals[c] = _mm_add_epi32(totals[c], round.c[c]);
    };
    // A round of whole blocks that all lie before last; what is left after
    // the rounds, last - p < round_bytes, is at most sample_word_blocks
    // blocks with last.
    for (; last - p >= round_bytes; p += round_bytes)
        add(p, p + round_bytes - 3);
    add(p, last);
    return to_sums({{totals[0], totals[1], totals[2]}});
}

// Two neighbouring cells' channel totals at once, into red[0] and red[1],
// and so on. Word i of g[k] is word i of the first cell's f[k] plus
// its word i + 4 of f[(k + 1) % 3] for i < 4, the same of the second cell
// for i >= 4: a word i + 4 of f[k + 1] holds channel (k + 1 + 2i + 8) % 3 =
// (k + 2i) % 3, the channel of word i of f[k], so each word of g[k] holds
// one channel, (k + 2 (i % 4)) % 3, and sums 4 samples a block.
inline void pair_totals(const CellWords& a, const CellWords& b, uint32_t* red, uint32_t* green, uint32_t* blue)
{
    __m128i g[3];
    for (int k = 0; k < 3; ++k)
        g[k] = _mm_add_epi16(_mm_unpacklo_epi64(a.f[k], b.f[k]), _mm_unpackhi_epi64(a.f[(k + 1) % 3], b.f[(k + 1) % 3]));
    for (int c = 0; c < 3; ++c) {
        __m128i t = _mm_setzero_si128();
        for (int k = 0; k < 3; ++k)
            t = _mm_add_epi32(t, _mm_madd_epi16(g[k], mask(sample_masks.pair[k][c])));
        // Lanes 0 and 1 are the first cell's, 2 and 3 the second's.
        t = _mm_add_epi32(t, _mm_shuffle_epi32(t, _MM_SHUFFLE(2, 3, 0, 1)));
        uint32_t* const to = c == 0 ? red : c == 1 ? green : blue;
        _mm_storel_epi64(reinterpret_cast<__m128i*>(to), _mm_shuffle_epi32(t, _MM_SHUFFLE(3, 1, 2, 0)));
    }
}

// A common cell (CommonCells), written out for its block count with no
// loop and at most one test. Its sums are plain_sample_sums' exactly, by
// steps 3 and 5 and these:
//
// 6. Every pixel p .. last once: Blocks whole blocks from p, then the block
//    at q = p + 48 Blocks masked to its first left = last + 3 - q bytes, a
//    whole number of pixels; common_cells takes a cell only with 0 <= left
//    <= 48, so window + 48 - left lies in `window`. Loads k >= Tail of the
//    masked block are left out: they keep no byte, as the plan's tail is
//    the most any of its cells' left needs, rounded up to whole loads (3 in
//    rows taken as lone). Loads k < Whole are read unmasked: the plan's
//    whole is at most its least left over 16, so every byte 16 k + i of
//    them (i < 16) lies below left, where the mask keeps it. A lone last
//    pixel (left 3, q == last) keeps bytes of load 0 only; the masked form
//    gives the same for it, so `Lone` only picks the cheaper one.
// 7. No read outside the row: a cell reads [p, q + 48) (a lone pixel
//    [last, last + 16)), and q + 48 <= last + 51, which common_cells keeps
//    at or before `end` for the pair's later cell and so for both.
// 8. No lane overflow: Blocks + 1 <= common_cell_blocks + 1 blocks go into
//    words, fewer than sample_word_blocks, so step 4 holds for f and g, and
//    16 * 255 * (common_cell_blocks + 1) < 2^15 for common_pair_totals.
// 9. The direct form: word i of b_k & 0x00ff is the low byte of word i of
//    load k, sample (k + 2i) % 3, and word i of b_{k+2} >> 8 the high byte
//    of load k + 2, sample (k + 2 + 2i + 1) % 3 = (k + 2i) % 3. So f[k]
//    gets step 3's E_k + O_{k+2} straight, two samples a block as there.
//
// The cell's last pixel is last = p + span; back is -span. Both come from
// the caller: the mask's place takes back as its index straight, where
// forming it from span cost two instructions a cell, and rows taken as
// lone, which seldom read the mask, keep span (GCC gave them a copy more
// with back).
template <int Blocks, bool Lone, int Whole, int Tail>
inline CellWords common_cell_words(const JSAMPLE* p, std::ptrdiff_t span, std::ptrdiff_t back)
{
    static_assert(Blocks >= 1 && Blocks <= common_cell_blocks && Whole >= 0 && Whole <= Tail && Tail <= 3);
    const JSAMPLE* const q = p + 48 * Blocks;
    // window + 48 - left, left = last + 3 - q. The offset is summed before
    // it meets the array: window + 45 + 48 Blocks alone would lie past it.
    const JSAMPLE* const keep = sample_masks.window + ((45 + 48 * Blocks) + (Lone ? -span : back));
    // The masked block's loads with kept bytes; the others are zero.
    const auto tail = [&](int k) {
        if (k < Whole)
            return load_words(q, k);
        return k < Tail ? load_words(q, k) & load_words(keep, k) : Words16{};
    };
    if constexpr (Blocks <= direct_word_blocks) {
        const Words16 low = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
        Words16 f0{}, f1{}, f2{};
        const auto add = [&](Words16 b0, Words16 b1, Words16 b2) {
            f0 += (b0 & low) + (b2 >> 8);
            f1 += (b1 & low) + (b0 >> 8);
            f2 += (b2 & low) + (b1 >> 8);
        };
#pragma GCC unroll 8
        for (int b = 0; b < Blocks; ++b)
            add(load_words(p + 48 * b, 0), load_words(p + 48 * b, 1), load_words(p + 48 * b, 2));
        if (Lone && span == 48 * Blocks) [[likely]] {  // q == last
            const Words16 b0 = load_words(q, 0) & load_words(sample_masks.window + 45, 0);
            f0 += b0 & low;
            f1 += b0 >> 8;
        } else {
            add(tail(0), tail(1), tail(2));
        }
        return {{reinterpret_cast<__m128i>(f0), reinterpret_cast<__m128i>(f1), reinterpret_cast<__m128i>(f2)}};
    } else {
        BlockWords words;
#pragma GCC unroll 8
        for (int b = 0; b < Blocks; ++b)
            words.add(load_words(p + 48 * b, 0), load_words(p + 48 * b, 1), load_words(p + 48 * b, 2));
        if (Lone && span == 48 * Blocks) [[likely]]  // q == last
            words.add(load_words(q, 0) & load_words(sample_masks.window + 45, 0), Words16{}, Words16{});
        else
            words.add(tail(0), tail(1), tail(2));
        return words.cell();
    }
}

// pair_totals for two common cells, with fewer steps. In each 64-bit half
// of g (see pair_totals; the first cell's half, then the second's), word i
// of g[k] holds channel (k + 2i) % 3, so its two 32-bit lanes hold the
// channels (k, k + 2) and (k + 1, k) in their low and high words: lanes of
// three kinds, X = (0, 2), Y = (1, 0) and Z = (2, 1), with g[0] = (X, Y),
// g[1] = (Y, Z) and g[2] = (Z, X) in each half. The lanes of a kind are
// added (pshufd moves whole lanes), into xy = (X, Y) and z = (Z, Z) in each
// half, and then with a half's words numbered 0 to 3,
//
//   r = xy + (xy >> 3 words) + (z << 1 word),  each shift within its half,
//
// is X0 + Y1 in word 0 (channel 0), X1 + Z0 in word 1 (channel 2) and
// Y0 + Z1 in word 2 (channel 1): each of the twelve words of a cell once.
// A word sums one channel's samples of the cell, at most 16 a block for
// common_cell_blocks + 1 blocks, below 2^15, so the adds are exact in
// words. Word 3 is not read: masking the words 0 and 2 of each half gives
// red and green as 32-bit lanes, shifting down by a word blue.
inline void common_pair_totals(const CellWords& a, const CellWords& b, uint32_t* red, uint32_t* green, uint32_t* blue)
{
    __m128i g[3];
    for (int k = 0; k < 3; ++k)
        g[k] = _mm_add_epi16(_mm_unpacklo_epi64(a.f[k], b.f[k]), _mm_unpackhi_epi64(a.f[(k + 1) % 3], b.f[(k + 1) % 3]));
    // z before xy: the other way round GCC spilled registers in the kinds
    // of BlockWords cells (3 instructions a pair more).
    const __m128i z =
        _mm_add_epi16(_mm_shuffle_epi32(g[1], _MM_SHUFFLE(3, 3, 1, 1)), _mm_shuffle_epi32(g[2], _MM_SHUFFLE(2, 2, 0, 0)));
    // g[2]'s X lanes and g[1]'s Y lanes beside each other, as in g[0].
    const __m128i xy = _mm_add_epi16(g[0], _mm_unpacklo_epi32(_mm_shuffle_epi32(g[2], _MM_SHUFFLE(3, 3, 3, 1)),
                                                               _mm_shuffle_epi32(g[1], _MM_SHUFFLE(2, 2, 2, 0))));
    const __m128i r = _mm_add_epi16(_mm_add_epi16(xy, _mm_srli_epi64(xy, 48)), _mm_slli_epi64(z, 16));
    // Lanes: red and green of the first cell, then of the second.
    const __m128i reds = _mm_shuffle_epi32(_mm_and_si128(r, _mm_set1_epi32(0xffff)), _MM_SHUFFLE(3, 1, 2, 0));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(red), reds);
    _mm_storeh_pi(reinterpret_cast<__m64*>(green), _mm_castsi128_ps(reds));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(blue), _mm_shuffle_epi32(_mm_srli_epi32(r, 16), _MM_SHUFFLE(3, 1, 2, 0)));
}

// The first `cells` cells of a row, all common, in pairs. A function of its
// own for each kind, so that the cells and pairs inline into its loop.
template <int Blocks, bool Lone, int Whole, int Tail>
[[gnu::noinline]] void common_pairs(const JSAMPLE* row, const int32_t* offsets, int32_t cells, uint32_t* red, uint32_t* green,
                         uint32_t* blue)
{
    // Each pair's end is the next one's start.
    std::ptrdiff_t o0 = offsets[0];
    for (int32_t j = 0; j < cells; j += 2) {
        const std::ptrdiff_t o1 = offsets[j + 1], o2 = offsets[j + 2];
        common_pair_totals(common_cell_words<Blocks, Lone, Whole, Tail>(row + o0, o1 - o0, o0 - o1),
                           common_cell_words<Blocks, Lone, Whole, Tail>(row + o1, o2 - o1, o1 - o2), red + j,
                           green + j, blue + j);
        o0 = o2;
    }
}

// common_pairs for the plan's block count and loads; returns the cells done.
template <bool Lone, int Whole, int Tail>
inline int32_t common_pairs(int blocks, const JSAMPLE* row, const int32_t* offsets, int32_t cells, uint32_t* red,
                            uint32_t* green, uint32_t* blue)
{
    switch (blocks) {
    case 1: common_pairs<1, Lone, Whole, Tail>(row, offsets, cells, red, green, blue); return cells;
    case 2: common_pairs<2, Lone, Whole, Tail>(row, offsets, cells, red, green, blue); return cells;
    case 3: common_pairs<3, Lone, Whole, Tail>(row, offsets, cells, red, green, blue); return cells;
    case 4: common_pairs<4, Lone, Whole, Tail>(row, offsets, cells, red, green, blue); return cells;
    case 5: common_pairs<5, Lone, Whole, Tail>(row, offsets, cells, red, green, blue); return cells;
    case 6: common_pairs<6, Lone, Whole, Tail>(row, offsets, cells, red, green, blue); return cells;
    case 7: common_pairs<7, Lone, Whole, Tail>(row, offsets, cells, red, green, blue); return cells;
    default: return 0;
    }
}

// Forced inline: with more kinds GCC made it a call of its own, which cost
// more than its tests.
[[gnu::always_inline]] inline int32_t common_pairs(const CommonCells& common, const JSAMPLE* row,
                                                   const int32_t* offsets, uint32_t* red, uint32_t* green,
                                                   uint32_t* blue)
{
    // The cells of a lone row that are not lone may have any tail.
    if (common.lone)
        return common_pairs<true, 0, 3>(common.blocks, row, offsets, common.cells, red, green, blue);
    if (common.whole == 1)
        return common_pairs<false, 1, 2>(common.blocks, row, offsets, common.cells, red, green, blue);
    if (common.whole == 2)
        return common_pairs<false, 2, 3>(common.blocks, row, offsets, common.cells, red, green, blue);
    switch (common.tail) {
    case 0: return common_pairs<false, 0, 0>(common.blocks, row, offsets, common.cells, red, green, blue);
    case 1: return common_pairs<false, 0, 1>(common.blocks, row, offsets, common.cells, red, green, blue);
    case 2: return common_pairs<false, 0, 2>(common.blocks, row, offsets, common.cells, red, green, blue);
    default: return common_pairs<false, 0, 3>(common.blocks, row, offsets, common.cells, red, green, blue);
    }
}

}  // namespace sample_sums_detail
#endif

// Cells of more bytes than this before their last pixel are summed in
// words; narrower ones, one block and the shared last pixel, cost less in
// bytes.
inline constexpr std::ptrdiff_t byte_cell_bytes = 48;

// plain_sample_sums of a row whose last pixel ends at `end`.
inline SampleSums sample_sums(const JSAMPLE* p, const JSAMPLE* last, const JSAMPLE* end)
{
#if defined(__SSE2__)
    if (last - p <= byte_cell_bytes)
        return sample_sums_detail::byte_sample_sums(p, last, end);
    return sample_sums_detail::wide_sample_sums(p, last, end);
#else
    (void)end;
    return plain_sample_sums(p, last);
#endif
}

// The cells of a row as row_sample_sums sums them: `blocks` when every
// cell has at most block_cell_bytes bytes before its last pixel, `narrow`
// when some cell has at most byte_cell_bytes, `paired` when every cell has
// more and at most paired_cell_bytes, `any` otherwise.
enum class SampleCells { blocks, narrow, paired, any };
inline constexpr std::ptrdiff_t paired_cell_bytes = 48 * sample_word_blocks - 3;

inline SampleCells sample_cells(std::ptrdiff_t narrowest_bytes, std::ptrdiff_t widest_bytes)
{
    if (widest_bytes <= block_cell_bytes)
        return SampleCells::blocks;
    if (narrowest_bytes <= byte_cell_bytes)
        return SampleCells::narrow;
    return widest_bytes <= paired_cell_bytes ? SampleCells::paired : SampleCells::any;
}

#if defined(__SSE2__)
// How many of a row's first cells, all of at most block_cell_bytes bytes
// before their last pixel, go in pairs from a block each: the pairs whose
// second cell starts 48 bytes or more before the row's end. The last few
// cells go one by one.
inline int32_t block_pair_cells(const JSAMPLE* row, const int32_t* offsets, int32_t w, const JSAMPLE* end)
{
    int32_t inside = w;
    while (inside > 0 && end - (row + offsets[inside - 1]) < 48)
        --inside;
    return inside - inside % 2;
}
#endif

// The sums of every cell j of a row, pixels offsets[j] .. offsets[j + 1],
// into sums[0..2][j]; `end` as for sample_sums, `common` common_cells of
// these offsets and this row's length (or none).
inline void row_sample_sums(const JSAMPLE* row, const int32_t* offsets, int32_t w, const JSAMPLE* end,
                            uint32_t* const sums[3], SampleCells cells, const CommonCells& common = {})
{
    uint32_t* const red = sums[0];
    uint32_t* const green = sums[1];
    uint32_t* const blue = sums[2];
    int32_t j = 0;
#if defined(__SSE2__)
    using namespace sample_sums_detail;
    if (cells == SampleCells::paired && common.cells > 0)
        j = common_pairs(common, row, offsets, red, green, blue);
    // Two cells in words at a time: cell_words takes both whole.
    for (; cells == SampleCells::paired && j + 2 <= w; j += 2) {
        const JSAMPLE* const p0 = row + offsets[j];
        const JSAMPLE* const p1 = row + offsets[j + 1];
        const JSAMPLE* const p2 = row + offsets[j + 2];
        pair_totals(cell_words(p0, p1, end), cell_words(p1, p2, end), red + j, green + j, blue + j);
    }
    if (cells == SampleCells::blocks) {
        // Each pair's end is the next one's start.
        const JSAMPLE* p0 = row + offsets[0];
        for (const int32_t pairs = block_pair_cells(row, offsets, w, end); j < pairs; j += 2) {
            const JSAMPLE* const p1 = row + offsets[j + 1];
            const JSAMPLE* const p2 = row + offsets[j + 2];
            const PairTotals totals = pair_block_totals(p0, p1, p2);
            uint32_t* const to[3] = {red + j, green + j, blue + j};
            for (int c = 0; c < 3; ++c)
                _mm_storel_epi64(reinterpret_cast<__m128i*>(to[c]), totals.c[c]);
            p0 = p2;
        }
    }
    for (; (cells == SampleCells::blocks || cells == SampleCells::narrow) && j < w; ++j) {
        const SampleSums cell = byte_sample_sums(row + offsets[j], row + offsets[j + 1], end);
        red[j] = cell.red;
        green[j] = cell.green;
        blue[j] = cell.blue;
    }
#else
    (void)cells;
    (void)common;
#endif
    for (; j < w; ++j) {
        const SampleSums cell = sample_sums(row + offsets[j], row + offsets[j + 1], end);
        red[j] = cell.red;
        green[j] = cell.green;
        blue[j] = cell.blue;
    }
}
