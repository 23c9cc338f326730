/*
 * Fills in the missing side of the global settings' size from the image's proportions. A derived
 * width that is too wide in fit mode is cut to the terminal, and control then falls through to the
 * height branch, which otherwise serves a derived height alone.
 */
#include "grid/fit_size.h"

#include <limits>

#include "config/messages.h"
#include "config/settings.h"
#include "output/diagnostics.h"

namespace {

// Round half up in extended precision, refusing what an int cannot hold.
int32_t to_size(long double value)
{
    const long double rounded = value + 0.5L;
    // Negated so that a NaN is refused too.
    if (!(rounded < static_cast<long double>(std::numeric_limits<int32_t>::max()) + 1.0L))
        fail(msg::grid_memory);
    return static_cast<int32_t>(rounded);
}

int32_t width_for(int32_t height, int32_t src_w, int32_t src_h)
{
    // The leading 2.0L keeps the product out of int arithmetic, where height * src_w could
    // overflow.
    return to_size(2.0L * height * src_w / src_h);
}

int32_t height_for(int32_t width, int32_t src_w, int32_t src_h)
{
    return to_size(0.5L * width * src_h / src_w);
}

int32_t grow(int32_t value)
{
    if (value == std::numeric_limits<int32_t>::max())
        fail(msg::grid_memory);
    return value + 1;
}

}  // namespace

void fit_output_size(int32_t src_w, int32_t src_h)
{
    Settings& s = settings;
    bool fitted = false;

    if (s.derive_width && s.derive_height)
        return;

    if (s.derive_width) {
        s.width = width_for(s.height, src_w, src_h);
        // A 10 x 100 image at height 1 gives 0.2, rounded to 0; height 3 gives 0.6, so width 1.
        while (s.width == 0) {
            s.height = grow(s.height);
            s.width = width_for(s.height, src_w, src_h);
        }
        const int64_t usable = static_cast<int64_t>(s.term_columns) - 2 * s.border;
        if (s.term_mode != TERM_FIT || s.width <= usable)
            return;
        s.width = static_cast<int32_t>(usable);
        s.height = 0;
        // Swapping the flags sends the narrowed width into the branch below.
        s.derive_height = 1;
        s.derive_width = 0;
        fitted = true;
    }

    if (s.derive_height) {
        s.height = height_for(s.width, src_w, src_h);
        // Narrowed to the terminal, the width may not grow again: an image
        // wider than the terminal allows gets a single line instead.
        if (fitted && s.height == 0) {
            s.height = 1;
            return;
        }
        while (s.height == 0) {
            s.width = grow(s.width);
            s.height = height_for(s.width, src_w, src_h);
        }
    }
}
