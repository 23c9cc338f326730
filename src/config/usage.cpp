#include "config/usage.h"

#include <cstdio>

#include "config/messages.h"
#include "config/settings.h"

namespace {
// The literal ends only at )USAGE", so quotes, parentheses and backslashes inside need no escapes,
// and spaces and line breaks are printed as typed. It starts with a line feed, which leaves a
// blank line after the version block.
constexpr char usage_text[] = R"USAGE(
Usage: grix [ options ] [ file(s) | URL(s) ]

Convert files or URLs from JPEG format to ASCII.

OPTIONS
  -                 Read images from standard input.
      --blue=N.N    Set RGB to grayscale conversion weight, default is 0.1145
  -b, --border      Print a border around the output image.
      --chars=...   Select character palette used to paint the image.
                    Leftmost character corresponds to black pixel, right-
                    most to white.  Minimum two characters must be specified.
      --clear       Clears screen before drawing each output image.
      --colors      Use ANSI colors in output.
  -d, --debug       Print additional debug information.
      --fill        When used with --color and/or --html, color each character's
                    background color.
  -x, --flipx       Flip image in X direction.
  -y, --flipy       Flip image in Y direction.
  -f, --term-fit    Use the largest image dimension that fits in your terminal
                    display with correct aspect ratio.
      --term-height Use terminal display height.
      --term-width  Use terminal display width.
  -z, --term-zoom   Use terminal display dimension for output.
      --grayscale   Convert image to grayscale when using --html or --colors
      --green=N.N   Set RGB to grayscale conversion weight, default is 0.5866
      --height=N    Set output height, calculate width from aspect ratio.
  -h, --help        Print program help.
      --html        Produce strict XHTML 1.0 output.
      --html-fill   Same as --fill (will be phased out)
      --html-fontsize=N   Set fontsize to N pt, default is 4.
      --html-no-bold      Do not use bold characters with HTML output
      --html-raw    Output raw HTML codes, i.e. without the <head> section etc.
      --html-title=...  Set HTML output title
  -i, --invert      Invert output image.  Use if your display has a dark
                    background.
      --background=dark   These are just mnemonics whether to use --invert
      --background=light  or not.  If your console has light characters on
                    a dark background, use --background=dark.
      --output=...  Write output to file.
      --red=N.N     Set RGB to grayscale conversion weight, default 0.2989f.
      --size=WxH    Set output width and height.
  -v, --verbose     Verbose output.
  -V, --version     Print program version.
      --width=N     Set output width, calculate height from ratio.

  The default mode is `grix --term-fit --background=dark'.
  See the man-page for grix for more detailed help text.

)USAGE";
}  // namespace

void show_version()
{
    // The strings are arguments, not the format, so a percent sign in them prints as it stands.
    std::fprintf(stderr, "%s\n%s\n%s\n", version_text, copyright_text, licence_text);
}

void print_usage()
{
    show_version();
    // sizeof counts the terminating null of the array, hence the - 1; this works only while
    // usage_text is an array and not a pointer. fwrite interprets no percent signs.
    std::fwrite(usage_text, 1, sizeof usage_text - 1, stderr);
    // The message is itself the format, so its conversions must match the single argument given
    // here.
    std::fprintf(stderr, msg::homepage, homepage_url);
    std::fprintf(stderr, msg::report_bugs, maintainer_address);
}
