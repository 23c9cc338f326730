/*
 * Turns the arguments into the process-wide settings in one pass from left to right, so a later
 * value replaces an earlier one, and then judges the whole. parse_command_line hands each option
 * to apply_option, which tries the spellings in turn and writes straight into `settings`; sources
 * are just counted. The terminal is asked next, because its size adds to the same derive counters
 * as the options, and the counters are settled before the size is checked. The lookup tables come
 * last, from weights that have passed their check.
 */
#include "config/command_line.h"

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>

#include "config/messages.h"
#include "config/palette.h"
#include "config/settings.h"
#include "config/terminal.h"
#include "config/usage.h"
#include "output/diagnostics.h"

namespace {

// The usage text comes between the message and the end, which fail cannot do.
[[noreturn, gnu::format(printf, 1, 2)]] void fail_with_usage(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
    print_usage();
    std::exit(1);
}

// An empty `b` means the option has no second spelling; without the test an empty argument would
// match it.
bool is(std::string_view arg, std::string_view a, std::string_view b = {})
{
    return arg == a || (!b.empty() && arg == b);
}

// Options that take a value read it with sscanf, on purpose: white space,
// signs and trailing text behave as users of the tool have come to expect.
bool scan_int(const char* arg, const char* pattern, int32_t& value)
{
    // Scanned into a local, so a pattern that does not match leaves the setting alone and
    // apply_option can try the next. "--width=80abc" gives 80; "--width=abc" converts nothing and
    // ends up as an unknown option.
    int v = 0;
    if (std::sscanf(arg, pattern, &v) != 1)
        return false;
    value = v;
    return true;
}

bool scan_float(const char* arg, const char* pattern, float& value)
{
    float v = 0;
    if (std::sscanf(arg, pattern, &v) != 1)
        return false;
    value = v;
    return true;
}

// The result points into the argument itself, so it lives as long as argv. Null means another
// option; "--output=" gives an empty text, not null.
const char* after_prefix(const char* arg, std::string_view prefix)
{
    return std::string_view(arg).starts_with(prefix) ? arg + prefix.size() : nullptr;
}

// A count (MiB, seconds), read as the other numbers are (white space and a
// sign before the digits, anything after them ignored), but refused with
// `message` rather than wrapped when it does not fit, and refused when
// negative or no number at all.
int32_t count_value(const char* text, const char* message)
{
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // refuse a good number.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    // 3000000000 fits a long long but not the int32_t it is stored in, so the upper bound is
    // tested before the cast.
    if (end == text || errno == ERANGE || value < 0 || value > std::numeric_limits<int32_t>::max())
        fail("%s", message);
    return static_cast<int32_t>(value);
}

// Returns false when no option matches the argument.
bool apply_option(const char* arg)
{
    Settings& s = settings;
    std::string_view a(arg);
    int32_t w = 0, h = 0;

    // Help and version exit at once: arguments after them are not looked at, while a fault before
    // them has already ended the run.
    if (is(a, "-h", "--help")) {
        print_usage();
        std::exit(0);
    }
    if (is(a, "-v", "--verbose")) s.verbose = 1;
    else if (is(a, "-d", "--debug")) s.debug = 1;
    else if (is(a, "--clear")) s.clear_screen = 1;
    else if (is(a, "--fast-decode")) s.fast_decode = 1;
    else if (is(a, "--auto-orient")) s.auto_orient = 1;
    else if (is(a, "--symbols=ascii")) s.symbols = SYMBOLS_ASCII;
    else if (is(a, "--symbols=half")) s.symbols = SYMBOLS_HALF;
    else if (is(a, "--symbols=braille")) s.symbols = SYMBOLS_BRAILLE;
    else if (is(a, "--dither")) s.dither = 1;
    else if (is(a, "--color", "--colors")) {
        s.use_colors = 1;
        s.color_depth = COLORS_8;
    }
    else if (is(a, "--colors=truecolor", "--colors=24bit")) {
        s.use_colors = 1;
        s.color_depth = COLORS_24BIT;
    }
    else if (is(a, "--colors=256")) {
        s.use_colors = 1;
        s.color_depth = COLORS_256;
    }
    else if (is(a, "--fill")) s.fill_background = 1;
    else if (is(a, "--grayscale")) s.use_colors = s.grayscale_colors = 1;
    else if (is(a, "--html")) s.html_output = 1;
    else if (is(a, "--html-fill")) {
        s.fill_background = 1;
        std::fputs(msg::html_fill_warning, stderr);
    }
    else if (is(a, "--html-no-bold")) s.html_bold = 0;
    else if (is(a, "--html-raw")) s.html_output = s.html_raw = 1;
    else if (is(a, "-b", "--border")) s.border = 1;
    else if (is(a, "-i", "--invert")) s.invert = s.invert == 0 ? 1 : 0;
    else if (is(a, "--background=dark")) s.invert = 1;
    else if (is(a, "--background=light")) s.invert = 0;
    else if (is(a, "-x", "--flipx")) s.flip_x = 1;
    else if (is(a, "-y", "--flipy")) s.flip_y = 1;
    else if (is(a, "-V", "--version")) {
        show_version();
        std::exit(0);
    }
    else if (scan_int(arg, "--width=%d", s.width)) s.derive_height += 1;
    else if (scan_int(arg, "--height=%d", s.height)) s.derive_width += 1;
    else if (scan_float(arg, "--red=%f", s.red_weight)) {}
    else if (scan_float(arg, "--green=%f", s.green_weight)) {}
    else if (scan_float(arg, "--blue=%f", s.blue_weight)) {}
    else if (scan_int(arg, "--html-fontsize=%d", s.html_font_size)) {}
    else if (const char* v = after_prefix(arg, "--max-memory=")) s.max_memory_mib = count_value(v, msg::invalid_memory_limit);
    else if (const char* v = after_prefix(arg, "--timeout=")) s.download_timeout = count_value(v, msg::invalid_timeout);
    else if (std::sscanf(arg, "--size=%dx%d", &w, &h) == 2) {
        // A full size leaves no side to derive, so this also drops the default derive_height of 1
        // and what earlier --width or --height added.
        s.width = w;
        s.height = h;
        s.derive_height = 0;
        s.derive_width = 0;
    }
    else if (is(a, "-z", "--term-zoom")) s.term_mode = TERM_ZOOM;
    else if (is(a, "--term-height")) s.term_mode = TERM_HEIGHT;
    else if (is(a, "--term-width")) s.term_mode = TERM_WIDTH;
    else if (is(a, "-f", "--term-fit")) s.term_mode = TERM_FIT;
    else if (const char* v = after_prefix(arg, "--output=")) s.output_path = v;
    else if (const char* v = after_prefix(arg, "--html-title=")) s.html_title = v;
    else if (const char* v = after_prefix(arg, "--chars=")) {
        // The limit is in bytes, not characters; 256 of them and the NUL just fit the palette
        // array.
        if (std::strlen(v) > palette_capacity)
            fail(msg::too_many_chars, palette_capacity);
        std::strcpy(s.palette, v);
    }
    else return false;
    return true;
}

// Replaces the output size by one taken from the terminal. A result of 0 or below is a fault, and
// the message then has no line end of its own.
void size_from_terminal()
{
    Settings& s = settings;
    const char* message = "";
    if (query_terminal_size(&s.term_columns, &s.term_lines, &message) <= 0)
        fail("%s\n", message);

    TermMode mode = s.term_mode;
    // Fits by the shorter count: 80 columns by 24 lines becomes TERM_HEIGHT, with a height of 23,
    // or 21 with a border.
    if (mode == TERM_FIT)
        mode = s.term_columns > s.term_lines ? TERM_HEIGHT : TERM_WIDTH;

    // The border takes one column at each side and one line above and below.
    const int32_t b = s.border;
    switch (mode) {
    // The side set to 0 is the one to derive; the counter goes up just as if --width had been
    // given.
    case TERM_WIDTH:
        s.width = s.term_columns - 2 * b;
        s.height = 0;
        s.derive_height += 1;
        break;
    case TERM_HEIGHT:
        s.width = 0;
        s.height = s.term_lines - 1 - 2 * b;
        s.derive_width += 1;
        break;
    // Both sides are fixed here, so nothing is left to derive and the counters are cleared.
    case TERM_ZOOM:
        s.width = s.term_columns - 2 * b;
        s.height = s.term_lines - 1 - 2 * b;
        s.derive_width = 0;
        s.derive_height = 0;
        break;
    default:
        break;
    }
}

// The sum is compared after scaling and truncating, so it passes for
// 1.0 <= sum < 1.0 + 1e-7. Done in long double so that huge or non-finite
// weights are refused rather than overflowing an integer.
bool weights_add_up(float red, float green, float blue)
{
    long double sum = static_cast<long double>(red) + green;
    sum += blue;
    // Weights of 0.3 each scale to about 9000000 and fail; a NaN sum compares unequal and fails
    // too.
    return std::trunc(sum * 10000000.0L) == 10000000.0L;
}

}  // namespace

// Maps a sample of 0 to 255 to its weighted share of the brightness, so that adding one entry from
// each colour table gives 0 to 1 when the weights add up to 1. With a red weight of 0.5,
// red_lut[51] is 0.1, while the unweighted gray_lut[51] is 0.2.
void fill_lookup_tables(float red, float green, float blue)
{
    for (int v = 0; v < 256; ++v) {
        red_lut[v] = static_cast<float>(red * static_cast<double>(v) / 255.0);
        green_lut[v] = static_cast<float>(green * static_cast<double>(v) / 255.0);
        blue_lut[v] = static_cast<float>(blue * static_cast<double>(v) / 255.0);
        gray_lut[v] = static_cast<float>(v / 255.0);
    }
}

void parse_command_line(int argc, char** argv)
{
    Settings& s = settings;
    if (argc <= 1)
        fail_with_usage(msg::no_files);

    int sources = 0;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        // A lone "-" is a source, not an option, and so is an empty argument.
        if (arg[0] != '-' || std::strcmp(arg, "-") == 0) {
            ++sources;
            continue;
        }
        if (!apply_option(arg))
            fail_with_usage(msg::unknown_option, arg);
    }

    if (sources == 0)
        fail_with_usage(msg::no_files);

    // A size from the options switches off the default fit, so the terminal is not asked. An
    // explicit --term-fit has the same value and gives way too; --term-width, --term-height and
    // --term-zoom stay in force.
    if ((s.width != 0 || s.height != 0) && s.term_mode == TERM_FIT)
        s.term_mode = TERM_NONE;

    if (s.term_mode != TERM_NONE)
        size_from_terminal();

    // With --height=40 alone, derive_width goes to 1 while derive_height still holds its default
    // 1. The height is given, so only the width stays derived.
    if (s.derive_width == 1 && s.derive_height == 1) {
        s.derive_height = 0;
    } else if (s.derive_width == 2 && s.derive_height == 1) {
        s.derive_width = 0;
        s.derive_height = 0;
    }

    // A UTF-8 palette counts its characters, any other its bytes.
    if (std::strlen(s.palette) < 2 || palette_characters(s.palette).count < 2)
        fail(msg::palette_too_short);

    // A side of 0 or less may pass only while its counter says it will be derived: --size=-5x20
    // clears both counters and is refused. A terminal too small for the border is caught here as
    // well.
    if ((s.width <= 0 && s.derive_width == 0) || (s.height <= 0 && s.derive_height == 0))
        fail(msg::invalid_size);

    if (!weights_add_up(s.red_weight, s.green_weight, s.blue_weight))
        fail(msg::bad_weights);

    if (s.output_path[0] == '\0')
        fail(msg::empty_output);

    fill_lookup_tables(s.red_weight, s.green_weight, s.blue_weight);
}
