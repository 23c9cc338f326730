// The three maths-library calls the grid needs, done on the bits: linking
// that library costs every run about a tenth of a millisecond to load it.
#pragma once

#include <bit>
#include <cassert>
#include <cstdint>

// x * 2^k, as std::ldexp gives it: the tables' exponents keep |k| below 200
// and every x here (a sum, a bound or a table value) is 0 or within 2^200 of
// 1, so the product is exact, far inside long double's range.
inline long double scale_by_power_of_two(long double x, int k)
{
    assert(k > -1023 && k < 1024);
    return x * std::bit_cast<double>(static_cast<uint64_t>(k + 1023) << 52);
}

// The exponent std::frexp gives a finite f != 0: |f| = m * 2^e with m in
// [0.5, 1).
inline int frexp_exponent(float f)
{
    const uint32_t bits = std::bit_cast<uint32_t>(f) & 0x7fffffffu;
    const int biased = static_cast<int>(bits >> 23);
    // A subnormal is bits * 2^-149.
    return biased != 0 ? biased - 126 : std::bit_width(bits) - 149;
}

// The next double above a finite x > 0.
inline double next_up(double x)
{
    return std::bit_cast<double>(std::bit_cast<uint64_t>(x) + 1);
}
