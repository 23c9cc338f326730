// The process-wide configuration. The command-line parser fills it; after
// that only the output size changes: fit_output_size sets it for each image
// and the driver puts the command line's size back before the next one.
#pragma once

#include <cstdint>

enum TermMode : int32_t {
    TERM_NONE = 0,
    TERM_ZOOM = 1,
    TERM_WIDTH = 2,
    TERM_HEIGHT = 3,
    TERM_FIT = 4,
};

// The colours of ANSI output: the eight of --colors, or each cell's own
// colour, nearest in the 256-colour table or in 24 bits. XHTML output
// always has each cell's own colour.
enum ColorDepth : int32_t {
    COLORS_8 = 0,
    COLORS_256 = 1,
    COLORS_24BIT = 2,
};

// What each cell is drawn with: a palette character, two half blocks
// (the upper in the foreground colour, the lower in the background), or
// 2 x 4 braille dots.
enum Symbols : int32_t {
    SYMBOLS_ASCII = 0,
    SYMBOLS_HALF = 1,
    SYMBOLS_BRAILLE = 2,
};

inline constexpr int palette_capacity = 256;

struct Settings {
    const char* output_path = "-";

    int32_t width = 0;
    int32_t height = 0;
    // Counters, not flags: each --width/--height adds to them.
    int32_t derive_height = 1;
    int32_t derive_width = 0;
    TermMode term_mode = TERM_FIT;
    int32_t term_columns = 0;
    int32_t term_lines = 0;
    int32_t border = 0;

    char palette[palette_capacity + 1] = "   ...',;:clodxkO0KXNWM";
    int32_t invert = 1;
    int32_t flip_x = 0;
    int32_t flip_y = 0;
    int32_t use_colors = 0;
    ColorDepth color_depth = COLORS_8;
    int32_t grayscale_colors = 0;
    int32_t fill_background = 0;
    int32_t clear_screen = 0;

    int32_t html_output = 0;
    int32_t html_raw = 0;
    const char* html_title = "grix converted image";
    int32_t html_bold = 1;
    int32_t html_font_size = 8;

    float red_weight = 0.2989f;
    float green_weight = 0.5866f;
    float blue_weight = 0.1145f;

    int32_t verbose = 0;
    int32_t debug = 0;
    // Opt-in: let libjpeg decode at 1/2, 1/4 or 1/8 scale while every cell
    // keeps enough pixels. Faster on large photos; the output differs.
    int32_t fast_decode = 0;
    // Cap in MiB on libjpeg's whole-image buffers; 0 lifts it, -1 leaves it
    // to JPEGMEM or the default.
    int32_t max_memory_mib = -1;
    // Opt-in: turn the picture as its EXIF Orientation tag says before
    // sizing and conversion.
    int32_t auto_orient = 0;
    Symbols symbols = SYMBOLS_ASCII;
    // Dots and monochrome halves diffuse their error to their neighbours.
    int32_t dither = 0;
    // Opt-in: seconds a download may take to connect, or go without a byte,
    // before it is given up; 0 waits for ever.
    int32_t download_timeout = 0;
};

extern Settings settings;

// Filled once by the parser; indexed by an 8-bit sample.
extern float red_lut[256];
extern float green_lut[256];
extern float blue_lut[256];
extern float gray_lut[256];

extern const char* const version_text;
extern const char* const copyright_text;
extern const char* const licence_text;
extern const char* const homepage_url;
extern const char* const maintainer_address;
