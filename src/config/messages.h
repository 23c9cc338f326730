// Every fixed message grix writes on standard error, in one place; the usage
// text is its own constant in usage.cpp, and libjpeg words its own messages.
#pragma once

namespace msg {
// The second line end leaves a blank line before the usage text that fail_with_usage prints next.
// The same goes for unknown_option.
inline constexpr char no_files[] = "No files specified.\n\n";
inline constexpr char unknown_option[] = "Unknown option %s\n\n";
// Takes palette_capacity and counts bytes: a character of three UTF-8 bytes uses up three of the
// 256.
inline constexpr char too_many_chars[] = "Too many ascii characters specified (max %d)\n";
// Also the answer to a palette of one multi-byte character, which has two bytes or more but counts
// as one.
inline constexpr char palette_too_short[] = "You must specify at least two characters in --chars.\n";
inline constexpr char invalid_size[] = "Invalid width or height specified\n";
inline constexpr char bad_weights[] = "Weights RED + GREEN + BLUE must equal 1.0\n";
inline constexpr char empty_output[] = "Empty output filename.\n";
// The option still turns the fill on and the run goes on.
inline constexpr char html_fill_warning[] = "warning: --html-fill has changed to --fill\n";

// The three terminal texts carry no line end, because size_from_terminal adds it when it passes
// them to fail.
inline constexpr char term_not_set[] = "Environment variable TERM not set.";
inline constexpr char term_unknown[] = "Terminal type '%s' not recognized.";
// Serves both a termcap library that cannot be loaded and a negative answer from its tgetent.
inline constexpr char termcap_inaccessible[] = "Could not access the termcap database.";

inline constexpr char cannot_write_output[] = "Could not open '%s' for writing.\n";
inline constexpr char cannot_open_input[] = "Can't open %s\n";
inline constexpr char cannot_fdopen_pipe[] = "Could not fdopen read pipe\n";
// The name comes first and the reason second. Both are strings, so the compiler's format check
// would not notice them swapped; download_failed and damaged_file share this.
inline constexpr char write_failed[] = "Could not write to '%s': %s\n";
inline constexpr char refuse_overwrite[] = "Refusing to overwrite input file '%s'.\n";

inline constexpr char url_verbose[] = "URL: %s\n";
inline constexpr char cannot_create_pipe[] = "Could not create pipe\n";
inline constexpr char cannot_fork[] = "Could not fork.\n";
inline constexpr char cannot_open_write_pipe[] = "Could not open pipe for writing.\n";
inline constexpr char download_failed[] = "Could not download '%s': %s\n";

inline constexpr char verbose_file[] = "File: %s\n";
inline constexpr char source_width[] = "Source width: %d\n";
inline constexpr char source_height[] = "Source height: %d\n";
inline constexpr char source_components[] = "Source color components: %d\n";
inline constexpr char output_width[] = "Output width: %d\n";
inline constexpr char output_height[] = "Output height: %d\n";
inline constexpr char output_palette[] = "Output palette (%d chars): '%s'\n";
// The carriage return, in place of a line end, sends the cursor back so that the next text is
// written over this one.
inline constexpr char progress_bar[] = "Decompressing image [%s]\r";

inline constexpr char homepage[] = "Project homepage on %s\n";
inline constexpr char report_bugs[] = "Report bugs to <%s>\n";

inline constexpr char bad_precision[] = "Image has %d bits color channels, we only support 8-bit.\n";
inline constexpr char input_without_end[] =
    "Input goes on for %zu MiB without anything the decoder can use; reading stops there.\n";
// Raised through libjpeg's error manager, like its own errors, which adds
// the line end; integer arguments only.
inline constexpr char too_many_scans[] = "Image has more than %d scans; no encoder writes that many.";
// Takes width, height, MiB needed and MiB allowed, in that order. MiB keep the sizes within an
// int, where a count of bytes from 2 GiB up would not fit.
inline constexpr char image_memory[] =
    "Image of %dx%d pixels needs %d MiB of memory to decode, more than the %d MiB allowed; "
    "--max-memory=MIB raises the limit.";
// Same arguments in the same order as image_memory; just the source of the limit differs.
inline constexpr char jpegmem_memory[] =
    "Image of %dx%d pixels needs %d MiB of memory to decode, more than the %d MiB that JPEGMEM allows; "
    "--max-memory=MIB raises the limit.";
inline constexpr char data_ended[] =
    "Image data ends at row %d of %d; decoding stops after %d more megapixels of fill.";
// count_value prints this and invalid_timeout through "%s", so they can take no arguments, and
// each must bring its own line end.
inline constexpr char invalid_memory_limit[] = "Invalid memory limit specified\n";
inline constexpr char unsupported_format[] = "Cannot read %s images; grix reads JPEG, PNG, GIF, WebP and binary PGM/PPM.\n";
inline constexpr char cut_short[] = "Premature end of %s file\n";
inline constexpr char damaged_file[] = "Invalid %s file: %s\n";
// The reason names the library that could not be opened.
inline constexpr char cannot_load_library[] = "Cannot read %s images: %s\n";
inline constexpr char invalid_timeout[] = "Invalid timeout specified\n";
// Takes the variable's text, then the limit in MiB as an integer.
inline constexpr char jpegmem_ignored[] =
    "warning: JPEGMEM=%s is ignored: no count of thousands of bytes (or of millions with m); the limit is %d MiB\n";
inline constexpr char grid_memory[] = "Not enough memory for given output dimension\n";
}  // namespace msg
