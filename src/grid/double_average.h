// Averaging in double: a line's sums divided by its row count in double
// precision where that provably rounds to the float the rule's
// extended-precision quotient does.
#pragma once

#include <cstdint>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Lines of fewer rows than this are averaged in double: 2^(53 - 24 - 1),
// the bound of the proof below.
inline constexpr int64_t double_average_rows_below =
    int64_t{1} << (std::numeric_limits<double>::digits - std::numeric_limits<float>::digits - 1);

// The rule gives float(RN64(s / n)) for a float sum s and a count
// 2 <= n; this gives float(RN53(s / n)). Both are RN24(s / n), the quotient
// rounded once to float, for n < 2^28:
//
// 1. Rounding x first to q >= 25 bits and then to float (24 bits, ties to
//    even) gives RN24(x) unless the first rounding lands exactly on a
//    midpoint m between two adjacent floats while x != m: a midpoint has
//    25 significant bits, so it is a q-bit number, and rounding to nearest
//    is monotonic, so RN_q(x) never passes a midpoint that x has not
//    reached. (x = m itself is a tie for both ways alike.)
// 2. Let u be the float spacing where x lies (2^(e - 23) in [2^e, 2^(e+1)),
//    2^-149 below 2^-126). |s| >= |x|, so s lies in the same binade or a
//    higher one and is a multiple of u; m is an odd multiple of u / 2, so
//    s - m n is a multiple of u / 2, and for x != m, |x - m| =
//    |s - m n| / n >= u / (2 n).
// 3. RN_q(x) = m needs |x - m| <= 2^-q |m| < 2^-q 2^24 u (|m| < 2^(e+1) =
//    2^24 u; below 2^-126, |m| < 2^23 u). With n < 2^(q - 25) that is less
//    than u / (2 n), so by 2 it cannot happen, for q = 53 (double) as for
//    q = 64 (the rule), both when n < 2^28. The quotient cannot overflow
//    (|x| <= |s|), and n < 2^28 is exact in double.
//
// `vector_lanes`: four cells per instruction in float where the count is a
// float, otherwise two in double. The float quotient of s and n is RN24(s /
// n) itself (IEEE division rounds once, into the subnormals as well), and
// float holds every count below float_average_rows_below exactly.
inline constexpr int64_t float_average_rows_below = int64_t{1} << std::numeric_limits<float>::digits;

inline void average_line_in_double(float* cells, int32_t w, int32_t count, bool vector_lanes)
{
    const double n = count;
    int32_t j = 0;
#if defined(__SSE2__)
    const int32_t paired = vector_lanes ? w : 0;
    if (count < float_average_rows_below) {
        const __m128 divisor = _mm_set1_ps(static_cast<float>(count));
        for (; j + 4 <= paired; j += 4)
            _mm_storeu_ps(cells + j, _mm_div_ps(_mm_loadu_ps(cells + j), divisor));
    }
    const __m128d divisor = _mm_set1_pd(n);
    for (; j + 2 <= paired; j += 2) {
        auto* at = reinterpret_cast<__m128i*>(cells + j);
        const __m128d sums = _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(at)));
        _mm_storel_epi64(at, _mm_castps_si128(_mm_cvtpd_ps(_mm_div_pd(sums, divisor))));
    }
#else
    (void)vector_lanes;
#endif
    for (; j < w; ++j)
        cells[j] = static_cast<float>(cells[j] / n);
}
