// Whether long double arithmetic has the x87's 64-bit significand here.
// Valgrind computes it in double precision, so under memcheck the results
// that only the wider sums give come out otherwise; the tests of those
// results skip themselves there instead of failing.
#pragma once

#include <cmath>

inline bool long_double_is_extended()
{
    volatile long double one = 1.0L;
    volatile long double smallest_step = std::ldexp(1.0L, -63);
    return one + smallest_step != one;
}
